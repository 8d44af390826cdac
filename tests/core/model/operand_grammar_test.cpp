// Hostile operands from every way into a project (file, LDmicro import, read-back from a
// board) end as an error that names routine, network, element and field, and never as code.

#include "core/codegen/arduino_code_generator.h"
#include "core/importers/ldmicro_importer.h"
#include "core/model/json.h"
#include "core/model/operand_grammar.h"
#include "core/online/project_readback.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;

namespace {

QString S(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// One row of the table: kind picks the ladder element, field the operand of it that receives text,
// and label names the row in test names and failure output.
struct HostileCase
{
    const char* label;
    const char* kind;
    const char* field;
    const char* text;
};

// A two-routine project whose subroutine's second network carries the element under test as
// its third element.
Project project_with(const HostileCase& c)
{
    Project p = Project::blank();
    p.fqbn = S("arduino:avr:uno");
    Variable start;
    start.name = S("X_Start");
    start.area = S("I");
    start.pin = S("2");
    start.address = S("%I0.0");
    p.variables = {start};
    LadderElement contact;
    contact.kind = S("CONTACT");
    contact.symbol = S("X_Start");
    LadderElement e;
    e.kind = S(c.kind);
    e.symbol = S("X_Start");
    const QString field = S(c.field);
    const QString text = S(c.text);
    // A field name outside these four leaves the element with the valid symbol X_Start, so a row
    // for another field needs a branch here first.
    if (field == QLatin1String("symbol"))
        e.symbol = text;
    else if (field == QLatin1String("parameter"))
        e.parameter = text;
    else if (field == QLatin1String("parameter2"))
        e.parameter2 = text;
    else if (field == QLatin1String("parameter5"))
        e.parameter5 = text;
    LadderElement coil;
    coil.kind = S("COIL");
    coil.symbol = S("Y_Out");
    LadderRung first, second;
    first.elements = {contact};
    second.name = S("Network 2");
    // Messages count from one within the network: contact, contact, e puts the element under test
    // at elemento 3. Both tests search for that number, so the order must stay.
    second.elements = {contact, contact, e, coil};
    LadderSubroutine sub;
    sub.name = S("FC_Mezcla");
    sub.rungs = {first, second};
    p.subroutines = {sub};
    LadderElement call;
    call.kind = S("CALL_SUB");
    call.symbol = S("FC_Mezcla");
    LadderRung main;
    main.elements = {call};
    p.ladder = {main};
    return p;
}

class HostileOperand : public ::testing::TestWithParam<HostileCase>
{
};

// googletest finds this overload through the namespace of HostileCase, so it must stay beside the
// type; without it a failure would show the raw bytes of the struct.
void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.label;
}

// The project goes to disk and back first, so the operand under test is the one a user's file
// would deliver. Check, generator and export are then asked in turn, each through a new
// ArduinoCodeGenerator, so that no refusal depends on an earlier call on the same object.
TEST_P(HostileOperand, FromAFileIsANamedErrorAndNoCode)
{
    const HostileCase& c = GetParam();
    // Through a real file: written, read back, checked, generated, exported.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(S("hostile.kivoplc"));
    project_with(c).save(path);
    Project p = Project::load(path);

    // For the row call_in_contact this gives «FC_Mezcla, Network 2, elemento 3 (CONTACT), campo
    // symbol».
    const QString where = S("FC_Mezcla, Network 2, elemento 3 (%1), campo %2")
                              .arg(QString::fromLatin1(c.kind), QString::fromLatin1(c.field));
    const QStringList errors = ArduinoCodeGenerator(p).physical_io_issues().errors;
    // The list may hold other errors; the filter keeps those that contain the place. Exactly one
    // must remain, so a place reported twice fails just like one not reported.
    ASSERT_EQ(errors.filter(where).size(), 1) << errors.join('\n').toStdString();

    EXPECT_THROW(ArduinoCodeGenerator(p).generate(), CodegenError);
    const QString out = dir.filePath(S("out"));
    EXPECT_THROW(ArduinoCodeGenerator(p).export_sketch(out), CodegenError);
    EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty() ||
                !QDir(out).exists());
    // Arduino keeps a sketch in a folder of its own, so each direct subfolder is searched for
    // files too. With no subfolder the loop does not run and the flag stays true.
    bool no_ino = true;
    for (const QString& sub : QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        no_ino = no_ino && QDir(out + QLatin1Char('/') + sub).entryList(QDir::Files).isEmpty();
    EXPECT_TRUE(no_ino);
}

// Here the project is passed as compact JSON text and not as a file, and the refusal comes as a
// false return with a message instead of an exception.
TEST_P(HostileOperand, FromABoardIsRefusedByTheReadBack)
{
    const Project hostile = project_with(GetParam());
    Project out;
    QString error;
    EXPECT_FALSE(
        ProjectReadback::build_project(write_json_compact(hostile.to_dict()), &out, &error));
    EXPECT_TRUE(error.contains(S("FC_Mezcla, Network 2, elemento 3"))) << error.toStdString();
    // A refusal must not hand over a half-filled project: out still has no rungs.
    EXPECT_TRUE(out.ladder.empty());
}

// Several texts balance the brackets that could stand around them. The first closes one
// parenthesis after X_Start and ends with one of its own open, so pasted into a condition it would
// compile and drive pin 5.
INSTANTIATE_TEST_SUITE_P(
    Forms, HostileOperand,
    ::testing::Values(
        HostileCase{"call_in_contact", "CONTACT", "symbol",
                    "X_Start) && (pinMode(5, OUTPUT), digitalWrite(5, HIGH), 1"},
        HostileCase{"directive_after_line_break", "CONTACT", "symbol", "X_Start\n#warning hi"},
        HostileCase{"timer_preset_with_directive", "TON", "parameter", "1000);\n#error X\n("},
        HostileCase{"expression_preset", "TON", "parameter", "Base * 2"},
        HostileCase{"statement_in_move_source", "MOVE", "parameter", "1; digitalWrite(5, 1)"},
        HostileCase{"statement_in_coil", "COIL", "symbol", "Y_Out; digitalWrite(5, 1)"},
        HostileCase{"sum_in_comparator", "GT", "parameter", "X_Start + 1"},
        HostileCase{"comment_opener", "SCALE", "parameter5", "100 /*"},
        HostileCase{"call_on_member", "CONTACT", "symbol", "T_1.Q()"},
        HostileCase{"unknown_member", "CONTACT", "symbol", "T_1.foo"},
        HostileCase{"index", "CONTACT", "symbol", "X_Start[0]"},
        HostileCase{"string", "MOVE", "parameter", "\"text\""},
        HostileCase{"bad_based_literal", "ADD", "parameter2", "16#GG"},
        HostileCase{"counter_reset_expression", "CTU", "parameter2", "X_Start || 1"},
        HostileCase{"retentive_timer_reset_statement", "RTO", "parameter2",
                    "X_Start); for (;;) {} //"},
        HostileCase{"address_with_text", "CONTACT", "symbol", "%I0.0 || 1"},
        HostileCase{"double_at", "CONTACT", "symbol", "@@X_Start"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) {
        // The label becomes the end of the test name, as in
        // Forms/HostileOperand.FromAFileIsANamedErrorAndNoCode/index. googletest takes only
        // letters, digits and underscores there and wants each name once, so new labels must keep
        // to that.
        return std::string(info.param.label);
    });

TEST(OperandGrammar, AcceptsNamesMembersAddressesAndLiterals)
{
    // problem() answers with an empty text when it accepts an operand. Only %I0.0 is in the set,
    // yet %I0.1, %QX1.2 and %MW10 must pass as well: a well-formed address that is not listed is
    // no fault of grammar.
    const QSet<QString> addresses{S("%I0.0")};
    for (const char* ok : {"X_Start",  " X_Start ", "@X_Start", "T_1.Q",      "@T_1.ET", "C_1.CV",
                           "%I0.0",    " %I0.0 ",   "TRUE",     "false",      "0",       "-12",
                           "+3.5e2",   "1_000",     "16#FF",    "2#1010",     "-8#17",   "INT#5",
                           "REAL#1.5", "BOOL#TRUE", "T#1s",     "TIME#1m30s", "t#250ms", "",
                           "A0",       "Válvula",   "%I0.1",    "%QX1.2",     "%MW10"})
        EXPECT_TRUE(OperandGrammar::problem(S(ok), addresses).isEmpty()) << ok;
    // Several are one step away from an accepted form: X.Q.Q has one member too many, 1e lacks the
    // digits of its exponent, and X\tY has its blank inside instead of around the name.
    // T#5000000000s is 5,000,000,000,000 ms, far above the 4,294,967,295 that 32 bits hold.
    for (const char* bad : {"%I0.1 + 1", "%Z0", "T#5000000000s", "16#FFFFFFFFFFFFFFFFFF", "1e",
                            "X.Q.Q", ".Q", "X-1", "(X)", "!X", "X\tY", "INT#X"})
        EXPECT_FALSE(OperandGrammar::problem(S(bad), addresses).isEmpty()) << bad;
}

// Tag fields the sketch takes as code, and library lines: refused by the generator too.
TEST(OperandGrammar, TagFieldsAndLibrariesThatWouldBeCodeStopTheGenerator)
{
    // Each row spoils one field of an otherwise valid tag, or the library list, with text that
    // would end a statement or a line and begin another.
    struct FieldCase
    {
        const char* field;
        const char* text;
    } cases[] = {{"pin", "5); digitalWrite(6, 1"}, {"initial", "1; int y = 2"},
                 {"alias_of", "X_Start; int y"},   {"io_mode", "OUTPUT); digitalWrite(6, 1"},
                 {"name", "Y_Out = 1; bool Z"},    {"library", "Servo.h\nint evil;"}};
    for (const FieldCase& c : cases) {
        Project p = Project::blank();
        Variable v;
        v.name = S("Y_Out");
        v.area = S("Q");
        v.data_type = S("INT");
        v.pin = S("5");
        const QString field = S(c.field), text = S(c.text);
        if (field == QLatin1String("pin"))
            v.pin = text;
        else if (field == QLatin1String("initial"))
            v.initial = text;
        else if (field == QLatin1String("alias_of"))
            v.alias_of = text;
        else if (field == QLatin1String("io_mode"))
            v.io_mode = text;
        else if (field == QLatin1String("name"))
            v.name = text;
        else
            p.libraries = {text};
        p.variables = {v};
        const QStringList issues = OperandGrammar::code_issues(p);
        ASSERT_EQ(issues.size(), 1) << c.field << ": " << issues.join('\n').toStdString();
        // A library line belongs to no tag, so for that row only the count and the throw are
        // checked, not the name of a field.
        if (field != QLatin1String("library")) {
            EXPECT_TRUE(issues.front().contains(S("campo %1").arg(field)))
                << issues.front().toStdString();
        }
        EXPECT_THROW(ArduinoCodeGenerator(p).generate(), CodegenError) << c.field;
    }
    // A tag of the sketch's own Arduino code is declared there: its initial value (any C++
    // initialiser the adapter took over) never becomes code of the generator's.
    Project p = Project::blank();
    Variable t;
    t.name = S("inicio");
    t.data_type = S("DWORD");
    t.source = S("ARDUINO");
    t.initial = S("millis()");
    p.variables = {t};
    EXPECT_TRUE(OperandGrammar::code_issues(p).isEmpty());
    // Only the source changes, the text millis() stays: for a PLC tag it counts as one issue. The
    // project holds a copy of t, hence the second assignment.
    t.source = S("PLC");
    p.variables = {t};
    EXPECT_EQ(OperandGrammar::code_issues(p).size(), 1);
}

TEST(OperandGrammar, LdmicroProgramWithAnOperandThatIsCodeIsNotImported)
{
    for (const bool full : {false, true}) {
        // The operand holds no blank, so it stays one word of the CONTACTS line and arrives whole
        // at the operand check.
        const QByteArray program = "RUNG\n  CONTACTS Xa);digitalWrite(5,1);(1 0\n"
                                   "  COIL Yb 0 0 0\nEND\n";
        try {
            full ? import_ldmicro_full_text(program, S("t.ld"))
                 : import_ldmicro_text(program, S("t.ld"));
            ADD_FAILURE() << "imported, full=" << full;
        } catch (const LdmicroImportError& e) {
            EXPECT_TRUE(e.message().contains(S("OB1, Network 1, elemento 1 (CONTACT), campo "
                                               "symbol")))
                << e.message().toStdString();
        }
        // The same program with plain names imports.
        const LdmicroImport ok = full ? import_ldmicro_full_text("RUNG\n  CONTACTS Xa 0\n"
                                                                 "  COIL Yb 0 0 0\nEND\n",
                                                                 S("t.ld"))
                                      : import_ldmicro_text("RUNG\n  CONTACTS Xa 0\n"
                                                            "  COIL Yb 0 0 0\nEND\n",
                                                            S("t.ld"));
        EXPECT_EQ(ok.project.ladder.size(), 1u);
    }
}

// A direct address without a tag is safe in the sketch but means nothing there: the check
// names it, the generator does not refuse it.
TEST(OperandGrammar, DirectAddressWithoutATagIsTheChecksError)
{
    Project p = Project::blank();
    LadderElement contact;
    contact.kind = S("CONTACT");
    contact.symbol = S("%I0.3");
    LadderRung r;
    r.elements = {contact};
    p.ladder = {r};
    const QStringList errors = ArduinoCodeGenerator(p).physical_io_issues().errors;
    EXPECT_EQ(
        errors.filter(S("OB1, Network 1, elemento 1 (CONTACT), campo symbol: «%I0.3»")).size(), 1)
        << errors.join('\n').toStdString();
    EXPECT_TRUE(OperandGrammar::code_issues(p).isEmpty());
}

// A call of a block that is not generated is the check's error, not the compiler's.
TEST(OperandGrammar, CallOfABlockThatIsNotGeneratedIsAnError)
{
    Project p = Project::blank();
    STBlock off;
    off.name = S("FC_Apagado");
    // The block exists and only enabled is false, so the error cannot come from a misspelt name.
    off.enabled = false;
    p.st_blocks = {off};
    LadderElement call;
    call.kind = S("CALL_ST");
    call.symbol = S("FC_Apagado");
    LadderRung r;
    r.elements = {call};
    p.ladder = {r};
    const QStringList errors = ArduinoCodeGenerator(p).physical_io_issues().errors;
    EXPECT_EQ(errors.filter(S("OB1, Network 1, elemento 1 (CALL_ST): llama a «FC_Apagado»")).size(),
              1)
        << errors.join('\n').toStdString();
}

} // namespace

// The build check against names the compiler would read otherwise: every tag name either
// builds for a real Uno or is refused by the check with an error naming that tag; block and
// library names likewise; hostile texts in comments and strings stay inside them.

#include "core/codegen/arduino_code_generator.h"

#include "codegen_fixtures.h"
#include "uno_build.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using kivo::ArduinoCodeGenerator;
using kivo::Project;
using kivo::test::element;
using kivo::test::rung;
using kivo::test::S;
using kivo::test::tag;

namespace {

QStringList errors_naming(const QStringList& errors, const QString& name)
{
    return errors.filter(QStringLiteral("«%1»").arg(name));
}

// A project where the tag is read, written and shown ONLINE, so every use of its name in the
// sketch reaches the compiler.
Project project_with_tag(const QString& name)
{
    Project p = Project::blank();
    p.fqbn = S("arduino:avr:uno");
    p.variables = {tag(S("Start"), S("BOOL"), S("I"), S("2")), tag(name, S("BOOL"), S("M"))};
    p.ladder = {rung(S("Network 1"), {element(S("CONTACT"), S("Start")), element(S("COIL"), name)}),
                rung(S("Network 2"), {element(S("CONTACT"), name), element(S("SET"), name)})};
    return p;
}

struct NameCase
{
    const char* name;
    bool refused;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << kivo::test::param_label(S(c.name));
}

class TagNameAgainstCompiler : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(TagNameAgainstCompiler, BuildsOrIsRefusedByName)
{
    const NameCase& c = GetParam();
    const Project p = project_with_tag(S(c.name));
    const QStringList errors = ArduinoCodeGenerator(p).physical_io_issues().errors;
    const kivo::ToolResult built = kivo::test::build_for_uno(p);
    ASSERT_NE(built.code, -1) << built.text.toStdString();
    if (c.refused) {
        EXPECT_EQ(errors_naming(errors, S(c.name)).size(), 1) << errors.join('\n').toStdString();
        EXPECT_TRUE(errors_naming(errors, S("Start")).isEmpty());
        // The clash is real: without the check the compiler stops on it.
        EXPECT_NE(built.code, 0) << "compiled although refused";
    } else {
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(built.code, 0) << built.text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, TagNameAgainstCompiler,
    ::testing::Values(
        // Arduino and C++ names, and names the sketch declares itself.
        NameCase{"delay", true}, NameCase{"Serial", true}, NameCase{"HIGH", true},
        NameCase{"LOW", true}, NameCase{"A0", true}, NameCase{"LED_BUILTIN", true},
        NameCase{"ARDUINO", true}, NameCase{"int", true}, NameCase{"setup", true},
        NameCase{"loop", true}, NameCase{"plcScan", true},
        NameCase{"KIVO_syncPhysicalOutputs", true},
        // avr-libc's port bit macros: a pushbutton named PB1 is a common PLC name.
        NameCase{"PB1", true}, NameCase{"free", true},
        // Letters Spanish speakers type, blanks, a leading digit, a quote.
        NameCase{"Año", true}, NameCase{"Válvula_1", true}, NameCase{"Motor 1", true},
        NameCase{"1Start", true}, NameCase{"Tag\"x", true},
        // Close to those but fine.
        NameCase{"delay_1", false}, NameCase{"Serial_Estado", false}, NameCase{"PB_1", false},
        NameCase{"Ano", false}, NameCase{"Motor_1", false}, NameCase{"highLevel", false},
        // Names of another board's core: fine on the Uno.
        NameCase{"SPEED", false}, NameCase{"Serial1", false}));

// The Arduino names are those of the project's board; a board the list does not know gets
// those of every board.
TEST(TagNameBoards, ClashesAreThoseOfTheProjectsBoard)
{
    struct Case
    {
        const char* name;
        const char* fqbn;
        bool refused;
    };
    const Case cases[] = {
        {"SPEED", "arduino:avr:uno", false},       {"SPEED", "arduino:avr:leonardo", true},
        {"Serial1", "arduino:avr:nano", false},    {"Serial1", "arduino:avr:mega", true},
        {"Serial1", "arduino:avr:leonardo", true}, {"PB1", "arduino:avr:mega", true},
        {"SPEED", "esp32:esp32:esp32", true},      {"Motor_1", "esp32:esp32:esp32", false},
    };
    for (const Case& c : cases) {
        Project p = project_with_tag(S(c.name));
        p.fqbn = S(c.fqbn);
        const QStringList errors = ArduinoCodeGenerator(p).physical_io_issues().errors;
        EXPECT_EQ(errors_naming(errors, S(c.name)).size(), c.refused ? 1 : 0)
            << c.name << " on " << c.fqbn << ": " << errors.join('\n').toStdString();
    }
}

// Blocks and libraries: the error names the offending entry, and nothing else is reported.
struct ProjectCase
{
    const char* label;
    void (*change)(Project&);
    const char* named; // the entry the one error names; empty: no error
};

void PrintTo(const ProjectCase& c, std::ostream* os)
{
    *os << c.label;
}

class ProjectNames : public ::testing::TestWithParam<ProjectCase>
{
};

kivo::STBlock st_block(const char* name)
{
    kivo::STBlock b;
    b.name = S(name);
    b.code = S("Out := 1;");
    return b;
}

TEST_P(ProjectNames, ReportsExactlyTheOffendingEntry)
{
    const ProjectCase& c = GetParam();
    Project p = Project::blank();
    p.fqbn = S("arduino:avr:uno");
    p.variables = {tag(S("Out"), S("INT"), S("M"))};
    c.change(p);
    const QStringList errors = ArduinoCodeGenerator(p).physical_io_issues().errors;
    if (*c.named == '\0') {
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        return;
    }
    ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
    EXPECT_TRUE(errors.front().contains(S(c.named))) << errors.front().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ProjectNames,
    ::testing::Values(
        ProjectCase{"st_block_loop", [](Project& p) { p.st_blocks = {st_block("loop")}; },
                    "Bloque ST «loop»"},
        ProjectCase{"st_block_non_ascii", [](Project& p) { p.st_blocks = {st_block("FC_Señal")}; },
                    "Bloque ST «FC_Señal»"},
        ProjectCase{"st_block_fine", [](Project& p) { p.st_blocks = {st_block("FC 1")}; }, ""},
        ProjectCase{"disabled_block_not_checked",
                    [](Project& p) {
                        p.st_blocks = {st_block("delay")};
                        p.st_blocks.front().enabled = false;
                    },
                    ""},
        ProjectCase{"two_blocks_one_function",
                    [](Project& p) {
                        p.st_blocks = {st_block("FC-1"), st_block("FC 1")};
                    },
                    "Bloque ST «FC 1»: da el mismo nombre C++ «FC_1» que Bloque ST «FC-1»"},
        ProjectCase{"tag_and_block_one_name", [](Project& p) { p.st_blocks = {st_block("Out")}; },
                    "«Out»"},
        ProjectCase{"subroutine_millis",
                    [](Project& p) {
                        kivo::LadderSubroutine s;
                        s.name = S("millis");
                        p.subroutines = {s};
                    },
                    "Subrutina «millis»"},
        ProjectCase{"library_with_code",
                    [](Project& p) { p.libraries = {S("Servo.h>\nint injected = 1; //")}; },
                    "Biblioteca «Servo.h> int injected"},
        ProjectCase{"library_not_a_header", [](Project& p) { p.libraries = {S("Servo; int x")}; },
                    "Biblioteca «Servo; int x»"},
        ProjectCase{"library_fine",
                    [](Project& p) {
                        p.libraries = {S("Servo"), S("#include <Wire.h>"), S("util/crc16.h")};
                    },
                    ""},
        ProjectCase{
            "pin_with_line_break",
            [](Project& p) { p.variables.push_back(tag(S("Lamp"), S("BOOL"), S("Q"), S("13\n"))); },
            "Tag «Lamp»: el campo Pin"},
        ProjectCase{"initial_with_line_break",
                    [](Project& p) { p.variables.front().initial = S("1;\nint y = 2"); },
                    "Tag «Out»: el campo Valor inicial"},
        ProjectCase{"device_name_with_separator",
                    [](Project& p) { p.hmi.device_name = S("Planta|Norte"); },
                    "Nombre de dispositivo «Planta|Norte»: no puede llevar '|'"},
        ProjectCase{"device_name_unchecked_without_link",
                    [](Project& p) {
                        p.hmi.device_name = S("Planta|Norte");
                        p.hmi.enabled = false;
                    },
                    ""},
        ProjectCase{"long_name",
                    [](Project& p) { p.variables.front().name = QString(10000, 'x') + S("ñ"); },
                    "Tag «xxxxxxxxxx"}));

// Texts a user or a foreign file can put where the sketch writes them into a comment or a
// string literal: quotes, backslashes, line breaks, "*/", non-ASCII and very long texts.
TEST(HostileText, StaysInsideItsCommentOrString)
{
    const QString hostile[] = {
        S("\"); int injected = 1; //"),
        S("trailing backslash \\"),
        S("line\nbreak; int x = 1;"),
        S("*/ int y = 2; /*"),
        S("ñandú € \u2028 next"),
        QString(10000, QLatin1Char('z')),
        S("CR\r\nLF"),
        S("\\\"\\\\"),
    };
    for (const QString& text : hostile) {
        SCOPED_TRACE(kivo::test::param_label(text.left(40)));
        Project p = Project::blank();
        p.name = text;
        p.hmi.device_name = text;
        kivo::Variable v = tag(S("Lamp"), S("BOOL"), S("Q"), S("13"));
        v.comment = text;
        v.address = text;
        p.variables = {tag(S("Start"), S("BOOL"), S("I"), S("2")), v};
        p.ladder = {rung(S("Network 1"),
                         {element(S("CONTACT"), S("Start")), element(S("COIL"), S("Lamp"))}, text)};
        p.ladder.front().title = text;
        kivo::STBlock b = st_block("FC_Texto");
        b.comment = text;
        b.code = S("// ") + text.left(200).split('\n').front() + S("\nLamp := Start;");
        p.st_blocks = {b};
        p.variables.push_back(tag(S("Out"), S("INT"), S("M")));
        const QStringList errors = ArduinoCodeGenerator(p).physical_io_issues().errors;
        // The link sends the device name in its lines: refused when it would break them.
        const bool device_refused =
            text.contains(QLatin1Char('\n')) || text.contains(QChar(0x2028)) || text.size() > 40;
        if (device_refused) {
            ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
            EXPECT_TRUE(errors.front().startsWith(S("Nombre de dispositivo «")));
            p.hmi.device_name = S("Planta");
        }
        EXPECT_TRUE(ArduinoCodeGenerator(p).physical_io_issues().errors.isEmpty())
            << errors.join('\n').toStdString();
        kivo::test::expect_builds_for_uno(p);
        // The injected declarations never became code.
        const QString sketch = ArduinoCodeGenerator(p).generate();
        for (const QString& line : sketch.split('\n')) {
            QString code = line;
            code.remove(QRegularExpression(S("\"(?:[^\"\\\\]|\\\\.)*\"")));
            code = code.section(S("//"), 0, 0);
            EXPECT_FALSE(code.contains(QRegularExpression(S("\\bint (injected|x|y) ="))))
                << line.left(200).toStdString();
        }
    }
}

} // namespace

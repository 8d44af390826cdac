#include "core/codegen/arduino_code_generator.h"

#include "codegen_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using kivo::ArduinoCodeGenerator;
using kivo::BranchRecord;
using kivo::CodegenError;
using kivo::JsonValue;
using kivo::LadderElement;
using kivo::LadderRung;
using kivo::Project;
using kivo::Variable;
using kivo::test::element;
using kivo::test::rung;
using kivo::test::S;
using kivo::test::tag;

namespace {

struct ElementCase
{
    const char* kind;
    const char* symbol;
    const char* parameter;
    const char* parameter2;
    const char* parameter3;
    bool negated;
    const char* lines; // against power P, rung 5
};

void PrintTo(const ElementCase& c, std::ostream* os)
{
    QStringList operands{S(c.symbol), S(c.parameter), S(c.parameter2), S(c.parameter3)};
    while (!operands.isEmpty() && operands.last().isEmpty())
        operands.removeLast();
    *os << kivo::test::param_label(S(c.kind) + QLatin1Char('(') +
                                   operands.join(QStringLiteral(", ")) + QLatin1Char(')') +
                                   (c.negated ? QStringLiteral(" negated") : QString()));
}

class Element : public ::testing::TestWithParam<ElementCase>
{
};

TEST_P(Element, EmitsItsLines)
{
    const ElementCase& c = GetParam();
    Project p;
    Variable addressed = tag(QStringLiteral("Start"), QStringLiteral("BOOL"), QStringLiteral("I"),
                             QStringLiteral("2"));
    addressed.address = QStringLiteral(" %I0.0 ");
    p.variables.push_back(addressed);
    LadderElement e = element(S(c.kind), S(c.symbol), S(c.parameter), c.negated);
    e.parameter2 = S(c.parameter2);
    e.parameter3 = S(c.parameter3);
    QStringList out;
    ArduinoCodeGenerator(p)._emit_ladder_element(out, QStringLiteral("P"), e, 5);
    EXPECT_EQ(out.join(QLatin1Char('\n')).toStdString(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Element,
    ::testing::Values(
        ElementCase{"CONTACT", "X", "", "", "", false, "    P = P && (X);"},
        ElementCase{"CONTACT", "X", "", "", "", true, "    P = P && (!(X));"},
        ElementCase{"contact", "", "", "", "", false, "    P = P && (false);"},
        ElementCase{"CONTACT", "%I0.0", "", "", "", false, "    P = P && (Start);"},
        ElementCase{"CONTACT", " @T_1.Q ", "", "", "", false, "    P = P && (T_1.Q);"},
        ElementCase{"CONTACT", "@", "", "", "", false, "    P = P && (0);"},
        ElementCase{"PARALLEL_CONTACTS", "A", "B", "", " nc ", true,
                    "    P = P && ((!(A)) || (!(B)));"},
        ElementCase{"PARALLEL_CONTACTS", "", "", "", "0", false,
                    "    P = P && ((false) || (false));"},
        ElementCase{"PARALLEL_CONTACTS", "A", "B", "", "true", false,
                    "    P = P && ((A) || (!(B)));"},
        ElementCase{"COIL", "Y", "", "", "", false, "    Y = P;"},
        ElementCase{"COIL", "Y", "", "", "", true, "    Y = !(P);"},
        ElementCase{"SET", "@Y", "", "", "", false, "    if (P) Y = true;"},
        ElementCase{"RESET", "Y", "", "", "", false, "    if (P) Y = false;"},
        ElementCase{"TON", "T 1", "", "", "", false, "    T_1.update(P, 1000UL);\n    P = T_1.Q;"},
        ElementCase{"TOF", "T_Off", " 250 ", "", "", false,
                    "    T_Off.update(P, 250UL);\n    P = T_Off.Q;"},
        ElementCase{"TP", "", "500", "", "", false, "    I5.update(P, 500UL);\n    P = I5.Q;"},
        // A preset in milliseconds stays decimal, never an octal literal.
        ElementCase{"TON", "T0", "0500", "", "", false, "    T0.update(P, 500UL);\n    P = T0.Q;"},
        ElementCase{"TON", "T0", "00", "", "", false, "    T0.update(P, 0UL);\n    P = T0.Q;"},
        // A tag or an expression as preset compiles as a cast of the translated operand.
        ElementCase{"TON", "T1", "Preset", "", "", false,
                    "    T1.update(P, (unsigned long)(Preset));\n    P = T1.Q;"},
        ElementCase{"TON", "T1", "%I0.0", "", "", false,
                    "    T1.update(P, (unsigned long)(Start));\n    P = T1.Q;"},
        ElementCase{"TON", "T1", "@Base", "", "", false,
                    "    T1.update(P, (unsigned long)(Base));\n    P = T1.Q;"},
        ElementCase{"CTU", "C_1", "", "", "", false, "    C_1.up(P, (false), 10);\n    P = C_1.Q;"},
        ElementCase{"CTU", "C_1", "3", "Reset", "", false,
                    "    C_1.up(P, (Reset), 3);\n    P = C_1.Q;"},
        ElementCase{"CTD", "C-2", "Limit", "%I0.0", "", false,
                    "    C_2.down(P, (Start), Limit);\n    P = C_2.Q;"},
        ElementCase{"R_TRIG", "Edge1", "", "", "", false, "    P = Edge1.rising(P);"},
        ElementCase{"F_TRIG", "", "", "", "", false, "    P = I5.falling(P);"},
        ElementCase{"EQ", "A", "", "", "", false, "    P = P && ((A) == (0));"},
        ElementCase{"NE", "A", "B", "", "", false, "    P = P && ((A) != (B));"},
        ElementCase{"GT", "A", "1", "", "", false, "    P = P && ((A) > (1));"},
        ElementCase{"GE", "A", "1", "", "", false, "    P = P && ((A) >= (1));"},
        ElementCase{"LT", "A", "1", "", "", false, "    P = P && ((A) < (1));"},
        ElementCase{"LE", "%I0.0", "1", "", "", false, "    P = P && ((Start) <= (1));"},
        ElementCase{"MOVE", "D", "", "", "", false, "    if (P) D = 0;"},
        ElementCase{"MOVE", "D", "Src", "", "", false, "    if (P) D = Src;"},
        ElementCase{"ADD", "D", "A", "B", "", false, "    if (P) D = (A) + (B);"},
        ElementCase{"SUB", "D", "", "", "", false, "    if (P) D = (0) - (0);"},
        ElementCase{"MUL", "D", "A", "2", "", false, "    if (P) D = (A) * (2);"},
        ElementCase{"DIV", "D", "A", "0", "", false, "    if (P && (0) != 0) D = (A) / (0);"},
        ElementCase{"MOD", "D", "A", "B", "", false, "    if (P && (B) != 0) D = (A) % (B);"},
        ElementCase{"CALL_ST", "FC-Calc 1", "", "", "", false, "    if (P) FC_Calc_1();"},
        ElementCase{"CALL_SUB", "", "", "", "", false, "    if (P) ();"},
        ElementCase{"ANALOG_READ", "Raw", "", "", "", false, "    if (P) Raw = __kivo_ai_A0;"},
        ElementCase{"PWM_WRITE", "Duty", "", "", "", false,
                    "    if (P) analogWrite(3, constrain((int)(Duty),0,255));"},
        ElementCase{"LIMIT", "D", "In", "", "", false,
                    "    if (P) D = constrain((In), (0), (100));"},
        ElementCase{"NOP", "", "", "", "", false, "    // NOP"},
        ElementCase{"foo", "", "", "", "", false, "    // Elemento no implementado: FOO"},
        ElementCase{"BAD\nX();", "", "", "", "", false,
                    "    // Elemento no implementado: BAD X();"}));

TEST(LadderElement, ScaleUsesAllFiveOperandsAndDefaults)
{
    Project p;
    LadderElement e = element(QStringLiteral("SCALE"), QStringLiteral("Out"), QStringLiteral("In"));
    QStringList out;
    ArduinoCodeGenerator g(p);
    g._emit_ladder_element(out, QStringLiteral("P"), e, 1);
    e.parameter2 = QStringLiteral("204");
    e.parameter3 = QStringLiteral("1023");
    e.parameter4 = QStringLiteral("4");
    e.parameter5 = QStringLiteral("20");
    g._emit_ladder_element(out, QStringLiteral("P"), e, 1);
    EXPECT_EQ(out, QStringList({
                       QStringLiteral("    if (P && ((1023)-(0)) != 0) Out = (0) + "
                                      "(((float)(In)-(0)) * ((100)-(0)) / ((1023)-(0)));"),
                       QStringLiteral("    if (P && ((1023)-(204)) != 0) Out = (4) + "
                                      "(((float)(In)-(204)) * ((20)-(4)) / ((1023)-(204)));"),
                   }));
}

TEST(LadderRung, SeriesRungPlacesColumnsAndTranslatesOutputsLast)
{
    Project p;
    p.ladder.push_back(
        rung(QStringLiteral("Network 1"),
             {element(QStringLiteral("COIL"), QStringLiteral("Y_LED")),
              element(QStringLiteral("CONTACT"), QStringLiteral("X_Start")),
              element(QStringLiteral("CONTACT"), QStringLiteral("X_Stop"), {}, true)}));
    p.ladder[0].elements[2].column = 7; // placed elements keep their column
    ArduinoCodeGenerator g(p);
    EXPECT_EQ(g._ladder_scan(), QStringLiteral("    // Network 1:\n"
                                               "    bool __rung_1 = true;\n"
                                               "    __rung_1 = __rung_1 && (X_Start);\n"
                                               "    __rung_1 = __rung_1 && (!(X_Stop));\n"
                                               "    Y_LED = __rung_1;\n"));
    EXPECT_EQ(p.ladder[0].elements[0].column, 0);
    EXPECT_EQ(p.ladder[0].elements[1].column, 1);
    EXPECT_EQ(p.ladder[0].elements[2].column, 7);
}

TEST(LadderRung, HeaderCommentNameTitleComment)
{
    struct Case
    {
        const char* name;
        const char* title;
        const char* comment;
        const char* line;
    } cases[] = {
        {"Network 1", "", "", "    // Network 1:"},
        {"Network 2", "Arranque", "", "    // Network 2: Arranque —"},
        {"Network 3", "Arranque", "Motor  ", "    // Network 3: Arranque — Motor"},
        {"Network 4", "", "Marcha y paro", "    // Network 4: Marcha y paro"},
        // A line break in an imported comment must not turn the rest into code.
        {"Network\r\n5", "T\x01", "uno\nY_LED = true;",
         "    // Network  5: T  — uno Y_LED = true;"},
        {"Network 6", "", "ruta C:\\", "    // Network 6: ruta C:\\ ."},
    };
    for (const Case& c : cases) {
        Project p;
        LadderRung r = rung(S(c.name), {});
        r.title = S(c.title);
        r.comment = S(c.comment);
        p.ladder.push_back(r);
        const QStringList lines = ArduinoCodeGenerator(p)._ladder_scan().split(QLatin1Char('\n'));
        EXPECT_EQ(lines.first().toStdString(), c.line);
        EXPECT_EQ(lines.mid(1), QStringList({QStringLiteral("    bool __rung_1 = true;"),
                                             S("    // Network vacío"), QString()}));
    }
}

BranchRecord record(const char* id, const char* group, JsonValue lane, JsonValue from, JsonValue to)
{
    BranchRecord r;
    if (id)
        r.insert(QStringLiteral("id"), S(id));
    if (group)
        r.insert(QStringLiteral("group"), S(group));
    if (!lane.is_null())
        r.insert(QStringLiteral("lane"), lane);
    if (!from.is_null())
        r.insert(QStringLiteral("from_col"), from);
    if (!to.is_null())
        r.insert(QStringLiteral("to_col"), to);
    return r;
}

LadderElement at(LadderElement e, int column, int lane = 0, const char* branch = "")
{
    e.column = column;
    e.lane = lane;
    e.branch_id = S(branch);
    return e;
}

TEST(LadderBranches, OneLegAroundOneMainColumn)
{
    Project p;
    LadderRung r = rung(QStringLiteral("Network 1"),
                        {at(element(QStringLiteral("CONTACT"), QStringLiteral("A")), 0),
                         at(element(QStringLiteral("CONTACT"), QStringLiteral("B")), 1),
                         at(element(QStringLiteral("CONTACT"), QStringLiteral("C")), 1, 1, "B1"),
                         at(element(QStringLiteral("COIL"), QStringLiteral("Y")), 2)});
    r.branches.push_back(record("B1", "G1", 1, 1, 1));
    p.ladder.push_back(r);
    EXPECT_EQ(ArduinoCodeGenerator(p)._ladder_scan(),
              QStringLiteral("    // Network 1:\n"
                             "    bool __rung_1 = true;\n"
                             "    __rung_1 = __rung_1 && (A);\n"
                             "    bool __rung_1_g1_in = __rung_1;\n"
                             "    bool __rung_1_g1_main = __rung_1_g1_in;\n"
                             "    __rung_1_g1_main = __rung_1_g1_main && (B);\n"
                             "    bool __rung_1_g1_b1 = __rung_1_g1_in;\n"
                             "    __rung_1_g1_b1 = __rung_1_g1_b1 && (C);\n"
                             "    __rung_1 = __rung_1_g1_main || __rung_1_g1_b1;\n"
                             "    Y = __rung_1;\n"));
}

TEST(LadderBranches, OverlappingGroupsLegOrderDefaultsAndStrays)
{
    Project p;
    LadderRung r =
        rung(QStringLiteral("Network 1"),
             {at(element(QStringLiteral("CONTACT"), QStringLiteral("M0")), 0),
              at(element(QStringLiteral("CONTACT"), QStringLiteral("M1")), 1),
              at(element(QStringLiteral("CONTACT"), QStringLiteral("M2")), 2),
              at(element(QStringLiteral("CONTACT"), QStringLiteral("M3")), 3),
              at(element(QStringLiteral("CONTACT"), QStringLiteral("M4")), 4),
              at(element(QStringLiteral("CONTACT"), QStringLiteral("Up")), 1, 2, "X2"),
              at(element(QStringLiteral("CONTACT"), QStringLiteral("Low")), 0, 1, "X1"),
              at(element(QStringLiteral("CONTACT"), QStringLiteral("Other")), 1, 3, "B3"),
              at(element(QStringLiteral("CONTACT"), QStringLiteral("Stray")), 0, 5, "NOPE"),
              at(element(QStringLiteral("COIL"), QStringLiteral("Y")), 5, 0, "B3")});
    // Group G1 spans 0-2 (two legs, the later record on the lower lane); record 3 has no id or
    // group, so it is B3 in group B3 spanning 1-3 and overlaps G1.
    r.branches.push_back(record("X2", "G1", 2, 1, 2));
    r.branches.push_back(record("X1", "G1", 1, 0, 0));
    r.branches.push_back(record(nullptr, nullptr, JsonValue(), QStringLiteral("1"), 3.0));
    p.ladder.push_back(r);
    EXPECT_EQ(
        ArduinoCodeGenerator(p)._ladder_scan(),
        QStringLiteral("    // Network 1:\n"
                       "    bool __rung_1 = true;\n"
                       "    bool __rung_1_g1_in = __rung_1;\n"
                       "    bool __rung_1_g1_main = __rung_1_g1_in;\n"
                       "    __rung_1_g1_main = __rung_1_g1_main && (M0);\n"
                       "    __rung_1_g1_main = __rung_1_g1_main && (M1);\n"
                       "    __rung_1_g1_main = __rung_1_g1_main && (M2);\n"
                       "    bool __rung_1_g1_b1 = __rung_1_g1_in;\n"
                       "    __rung_1_g1_b1 = __rung_1_g1_b1 && (Low);\n"
                       "    bool __rung_1_g1_b2 = __rung_1_g1_in;\n"
                       "    __rung_1_g1_b2 = __rung_1_g1_b2 && (Up);\n"
                       "    __rung_1 = __rung_1_g1_main || __rung_1_g1_b1 || __rung_1_g1_b2;\n"
                       "    // WARNING: branch group B3 overlaps a previous group; normalized by "
                       "editor expected\n"
                       "    bool __rung_1_g2_in = __rung_1;\n"
                       "    bool __rung_1_g2_main = __rung_1_g2_in;\n"
                       "    __rung_1_g2_main = __rung_1_g2_main && (M3);\n"
                       "    bool __rung_1_g2_b1 = __rung_1_g2_in;\n"
                       "    __rung_1_g2_b1 = __rung_1_g2_b1 && (Other);\n"
                       "    Y = __rung_1_g2_b1;\n"
                       "    __rung_1 = __rung_1_g2_main || __rung_1_g2_b1;\n"
                       "    __rung_1 = __rung_1 && (M4);\n"
                       "    Y = __rung_1;\n"));
}

TEST(LadderBranches, WithoutRecordsLaneElementsAreInSeries)
{
    Project p;
    p.ladder.push_back(rung(QStringLiteral("Network 1"),
                            {at(element(QStringLiteral("CONTACT"), QStringLiteral("Far")), 0, 2),
                             at(element(QStringLiteral("CONTACT"), QStringLiteral("Main")), 3)}));
    EXPECT_EQ(ArduinoCodeGenerator(p)._ladder_scan(),
              QStringLiteral("    // Network 1:\n"
                             "    bool __rung_1 = true;\n"
                             "    __rung_1 = __rung_1 && (Main);\n"
                             "    __rung_1 = __rung_1 && (Far);\n"));
}

TEST(LadderBranches, NonNumericRecordFieldFailsGeneration)
{
    const JsonValue bad[] = {
        QStringLiteral("dos"), 1.5, std::nan(""), 1e300, JsonValue(std::int64_t(1) << 40), true};
    for (const char* key : {"from_col", "to_col", "lane"})
        for (const JsonValue& value : bad) {
            Project p;
            LadderRung r = rung(QStringLiteral("Network 1"),
                                {element(QStringLiteral("CONTACT"), QStringLiteral("A"))});
            BranchRecord rec = record("B1", "G1", 1, 0, 0);
            rec.insert(S(key), value);
            r.branches.push_back(rec);
            p.ladder.push_back(r);
            EXPECT_THROW(ArduinoCodeGenerator(p).generate(), CodegenError) << key;
        }
    // Whole numbers written as text or as an integral real are read.
    Project p;
    LadderRung r = rung(QStringLiteral("Network 1"),
                        {element(QStringLiteral("CONTACT"), QStringLiteral("A"))});
    r.branches.push_back(record("B1", "G1", QStringLiteral(" 2 "), 0.0, QStringLiteral("0")));
    p.ladder.push_back(r);
    EXPECT_NO_THROW(ArduinoCodeGenerator(p).generate());
}

Project with_subroutines()
{
    Project p;
    p.ladder.push_back(rung(QStringLiteral("Network 1"),
                            {element(QStringLiteral("TON"), QString(), QStringLiteral("100")),
                             element(QStringLiteral("CALL_SUB"), QStringLiteral("FC Tercera"))}));
    for (int s = 0; s < 3; ++s) {
        kivo::LadderSubroutine sub;
        sub.name = s == 2 ? QStringLiteral("FC Tercera") : QStringLiteral("FC_%1").arg(s);
        sub.enabled = s != 1;
        sub.comment = s == 2 ? S("Llamada\ndesde OB1") : QString();
        sub.rungs.push_back(
            rung(QStringLiteral("Network 1"), {element(QStringLiteral("TON"), QString(), QString()),
                                               element(QStringLiteral("ctu"), QString())}));
        sub.rungs.push_back(rung(QStringLiteral("Network 2"),
                                 {element(QStringLiteral("R_TRIG"), QStringLiteral("E 1"))}));
        p.subroutines.push_back(sub);
    }
    return p;
}

TEST(LadderSubroutines, RungNumbersByPositionAndDisabledSkipped)
{
    Project p = with_subroutines();
    const QString text = ArduinoCodeGenerator(p)._subroutine_functions();
    EXPECT_EQ(text, QStringLiteral("// FC FC_0 - \n"
                                   "void FC_0() {\n"
                                   "    // Network 1:\n"
                                   "    bool __rung_1001 = true;\n"
                                   "    I1001.update(__rung_1001, 1000UL);\n"
                                   "    __rung_1001 = I1001.Q;\n"
                                   "    I1001.up(__rung_1001, (false), 10);\n"
                                   "    __rung_1001 = I1001.Q;\n"
                                   "\n"
                                   "    // Network 2:\n"
                                   "    bool __rung_1002 = true;\n"
                                   "    __rung_1002 = E_1.rising(__rung_1002);\n"
                                   "\n"
                                   "}\n"
                                   "\n"
                                   "// FC FC Tercera - Llamada desde OB1\n"
                                   "void FC_Tercera() {\n"
                                   "    // Network 1:\n"
                                   "    bool __rung_1201 = true;\n"
                                   "    I1201.update(__rung_1201, 1000UL);\n"
                                   "    __rung_1201 = I1201.Q;\n"
                                   "    I1201.up(__rung_1201, (false), 10);\n"
                                   "    __rung_1201 = I1201.Q;\n"
                                   "\n"
                                   "    // Network 2:\n"
                                   "    bool __rung_1202 = true;\n"
                                   "    __rung_1202 = E_1.rising(__rung_1202);\n"
                                   "\n"
                                   "}"));
}

TEST(LadderSubroutines, UnnamedInstancesAreCollectedUnderTheNamesTheCodeUses)
{
    Project p = with_subroutines();
    ArduinoCodeGenerator g(p);
    const kivo::RuntimeInstances inst = g._instances();
    // Disabled subroutines still contribute (their instances stay addressable), with their
    // own position number.
    EXPECT_EQ(inst.on_delay, QStringList({QStringLiteral("I1"), QStringLiteral("I1001"),
                                          QStringLiteral("I1101"), QStringLiteral("I1201")}));
    EXPECT_EQ(inst.counters, QStringList({QStringLiteral("I1001"), QStringLiteral("I1101"),
                                          QStringLiteral("I1201")}));
    EXPECT_EQ(inst.edges, QStringList({QStringLiteral("E_1")}));
    EXPECT_TRUE(inst.off_delay.isEmpty());
    EXPECT_TRUE(inst.pulse.isEmpty());
    // Every instance name called in the generated code is one that was collected.
    const QString sketch = g.generate();
    for (const QString& name : inst.on_delay) {
        if (name != QLatin1String("I1101")) { // its subroutine is disabled, so never called
            EXPECT_TRUE(sketch.contains(name + QStringLiteral(".update("))) << name.toStdString();
        }
    }
    EXPECT_TRUE(sketch.contains(QStringLiteral("    I1.update(__rung_1, 100UL);")));
    // Declared and registered under the same names.
    for (const char* line :
         {"KIVO_TON I1001;", "KIVO_COUNTER I1201;", "KIVO_EDGE E_1;", "PROGMEM = \"@I1001.ET\";",
          ", I1001.ET, 0)", "PROGMEM = \"@I1201.CV\";", ", I1201.CV, 0)"})
        EXPECT_TRUE(sketch.contains(S(line))) << line;
}

TEST(LadderInstances, EveryKindIntoItsSetOnce)
{
    Project p;
    p.ladder.push_back(rung(QStringLiteral("Network 1"),
                            {element(QStringLiteral("TON"), QStringLiteral("T 1")),
                             element(QStringLiteral("TON"), QStringLiteral("T_1")),
                             element(QStringLiteral("TOF"), QStringLiteral("Off")),
                             element(QStringLiteral("TP"), QStringLiteral("Pulse")),
                             element(QStringLiteral("CTD"), QStringLiteral("C1")),
                             element(QStringLiteral("CTU"), QStringLiteral("C1")),
                             element(QStringLiteral("F_TRIG"), QStringLiteral("Fall")),
                             element(QStringLiteral("R_TRIG"), QString()),
                             element(QStringLiteral("CONTACT"), QStringLiteral("T_1.Q"))}));
    const kivo::RuntimeInstances inst = ArduinoCodeGenerator(p)._instances();
    EXPECT_EQ(inst.on_delay, QStringList({QStringLiteral("T_1")}));
    EXPECT_EQ(inst.off_delay, QStringList({QStringLiteral("Off")}));
    EXPECT_EQ(inst.pulse, QStringList({QStringLiteral("Pulse")}));
    EXPECT_EQ(inst.counters, QStringList({QStringLiteral("C1")}));
    EXPECT_EQ(inst.edges, QStringList({QStringLiteral("Fall"), QStringLiteral("I1")}));
}

} // namespace

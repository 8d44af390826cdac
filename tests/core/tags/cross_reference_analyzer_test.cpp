#include "core/tags/cross_reference_analyzer.h"

#include "project_builders.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kivo;
using namespace kivo::tags_test;

namespace {

QString row(const CrossReference& r)
{
    return QStringList{r.symbol, r.access, r.block, r.network, r.kind, r.detail}.join(" | ");
}

QStringList rows(const std::vector<CrossReference>& refs)
{
    QStringList out;
    for (const CrossReference& r : refs)
        out << row(r);
    return out;
}

Project sample()
{
    Project p;
    p.variables = {tag("Start", "BOOL", " %I0.0 "),
                   tag("Motor"),
                   tag("Lamp"),
                   tag("In1"),
                   tag("In2"),
                   tag("Out"),
                   tag("Run"),
                   tag("Level", "INT", "%IW1"),
                   tag("Other", "BOOL", "%IW1")};
    LadderElement nc = el("CONTACT", "%I0.0");
    nc.negated = true;
    p.ladder = {
        rung({nc, el("COIL", "TRUE"), el("SET", "Motor")}, QStringLiteral("Network 1")),
        rung({el("GT", "X", "10"), el("MOVE", "Y", "5"), el("RESET", "Motor")}),
        rung({el("TON", "T1", "PT_Setpoint"), el("CONTACT", "T1.Q"),
              el("CTU", "C1", "Limit*2", "Rst"), el("PARALLEL_CONTACTS", "A", "@B")},
             QStringLiteral("Contadores")),
        rung({el("ADD", "Sum", "Level", "%IW1"), el("PWM_WRITE", "Duty + 1", "9"),
              el("SCALE", "Eng", "Raw", "0", "1023", "Lo", "Hi"), el("R_TRIG", "Edge1"),
              el("CALL_SUB", "FC_Pump"), el("NOP_UNKNOWN", "Z"), el("ANALOG_READ", "Level", "A0"),
              el("coil", "low")}),
    };
    LadderSubroutine sub;
    sub.name = QStringLiteral("FC_Pump");
    sub.block_type = QStringLiteral("FB");
    sub.rungs = {rung({el("COIL", "Motor"), el("CALL_ST", "ST_Main")})};
    p.subroutines = {sub};
    STBlock b = st("ST_Main", "Out := In1 AND In2; // note\n"
                              "IF Run THEN Nobody := T1.ET + %I0.0; END_IF\n"
                              "Out := Out + 1;");
    b.block_type = QStringLiteral("FC");
    p.st_blocks = {b};
    p.cpp_globals = QStringLiteral("bool Lampara; // Lampara only");
    p.cpp_setup = QStringLiteral("  digitalWrite(3, Lamp);\nLamp = true; Motor=Run;");
    p.cpp_loop_pre = QStringLiteral("if (Lamp == Run) Lamp = false;");
    return p;
}

} // namespace

TEST(CrossReferenceAnalyzer, IndexFollowsTheTablesInOrder)
{
    const Project p = sample();
    const QStringList expected = {
        "Start | R | OB1 [LAD] | Network 1 | CONTACT | CONTACT #1 [%I0.0]",
        "Motor | W | OB1 [LAD] | Network 1 | SET | SET #3",
        "X | R | OB1 [LAD] | Network 2 | GT | A",
        "Y | W | OB1 [LAD] | Network 2 | MOVE | OUT",
        "Motor | W | OB1 [LAD] | Network 2 | RESET | RESET #3",
        "T1 | INSTANCE | OB1 [LAD] | Contadores | TON | TON #1",
        "PT_Setpoint | R | OB1 [LAD] | Contadores | TON | PT",
        "T1.Q | R | OB1 [LAD] | Contadores | CONTACT | CONTACT #2",
        "C1 | INSTANCE | OB1 [LAD] | Contadores | CTU | CTU #3",
        "Limit | R | OB1 [LAD] | Contadores | CTU | PV",
        "Rst | R | OB1 [LAD] | Contadores | CTU | RESET/LOAD",
        "A | R | OB1 [LAD] | Contadores | PARALLEL_CONTACTS | PARALLEL_CONTACTS #4",
        "@B | R | OB1 [LAD] | Contadores | PARALLEL_CONTACTS | PARALLEL_CONTACTS #4",
        "Sum | W | OB1 [LAD] | Network 4 | ADD | OUT",
        "Level | R | OB1 [LAD] | Network 4 | ADD | IN",
        "Other | R | OB1 [LAD] | Network 4 | ADD | IN [%IW1]",
        "Duty | R | OB1 [LAD] | Network 4 | PWM_WRITE | IN",
        "Eng | W | OB1 [LAD] | Network 4 | SCALE | OUT",
        "Raw | R | OB1 [LAD] | Network 4 | SCALE | IN",
        "Lo | R | OB1 [LAD] | Network 4 | SCALE | IN",
        "Hi | R | OB1 [LAD] | Network 4 | SCALE | IN",
        "Edge1 | INSTANCE | OB1 [LAD] | Network 4 | R_TRIG | R_TRIG #4",
        "FC_Pump | CALL | OB1 [LAD] | Network 4 | CALL_SUB | CALL_SUB #5",
        "Level | W | OB1 [LAD] | Network 4 | ANALOG_READ | OUT",
        "Motor | W | FC_Pump [FB/LAD] | Network 1 | COIL | COIL #1",
        "ST_Main | CALL | FC_Pump [FB/LAD] | Network 1 | CALL_ST | CALL_ST #2",
        "Out | W | ST_Main [FC/ST] | Line 1 | ST | assignment",
        "In1 | R | ST_Main [FC/ST] | Line 1 | ST | Out := In1 AND In2;",
        "In2 | R | ST_Main [FC/ST] | Line 1 | ST | Out := In1 AND In2;",
        "Run | R | ST_Main [FC/ST] | Line 2 | ST | IF Run THEN Nobody := T1.ET + %I0.0; END_IF",
        "T1.ET | R | ST_Main [FC/ST] | Line 2 | ST | IF Run THEN Nobody := T1.ET + %I0.0; END_IF",
        "Start | R | ST_Main [FC/ST] | Line 2 | ST | IF Run THEN Nobody := T1.ET + %I0.0; END_IF "
        "[%I0.0]",
        "Out | W | ST_Main [FC/ST] | Line 3 | ST | assignment",
        "Lamp | R | Arduino setup | Line 1 | C++ | digitalWrite(3, Lamp);",
        "Lamp | W | Arduino setup | Line 2 | C++ | Lamp = true; Motor=Run;",
        "Motor | W | Arduino setup | Line 2 | C++ | Lamp = true; Motor=Run;",
        "Run | R | Arduino setup | Line 2 | C++ | Lamp = true; Motor=Run;",
        "Lamp | W | Arduino loop | Line 1 | C++ | if (Lamp == Run) Lamp = false;",
        "Run | R | Arduino loop | Line 1 | C++ | if (Lamp == Run) Lamp = false;",
    };
    const QStringList got = rows(CrossReferenceAnalyzer(p).references());
    for (qsizetype i = 0; i < std::max(got.size(), expected.size()); ++i)
        EXPECT_EQ(got.value(i), expected.value(i)) << "record " << i;
}

TEST(CrossReferenceAnalyzer, DestructiveWritesGroupEveryWrite)
{
    const Project p = sample();
    const std::vector<DestructiveWrite> multiple = CrossReferenceAnalyzer(p).destructive_writes();
    ASSERT_EQ(multiple.size(), 3u);
    EXPECT_EQ(multiple[0].symbol, QStringLiteral("Motor"));
    EXPECT_EQ(rows(multiple[0].writes),
              (QStringList{"Motor | W | OB1 [LAD] | Network 1 | SET | SET #3",
                           "Motor | W | OB1 [LAD] | Network 2 | RESET | RESET #3",
                           "Motor | W | FC_Pump [FB/LAD] | Network 1 | COIL | COIL #1",
                           "Motor | W | Arduino setup | Line 2 | C++ | Lamp = true; Motor=Run;"}));
    EXPECT_EQ(multiple[1].symbol, QStringLiteral("Out"));
    EXPECT_EQ(multiple[2].symbol, QStringLiteral("Lamp"));
    EXPECT_EQ(multiple[2].writes.size(), 2u);
}

TEST(CrossReferenceAnalyzer, LongLinesAreCutInTheDetail)
{
    Project p;
    p.variables = {tag("Flag")};
    const QString tail(200, QLatin1Char('x'));
    p.st_blocks = {st("S", QStringLiteral("   IF Flag THEN ") + tail + QStringLiteral(" // c"))};
    p.cpp_loop_pre = QStringLiteral("\t Flag = ") + tail + QLatin1Char(';');
    const auto refs = CrossReferenceAnalyzer(p).references();
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].detail, (QStringLiteral("IF Flag THEN ") + tail).left(80));
    EXPECT_EQ(refs[1].detail, (QStringLiteral("Flag = ") + tail).left(80));
    EXPECT_EQ(refs[1].access, QStringLiteral("W"));
}

// Adapted sketch code: comparisons read, every kind of assignment writes, and text in
// comments or string literals is no use at all.
TEST(CrossReferenceAnalyzer, CppLinesReadComparisonsAndSkipComments)
{
    const struct
    {
        const char* code;
        const char* records; // "symbol access line" joined by ", "
    } cases[] = {
        {"if (buttonState == HIGH) {", "buttonState R 1"},
        {"if (a != b && a <= 3 || b >= a) {}", "a R 1, b R 1"},
        {"a = b;", "a W 1, b R 1"},
        {"a += 2; b <<= 1;", "a W 1, b W 1"},
        {"a++;\n--b;", "a W 1, b W 2"},
        {"x = a - -b; // a = 1", "b R 1, a R 1"},
        {"// buttonState = LOW;\n  /* a = 1;\n b = 2; */ b;", "b R 3"},
        {"Serial.println(\"a = 1\"); char c = 'a';", ""},
    };
    for (const auto& c : cases) {
        Project p;
        p.variables = {tag("buttonState"), tag("a"), tag("b")};
        p.cpp_loop_pre = QString::fromUtf8(c.code);
        QStringList got;
        for (const CrossReference& r : CrossReferenceAnalyzer(p).references())
            got << QStringLiteral("%1 %2 %3").arg(r.symbol, r.access, r.network.mid(5));
        std::sort(got.begin(), got.end());
        QStringList expected =
            QString::fromUtf8(c.records).split(QStringLiteral(", "), Qt::SkipEmptyParts);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << c.code;
    }
}

TEST(CrossReferenceFilter, FiltersAndSummaryMatchTheDialog)
{
    const Project p = sample();
    const CrossReferenceAnalyzer xref(p);
    const auto index = xref.references();
    const auto multiple = xref.destructive_writes();
    const struct
    {
        bool writes;
        bool multiple;
        const char* query;
        qsizetype shown;
    } cases[] = {
        {false, false, "", qsizetype(index.size())},
        {true, false, "", 12},
        {false, true, "", 9}, // every record of Motor, Out and Lamp, reads included
        {true, true, "", 8},
        {false, false, "  CONTADORES ", 8},
        {false, false, "arduino loop", 2},
        {true, false, "fc_pump", 1},
    };
    for (const auto& c : cases) {
        const CrossReferenceFilter filter{c.writes, c.multiple, QString::fromUtf8(c.query)};
        const auto kept = filter.apply(index, multiple);
        EXPECT_EQ(qsizetype(kept.size()), c.shown) << c.writes << c.multiple << c.query;
        for (const auto& r : kept) {
            if (c.writes) {
                EXPECT_EQ(r.access, QStringLiteral("W"));
            }
        }
    }
    // "w" keeps every write and every record with a "w" anywhere in its texts.
    const auto w = CrossReferenceFilter{false, false, QStringLiteral("w")}.apply(index, multiple);
    for (const auto& r : index) {
        const bool has_w = row(r).contains(QLatin1Char('w'), Qt::CaseInsensitive);
        EXPECT_EQ(std::count(w.begin(), w.end(), r) > 0, has_w) << row(r).toStdString();
    }
    EXPECT_EQ(cross_reference_summary(39, 4, 15),
              QStringLiteral("39 referencias totales · 4 símbolo(s) con múltiples escrituras · "
                             "mostrando 15"));
}

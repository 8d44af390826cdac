#include "core/tags/logic_tag_synchronizer.h"

#include "project_builders.h"

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::tags_test;

namespace {

struct Expected
{
    const char* name;
    const char* type;
    const char* area;
    const char* pin;
    const char* hmi;
    const char* io_mode;
};

void expect_tag(const Project& p, const Expected& e)
{
    const Variable* v = find_tag(p, QString::fromUtf8(e.name));
    ASSERT_NE(v, nullptr) << e.name;
    EXPECT_EQ(v->data_type, QString::fromUtf8(e.type)) << e.name;
    EXPECT_EQ(v->area, QString::fromUtf8(e.area)) << e.name;
    EXPECT_EQ(v->pin, QString::fromUtf8(e.pin)) << e.name;
    EXPECT_EQ(v->hmi_access, QString::fromUtf8(e.hmi)) << e.name;
    EXPECT_EQ(v->io_mode, QString::fromUtf8(e.io_mode)) << e.name;
    EXPECT_TRUE(v->auto_created) << e.name;
    EXPECT_EQ(v->initial,
              v->data_type == QLatin1String("BOOL") ? QStringLiteral("FALSE") : QStringLiteral("0"))
        << e.name;
}

} // namespace

TEST(LogicTagSynchronizer, ContactAndCoilCreateClassifiedTags)
{
    Project p;
    p.ladder = {rung({el("CONTACT", "Start"), el("CONTACT", "X_Start"), el("CONTACT", "IN_1"),
                      el("COIL", "Q_Lamp")})};
    const TagSyncResult r = LogicTagSynchronizer::synchronize(p);
    EXPECT_EQ(r.added, (QStringList{"Start", "X_Start", "IN_1", "Q_Lamp"}));
    EXPECT_TRUE(r.messages.isEmpty());
    expect_tag(p, {"Start", "BOOL", "M", "", "RW", "AUTO"});
    expect_tag(p, {"X_Start", "BOOL", "I", "", "RO", "INPUT"});
    expect_tag(p, {"IN_1", "BOOL", "M", "", "RW", "AUTO"});
    expect_tag(p, {"Q_Lamp", "BOOL", "Q", "", "RW", "OUTPUT"});
    EXPECT_EQ(find_tag(p, "Start")->logic_usage, QStringLiteral("OB1/Network 1 [R]"));
    EXPECT_EQ(find_tag(p, "Q_Lamp")->logic_usage, QStringLiteral("OB1/Network 1 [W]"));
}

TEST(LogicTagSynchronizer, AreaSuggestionFollowsTheFirstMatchingPrefix)
{
    const struct
    {
        const char* name;
        const char* area;
    } cases[] = {
        {"I_Door", "I"},    {"i3", "I"},          {"DI_Stop", "I"}, {"x_a", "I"},
        {"X9", "I"},        {"InputA", "I"},      {"IN_1", "M"},    {"I", "M"},
        {"Q_Pump", "Q"},    {"q0", "Q"},          {"DO_1", "Q"},    {"Y_1", "Q"},
        {"Y2", "Q"},        {"Output7", "Q"},     {"OUTx", "Q"},    {"AI_Level", "AI"},
        {"ai0", "AI"},      {"Analog_In2", "AI"}, {"AQ_1", "AQ"},   {"aq5", "AQ"},
        {"AO_Valve", "AQ"}, {"PWM_Fan", "AQ"},    {"AIx", "M"},     {"Motor", "M"},
        {"Xray", "M"},      {"QA", "M"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogicTagSynchronizer::suggest_area(QString::fromUtf8(c.name)),
                  QString::fromUtf8(c.area))
            << c.name;
}

TEST(LogicTagSynchronizer, OperandsThatAreNotScalarsAreIgnoredOrReported)
{
    Project p;
    p.subroutines.resize(1);
    p.subroutines[0].name = QStringLiteral("FC_Sub");
    p.st_blocks = {st("FC_Calc", {})};
    p.ladder = {
        rung({el("TON", "T1", "1000"), el("CONTACT", "T1.Q"), el("CONTACT", "@T1.ET"),
              el("CONTACT", "Pump.Speed"), el("CONTACT", "%I0.0"), el("CONTACT", "%I0.0"),
              el("CONTACT", "A0"), el("CONTACT", "a12"), el("CONTACT", "TRUE"), el("CONTACT", "15"),
              el("CONTACT", "OB1"), el("CONTACT", "FC_Sub"), el("CONTACT", "FC_Calc"),
              el("CONTACT", "T1"), el("CONTACT", "T1.XX"), el("CONTACT", "  "),
              el("CONTACT", "@@Run")}),
        rung({el("CONTACT", "%I0.0")}, QStringLiteral("Arranque")),
    };
    const TagSyncResult r = LogicTagSynchronizer::synchronize(p);
    EXPECT_EQ(r.added, QStringList{"Run"});
    EXPECT_EQ(
        r.messages,
        (QStringList{"OB1/Network 1: operando compuesto Pump.Speed requiere declaración explícita",
                     "OB1/Network 1: dirección absoluta %I0.0 no tiene tag simbólico asociado",
                     "OB1/Network 1: operando compuesto T1.XX requiere declaración explícita",
                     "OB1/Arranque: dirección absoluta %I0.0 no tiene tag simbólico asociado"}));
}

TEST(LogicTagSynchronizer, InstancesDeclaredFurtherOnCountFromTheStart)
{
    // Operands named after a timer or counter used before the network or routine that
    // declares it: neither tags nor member messages.
    Project p;
    p.ladder = {
        rung({el("CONTACT", "T_Late"), el("CONTACT", "T_Late.Q"), el("CONTACT", "C_Sub.CV"),
              el("CONTACT", "T_Late.XX"), el("CONTACT", "Other.Q"), el("COIL", "C_Sub"),
              el("CONTACT", "Run")}),
        rung({el("TON", " T_Late ", "500"), el("CONTACT", "T_Late")}),
    };
    p.subroutines.resize(1);
    p.subroutines[0].name = QStringLiteral("FC_Sub");
    p.subroutines[0].rungs = {rung({el("CONTACT", "C_Sub.Q"), el("CTU", "C_Sub", "3", "Run")})};
    const TagScan scan = LogicTagSynchronizer(p).scan();
    ASSERT_EQ(scan.candidates.size(), 1u);
    EXPECT_EQ(scan.candidates[0].name, QStringLiteral("Run"));
    EXPECT_EQ(scan.candidates[0].usages,
              (QStringList{"OB1/Network 1 [R]", "FC_Sub/Network 1 [R]"}));
    EXPECT_EQ(
        scan.messages,
        (QStringList{"OB1/Network 1: operando compuesto T_Late.XX requiere declaración explícita",
                     "OB1/Network 1: operando compuesto Other.Q requiere declaración explícita"}));
}

TEST(LogicTagSynchronizer, TypesMergeTowardsRealAndAreasTowardsIo)
{
    Project p;
    p.ladder = {
        rung({el("ANALOG_READ", "Level", "A2"), el("ANALOG_READ", "Raw")}),
        rung({el("SCALE", "Scaled", "Level", "0", "1023", "0", "100")}),
        rung({el("MOVE", "Speed", "Level")}),
        rung({el("SCALE", "Speed", "Raw", "Lo", "Hi")}),
        rung({el("PWM_WRITE", "Fan", ""), el("PWM_WRITE", "Motor_Out", "9")}),
        rung({el("CONTACT", "Pulse"), el("COIL", "Pulse")}),
        rung({el("CTU", "C1", "Preset + 2", "Reset_Cnt"), el("LIMIT", "Lim", "Lo", "Mid", "Hi")}),
    };
    LogicTagSynchronizer::synchronize(p);
    expect_tag(p, {"Level", "INT", "AI", "A2", "RO", "INPUT"});
    expect_tag(p, {"Raw", "INT", "AI", "A0", "RO", "INPUT"});
    expect_tag(p, {"Scaled", "REAL", "M", "", "RW", "AUTO"});
    expect_tag(p, {"Speed", "REAL", "M", "", "RW", "AUTO"});
    expect_tag(p, {"Lo", "REAL", "M", "", "RW", "AUTO"});
    expect_tag(p, {"Fan", "INT", "AQ", "3", "RW", "OUTPUT"});
    expect_tag(p, {"Motor_Out", "INT", "AQ", "9", "RW", "OUTPUT"});
    expect_tag(p, {"Preset", "DINT", "M", "", "RW", "AUTO"});
    expect_tag(p, {"Reset_Cnt", "BOOL", "M", "", "RW", "AUTO"});
    EXPECT_EQ(find_tag(p, "C1"), nullptr);
    EXPECT_EQ(find_tag(p, "Pulse")->logic_usage,
              QStringLiteral("OB1/Network 6 [R]; OB1/Network 6 [W]"));

    // A first use in memory followed by an I/O use moves the area; the reverse does not.
    Project q;
    q.ladder = {rung({el("MOVE", "Valve", "1")}), rung({el("ANALOG_READ", "Valve", "A3")}),
                rung({el("ANALOG_READ", "Gauge", "A1")}), rung({el("MOVE", "Gauge", "2")})};
    const TagScan scan = LogicTagSynchronizer(q).scan();
    ASSERT_EQ(scan.candidates.size(), 2u);
    EXPECT_EQ(scan.candidates[0].name, QStringLiteral("Valve"));
    EXPECT_EQ(scan.candidates[0].area, QStringLiteral("AI"));
    EXPECT_EQ(scan.candidates[0].data_type, QStringLiteral("DINT"));
    EXPECT_EQ(scan.candidates[0].pin, QStringLiteral("A3"));
    EXPECT_EQ(scan.candidates[0].roles, (QStringList{"W"}));
    EXPECT_EQ(scan.candidates[1].area, QStringLiteral("AI"));
    EXPECT_TRUE(q.variables.empty()) << "scan must not change the project";
}

TEST(LogicTagSynchronizer, StructuredTextLines)
{
    const struct
    {
        const char* code;
        const char* expected; // name:type pairs in creation order
    } cases[] = {
        // Only code that parses makes tags: the fragments are closed on a line of their own.
        {"IF Counter > 5 THEN\nEND_IF;", "Counter:BOOL"},
        {"Counter := Counter + 1;\nIF Counter > 5 THEN\nEND_IF;", "Counter:DINT"},
        {"IF NOT Stop THEN\nEND_IF;", "Stop:DINT"},
        {"x := ABS(y);", "x:DINT y:DINT"},
        {"IF FALSE THEN\n  elsif Ready AND go THEN\nEND_IF;", "Ready:BOOL go:DINT"},
        {"WHILE Busy DO\nEND_WHILE;", "Busy:BOOL"},
        {"Out := In1 AND In2; // Ignored comment", "Out:DINT In1:DINT In2:DINT"},
        {"Mix := MAX (a, b) + FC_Calc();", "Mix:DINT a:DINT b:DINT"},
        {"r := T_Fill.ET + 4;", "r:DINT"},
        {"IFX := 1;", "IFX:DINT"},
        {"IF T_Fill.Q THEN Done := TRUE; END_IF", "Done:DINT"},
        // The block's own variables are no tags.
        {"VAR i : INT := 0; END_VAR\nVAR_TEMP k, j : DINT; END_VAR\nFOR i := 1 TO 3 DO\n"
         "Total := Total + i + k + J; END_FOR;",
         "Total:DINT"},
    };
    for (const auto& c : cases) {
        Project p;
        p.ladder = {rung({el("TON", "T Fill", "500")})};
        p.st_blocks = {st("FC_Calc", QString::fromUtf8(c.code))};
        LogicTagSynchronizer::synchronize(p);
        QStringList got;
        for (const Variable& v : p.variables)
            got << v.name + QLatin1Char(':') + v.data_type;
        EXPECT_EQ(got.join(QLatin1Char(' ')), QString::fromUtf8(c.expected)) << c.code;
    }
    Project p;
    p.st_blocks = {st("Main", "a := 1;\n\n  b := %QX1.0; // x\n")};
    const TagSyncResult r = LogicTagSynchronizer::synchronize(p);
    EXPECT_EQ(
        r.messages,
        QStringList{"Main/Line 3: dirección absoluta %QX1.0 no tiene tag simbólico asociado"});
    // ST has no absolute addresses: the block does not parse, so b is found but not made.
    EXPECT_EQ(find_tag(p, "b"), nullptr);
    const TagScan scan = LogicTagSynchronizer(p).scan();
    ASSERT_EQ(scan.candidates.size(), 2u);
    EXPECT_EQ(scan.candidates[1].usages, QStringList{"Main/Line 3 [W]"});
    EXPECT_TRUE(scan.unsettled.contains("b"));
}

TEST(LogicTagSynchronizer, UsageSummaryIsCappedAtEightTexts)
{
    Project p;
    for (int i = 0; i < 11; ++i)
        p.ladder.push_back(rung({el("CONTACT", "Run"), el("CONTACT", "Run")}));
    LogicTagSynchronizer::synchronize(p);
    QStringList first;
    for (int i = 1; i <= 8; ++i)
        first << QStringLiteral("OB1/Network %1 [R]").arg(i);
    EXPECT_EQ(find_tag(p, "Run")->logic_usage, first.join("; ") + QStringLiteral("; +3 uso(s)"));
}

TEST(LogicTagSynchronizer, UsagesAreKeptOncePerSymbolInTheOrderFound)
{
    // Symbols used across many networks, interleaved; networks named alike repeat a location
    // long after it was first seen.
    Project p;
    for (int i = 0; i < 12; ++i) {
        const QString name = QStringLiteral("N%1").arg(i % 5);
        p.ladder.push_back(rung(
            {el("CONTACT", "A"), el("COIL", "B"), el("CONTACT", "A"), el("CONTACT", "B")}, name));
        if (i % 3 == 0)
            p.ladder.push_back(rung({el("COIL", "A")}, name));
    }
    const TagScan scan = LogicTagSynchronizer(p).scan();
    ASSERT_EQ(scan.candidates.size(), 2u);
    const TagCandidate& a = scan.candidates[0];
    const TagCandidate& b = scan.candidates[1];
    EXPECT_EQ(a.name, QStringLiteral("A"));
    EXPECT_EQ(a.roles, (QStringList{"R", "W"}));
    EXPECT_EQ(b.roles, (QStringList{"W", "R"}));
    EXPECT_EQ(a.usages,
              (QStringList{"OB1/N0 [R]", "OB1/N0 [W]", "OB1/N1 [R]", "OB1/N2 [R]", "OB1/N3 [R]",
                           "OB1/N3 [W]", "OB1/N4 [R]", "OB1/N1 [W]", "OB1/N4 [W]"}));
    EXPECT_EQ(b.usages,
              (QStringList{"OB1/N0 [W]", "OB1/N0 [R]", "OB1/N1 [W]", "OB1/N1 [R]", "OB1/N2 [W]",
                           "OB1/N2 [R]", "OB1/N3 [W]", "OB1/N3 [R]", "OB1/N4 [W]", "OB1/N4 [R]"}));
}

TEST(LogicTagSynchronizer, KindsAndReservedWordsInAnyLetterCase)
{
    // Kinds and words compare in upper case, blanks around ignored, as toUpper() has them:
    // some letters beyond ASCII upper-case into ASCII ones (ſ into S, ı into I).
    Project p;
    LadderRung r =
        rung({el(" contact ", "a"), el("Coil", "b"), el("ton", "t1", "Preset"), el("SET", "c"),
              el("CONTACT", "t1"), el("CONTACT", "If"), el("CONTACT", QString::fromUtf8("\u0131f")),
              el("CONTACT", "end_while"), el("CONTACT", "END_WHILE1"), el("COIL", "d")});
    r.elements[3].kind = QString::fromUtf8("\u017Fet");
    r.elements[9].kind = QString::fromUtf8("C\u00d3IL");
    p.ladder = {r};
    const TagScan scan = LogicTagSynchronizer(p).scan();
    QStringList names;
    for (const TagCandidate& c : scan.candidates)
        names << c.name + QLatin1Char(':') + c.roles.join(QString()) + QLatin1Char(':') +
                     c.data_type;
    EXPECT_EQ(names, (QStringList{"a:R:BOOL", "b:W:BOOL", "Preset:R:DINT", "c:W:BOOL",
                                  "END_WHILE1:R:BOOL"}));
}

TEST(LogicTagSynchronizer, ExistingTagsAreNeverReclassified)
{
    Project p;
    Variable user = tag("Speed", "INT");
    user.area = QStringLiteral("DB");
    user.pin = QStringLiteral("7");
    user.comment = QStringLiteral("mine");
    Variable old_auto = tag("Gone");
    old_auto.auto_created = true;
    old_auto.logic_usage = QStringLiteral("OB1/Network 4 [R]");
    old_auto.area = QStringLiteral("Q");
    Variable kept_auto = tag("Lamp");
    kept_auto.auto_created = true;
    kept_auto.area = QStringLiteral("DB");
    p.variables = {user, old_auto, kept_auto};
    p.ladder = {rung({el("SCALE", "Speed", "Raw"), el("COIL", "Lamp"), el("COIL", "Q_New")})};

    const Project before = p;
    const TagSyncResult r = LogicTagSynchronizer::synchronize(p);
    EXPECT_EQ(r.added, (QStringList{"Raw", "Q_New"}));
    ASSERT_EQ(p.variables.size(), 5u);
    EXPECT_EQ(p.variables[0], before.variables[0]) << "a user's tag is left alone";
    Variable gone = before.variables[1];
    gone.logic_usage = LogicTagSynchronizer::NOT_USED;
    EXPECT_EQ(p.variables[1], gone);
    Variable lamp = before.variables[2];
    lamp.logic_usage = QStringLiteral("OB1/Network 1 [W]");
    EXPECT_EQ(p.variables[2], lamp);

    // A second run adds nothing and changes nothing.
    const Project after_first = p;
    const TagSyncResult again = LogicTagSynchronizer::synchronize(p);
    EXPECT_TRUE(again.added.isEmpty());
    EXPECT_EQ(p, after_first);
}

TEST(LogicTagSynchronizer, LastTagOfADuplicatedNameGetsTheUsage)
{
    Project p;
    Variable a = tag("Run");
    a.auto_created = true;
    a.logic_usage = QStringLiteral("old");
    Variable b = a;
    p.variables = {a, b};
    p.subroutines.resize(1);
    p.subroutines[0].name = QStringLiteral("FC_Pump");
    p.subroutines[0].rungs = {rung({el("CONTACT", "Run")})};
    LogicTagSynchronizer::synchronize(p);
    EXPECT_EQ(p.variables[0].logic_usage, QStringLiteral("old"));
    EXPECT_EQ(p.variables[1].logic_usage, QStringLiteral("FC_Pump/Network 1 [R]"));
}

TEST(LogicTagSynchronizer, OperandsEqualToATagAddressStandForThatTag)
{
    Project p;
    p.variables = {tag("Start", "BOOL", " %I0.1 "), tag("Level", "INT", "IW.2"),
                   tag("Block1", "INT", "DB1")};
    p.ladder = {rung({el("CONTACT", "%I0.1"), el("CONTACT", "@%I0.1"), el("MOVE", "DB1", "IW.2"),
                      el("CONTACT", "%I0.2")})};
    const TagSyncResult r = LogicTagSynchronizer::synchronize(p);
    EXPECT_TRUE(r.added.isEmpty());
    EXPECT_EQ(
        r.messages,
        QStringList{"OB1/Network 1: dirección absoluta %I0.2 no tiene tag simbólico asociado"});
    EXPECT_EQ(p.variables.size(), 3u);
}

#include "core/ladder/ladder_grid.h"
#include "core/ladder/ladder_power_flow.h"
#include "tests/support/ladder_builders.h"

#include <gtest/gtest.h>

using namespace kivo;
using kivo::test::el;
using kivo::test::rec;

namespace {

LadderElement nc(LadderElement e)
{
    e.negated = true;
    return e;
}

// "in out active detail" per element: "110:1" is in, out, active and detail "1".
std::string describe(const std::vector<ElementState>& states)
{
    QStringList out;
    for (const ElementState& s : states)
        out << QStringLiteral("%1%2%3:%4")
                   .arg(int(s.power_in))
                   .arg(int(s.power_out))
                   .arg(int(s.active))
                   .arg(s.detail);
    return out.join(QLatin1Char(' ')).toStdString();
}

struct FlowCase
{
    const char* name;
    LadderRung rung;
    QMap<QString, QString> values;
    const char* expected;
};

} // namespace

TEST(LadderPowerFlow, RungStates)
{
    using V = QMap<QString, QString>;
    const std::vector<FlowCase> cases = {
        {"series stops at the open contact",
         LadderRung{.elements = {el("CONTACT", "A", 0), el("CONTACT", "B", 1), el("COIL", "Q", 2)}},
         V{{"A", "1"}, {"B", "0"}, {"Q", "0"}}, "111:1 100:0 000:0"},
        {"negated contact on 0 passes, detail is the raw value",
         LadderRung{.elements = {nc(el("CONTACT", "A", 0)), el("COIL", "Q", 1)}}, V{{"A", "0"}},
         "111:0 110:0"},
        {"only true words and non-zero numbers are true; text 2 is false",
         LadderRung{
             .elements = {el("CONTACT", "A", 0), el("CONTACT", "B", 1), el("CONTACT", "C", 2)}},
         V{{"A", " on "}, {"B", "yes"}, {"C", "2"}}, "111:1 111:1 100:0"},
        {"parallel group: the leg carries power past the open main leg",
         LadderRung{.elements = {el("CONTACT", "A", 0), el("CONTACT", "B", 0, 1, "B1"),
                                 el("COIL", "Q", 1)},
                    .branches = {rec("B1", "G1", 1, 0, 0)}},
         V{{"A", "0"}, {"B", "1"}}, "100:0 111:1 110:0"},
        {"a group without main-line elements passes incoming power",
         LadderRung{.elements = {el("CONTACT", "A", 0), el("CONTACT", "B", 1, 1, "B1"),
                                 el("COIL", "Q", 2)},
                    .branches = {rec("B1", "G1", 1, 1, 1)}},
         V{{"A", "1"}, {"B", "0"}}, "111:1 100:0 110:0"},
        {"the group's incoming power feeds every leg, legs in lane order",
         LadderRung{.elements = {el("CONTACT", "A", 0), el("CONTACT", "B", 1),
                                 el("CONTACT", "C", 1, 2, "B2"), el("CONTACT", "D", 1, 1, "B1"),
                                 el("COIL", "Q", 2)},
                    .branches = {rec("B2", "G1", 2, 1, 1), rec("B1", "G1", 1, 1, 1)}},
         V{{"A", "0"}, {"B", "1"}, {"C", "1"}, {"D", "1"}}, "100:0 000:1 000:1 000:1 000:0"},
        {"timer reads its published Q member whatever its input",
         LadderRung{.elements = {el("CONTACT", "A", 0), el("TON", "T_1", 1, 0, "", "1000"),
                                 el("COIL", "Q", 2)}},
         V{{"A", "0"}, {"@T_1.Q", "1"}, {"@T_1.ET", "250"}}, "100:0 011:Q=1 ET=250 110:0"},
        {"timer without members, counter and edge detail",
         LadderRung{.elements = {el("TON", "T 2", 0), el("CTU", "C_1", 1), el("R_TRIG", "", 2)}},
         V{{"@C_1.Q", "TRUE"}, {"@C_1.CV", "7"}, {"@I1.Q", "1"}},
         "100:Q=0 ET=0 011:Q=1 CV=7 111:Q=1"},
        {"a contact on a member looks up the published name first, then the name",
         LadderRung{.elements = {el("CONTACT", "T_1.DN", 0), el("CONTACT", "M.X", 1)}},
         V{{"@T_1.DN", "1"}, {"T_1.DN", "0"}, {"M.X", "1"}}, "111:1 111:1"},
        {"comparisons with live and missing values",
         LadderRung{
             .elements = {el("GT", "Level", 0, 0, "", "40"), el("EQ", "1234567", 1, 0, "", "x")}},
         V{{"Level", "42.5"}}, "111:42.5/40 100:1.23457e+06/0"},
        {"comparison with a missing tag",
         LadderRung{.elements = {el("GT", "Level", 0, 0, "", "40"), el("LE", "", 1, 0, "", "ON")}},
         V{}, "100:0/40 000:0/1"},
        {"a SET whose tag is 1 is active on an unpowered rung; MOVE passes power",
         LadderRung{.elements = {el("CONTACT", "A", 0), el("MOVE", "Dst", 1, 0, "", "5"),
                                 el("SET", "Q", 2)}},
         V{{"Q", "1"}, {"Dst", "5"}}, "100:0 000:5 001:1"},
        {"a MOVE without a live destination has no detail",
         LadderRung{.elements = {el("MOVE", "Dst", 0)}}, V{}, "111:"},
        {"parallel contacts: b inverted by NC",
         LadderRung{.elements = {[] {
                        LadderElement e = el("PARALLEL_CONTACTS", "A", 0, 0, "", "B");
                        e.parameter3 = QStringLiteral("nc");
                        return e;
                    }()}},
         V{{"A", "0"}, {"B", "1"}}, "100:0 | 0"},
        {"an element of a missing record is evaluated alone from true",
         LadderRung{.elements = {el("CONTACT", "A", 0), el("CONTACT", "B", 0, 1, "B9"),
                                 el("COIL", "Q", 1)},
                    .branches = {rec("B1", "G1", 2, 3, 3)}},
         V{{"A", "0"}, {"B", "1"}}, "100:0 111:1 000:0"},
    };
    const Project project;
    for (const FlowCase& c : cases) {
        LadderRung r = c.rung;
        _normalize_rung(r);
        const LadderPowerFlow flow(project, c.values);
        EXPECT_EQ(describe(flow._states_for_rung(0, r)), c.expected) << c.name;
    }
}

TEST(LadderPowerFlow, LookUps)
{
    const QMap<QString, QString> values = {
        {"@T_1.Q", "1"}, {"T_1.Q", "0"}, {"Level", " 3.5 "}, {"Word", "TRUE"}, {"Bad", "abc"}};
    const Project project;
    const LadderPowerFlow f(project, values);
    struct KeyCase
    {
        const char* name;
        const char* key;
    };
    for (const KeyCase& k :
         {KeyCase{"T_1.Q", "@T_1.Q"}, KeyCase{"C1.CV", "@C1.CV"}, KeyCase{"@T_1.Q", "@T_1.Q"},
          KeyCase{"Motor.Speed", "Motor.Speed"}, KeyCase{"a.b.PV", "@a.b.PV"},
          KeyCase{"T_1.q", "T_1.q"}, KeyCase{"Start", "Start"}})
        EXPECT_EQ(LadderPowerFlow::_online_key(QString::fromLatin1(k.name)),
                  QString::fromLatin1(k.key))
            << k.name;
    EXPECT_EQ(f._value(QStringLiteral("T_1.Q")), QStringLiteral("1"));
    EXPECT_EQ(f._value(QString(), QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_EQ(f._value(QStringLiteral("Nope")), QStringLiteral("0"));
    struct NumCase
    {
        const char* token;
        double value;
    };
    for (const NumCase& n :
         {NumCase{"Level", 3.5}, NumCase{"", 0.0}, NumCase{" 12 ", 12.0}, NumCase{"Word", 1.0},
          NumCase{"Bad", 0.0}, NumCase{"T_1.Q", 1.0}, NumCase{"-2.5e1", -25.0}})
        EXPECT_DOUBLE_EQ(f._num(QString::fromLatin1(n.token)), n.value) << n.token;
    EXPECT_TRUE(LadderPowerFlow::_truth(2.0));
    EXPECT_FALSE(LadderPowerFlow::_truth(QStringLiteral("2")));
    EXPECT_TRUE(LadderPowerFlow::_truth(QStringLiteral(" high")));
    EXPECT_EQ(LadderPowerFlow::_inst_name(el("TON", "T 1.x", 0), 4), QStringLiteral("T_1_x"));
    EXPECT_EQ(LadderPowerFlow::_inst_name(el("TON", "", 0), 4), QStringLiteral("I5"));
}

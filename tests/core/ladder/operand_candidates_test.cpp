#include "core/ladder/operand_candidates.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {

LadderElement el(const char* kind, const char* symbol)
{
    LadderElement e;
    e.kind = QString::fromLatin1(kind);
    e.symbol = QString::fromUtf8(symbol);
    return e;
}

Variable var(const char* name, const char* address = "")
{
    Variable v;
    v.name = QString::fromUtf8(name);
    v.address = QString::fromUtf8(address);
    return v;
}

QStringList members(const QString& name, const QStringList& m)
{
    QStringList out;
    for (const QString& x : m)
        out << name + QLatin1Char('.') + x;
    return out;
}

const QStringList TIMER = {"Q", "DN", "TT", "EN", "ET", "PT"};
const QStringList COUNTER = {"Q", "DN", "CV", "PV"};

} // namespace

TEST(OperandCandidates, TagsThenSortedTimerAndCounterMembers)
{
    struct Case
    {
        const char* name;
        Project project;
        QStringList expected;
    };
    std::vector<Case> cases;
    {
        Project p;
        p.variables = {var("Start", "I0.0"), var("Stop")};
        p.ladder = {LadderRung{}};
        p.ladder[0].elements = {el("CONTACT", "Start"), el("TON", "T 1"), el("TON", "")};
        cases.push_back({"blank in a timer symbol becomes an underscore", p,
                         QStringList{"Start", "I0.0", "Stop"} + members("T_1", TIMER)});
    }
    {
        // Instances in subroutines count; counters follow all timers; a repeated counter
        // gives one set; names sort by character code (capitals first).
        Project p;
        p.ladder = {LadderRung{}};
        p.ladder[0].elements = {el("CTU", "C_b"), el("ctd", "C_b"), el("TOF", "T_b")};
        LadderSubroutine sub;
        sub.rungs = {LadderRung{}};
        sub.rungs[0].elements = {el("TP", "T_B"), el("CTU", "Cañón#1")};
        p.subroutines = {sub};
        cases.push_back({"subroutines, sorting, repeats", p,
                         members("T_B", TIMER) + members("T_b", TIMER) + members("C_b", COUNTER) +
                             members("Cañón_1", COUNTER)});
    }
    {
        // A variable named like a member keeps its first place and is not listed again.
        Project p;
        p.variables = {var("T_1.Q"), var("Motor", "Q0.1"), var("Motor2", "Q0.1")};
        p.ladder = {LadderRung{}};
        p.ladder[0].elements = {el("TON", "T_1")};
        QStringList timer = members("T_1", TIMER);
        timer.removeFirst();
        cases.push_back({"a variable named like a member", p,
                         QStringList{"T_1.Q", "Motor", "Q0.1", "Motor2"} + timer});
    }
    for (const Case& c : cases)
        EXPECT_EQ(OperandCandidates::for_project(c.project), c.expected) << c.name;
}

#include "core/model/subroutine_calls.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {

LadderElement element(const char* kind, const char* symbol)
{
    LadderElement e;
    e.kind = QString::fromLatin1(kind);
    e.symbol = QString::fromLatin1(symbol);
    return e;
}

LadderRung rung(std::vector<LadderElement> elements)
{
    LadderRung r;
    r.elements = std::move(elements);
    return r;
}

} // namespace

TEST(SubroutineCalls, RenamesCallsEverywhereAndNothingElse)
{
    Project p = Project::blank();
    p.ladder = {rung({element("CONTACT", "FC_A"), element("CALL_SUB", "FC_A")}),
                rung({element("call_sub", "FC_A"), element("CALL_SUB", "FC_B")})};
    LadderSubroutine caller;
    caller.name = QStringLiteral("FC_B");
    caller.rungs = {rung({element("Call_Sub", "FC_A"), element("COIL", "FC_A")})};
    p.subroutines = {caller};
    p.st_blocks = {
        STBlock{QStringLiteral("ST1"), QStringLiteral("FC_A();"), {}, QStringLiteral("FC"), true}};

    EXPECT_EQ(rename_subroutine_calls(p, QStringLiteral("FC_A"), QStringLiteral("FC_Z")), 3);

    EXPECT_EQ(p.ladder[0].elements[0].symbol, QStringLiteral("FC_A")); // a contact
    EXPECT_EQ(p.ladder[0].elements[1].symbol, QStringLiteral("FC_Z"));
    EXPECT_EQ(p.ladder[1].elements[0].symbol, QStringLiteral("FC_Z"));
    EXPECT_EQ(p.ladder[1].elements[1].symbol, QStringLiteral("FC_B")); // another block
    EXPECT_EQ(p.subroutines[0].rungs[0].elements[0].symbol, QStringLiteral("FC_Z"));
    EXPECT_EQ(p.subroutines[0].rungs[0].elements[1].symbol, QStringLiteral("FC_A"));
    EXPECT_EQ(p.st_blocks[0].code, QStringLiteral("FC_A();"));
    EXPECT_EQ(rename_subroutine_calls(p, QStringLiteral("FC_A"), QStringLiteral("FC_Z")), 0);
}

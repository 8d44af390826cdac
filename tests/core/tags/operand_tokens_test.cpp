#include "core/tags/operand_tokens.h"

#include "project_builders.h"

#include <gtest/gtest.h>

using kivo::OperandTokens;

TEST(OperandTokens, SplitsExpressionsIntoSymbolsAndAddresses)
{
    const struct
    {
        const char* text;
        QStringList tokens;
    } cases[] = {
        {"Level * 2 + Offset", {"Level", "Offset"}},
        {"%I0.0 AND %QX1.2", {"%I0.0", "AND", "%QX1.2"}},
        {"%MW10+%I", {"%MW10", "I"}},
        {"T1.Q", {"T1.Q"}},
        {"@T1.ET-@Base", {"@T1.ET", "@Base"}},
        {"C1.CV>=C1.PV", {"C1.CV", "C1.PV"}},
        {"T1.QX", {"T1.Q", "X"}},
        {"Pump.Speed", {"Pump", "Speed"}},
        {"T1.INx", {"T1.IN", "x"}},
        {"12abc 3.5 -7", {"abc"}},
        // IEC literals, which operands may hold, name nothing.
        {"T#200ms + Delay", {"Delay"}},
        {"TIME#1s500ms", {}},
        {"16#0A AND Mask", {"AND", "Mask"}},
        {"2#1010_0001", {}},
        {"1_500*Rate", {"Rate"}},
        {"1.5e3 - x", {"x"}},
        {"INT#-5+DINT#16#FF", {}},
        {"Max1_500", {"Max1_500"}},
        {"_tmp1+Größe", {"_tmp1", "Größe"}},
        {"éx", {"x"}},
        {"@@a", {"@a"}},
        {"", {}},
        {"  (  ) ", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OperandTokens::tokens(QString::fromUtf8(c.text)), c.tokens) << c.text;
}

TEST(OperandTokens, NumbersAndIdentifiers)
{
    const struct
    {
        const char* text;
        bool number;
        bool identifier;
    } cases[] = {
        {"10", true, false},  {" -3.25 ", true, false}, {"+7", true, false},
        {"3.", false, false}, {".5", false, false},     {"1e3", false, false},
        {"x1", false, true},  {"_a", false, true},      {"Größe", false, true},
        {"1x", false, false}, {"a.b", false, false},    {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OperandTokens::is_number(QString::fromUtf8(c.text)), c.number) << c.text;
        EXPECT_EQ(OperandTokens::is_identifier(QString::fromUtf8(c.text)), c.identifier) << c.text;
    }
}

TEST(OperandTokens, LongInputIsScannedWhole)
{
    QString text;
    for (int i = 0; i < 100000; ++i)
        text += QStringLiteral("%A.@ 9x.Q ");
    const QStringList tokens = OperandTokens::tokens(text);
    EXPECT_EQ(tokens.size(), 200000);
    EXPECT_EQ(tokens.front(), QStringLiteral("%A."));
    EXPECT_EQ(tokens.at(1), QStringLiteral("x.Q"));
}

TEST(OperandTokens, AssignmentsAndTokenBases)
{
    const struct
    {
        const char* line;
        const char* assigned;
    } lines[] = {
        {"  Out := In1;", "Out"}, {"x:=1", "x"},     {"x = 1", ""},         {"Out.Q := 1", ""},
        {"1x := 2", ""},          {"IF a := b", ""}, {"\tVal\t :=", "Val"}, {"", ""},
    };
    for (const auto& c : lines)
        EXPECT_EQ(OperandTokens::assigned_identifier(QString::fromUtf8(c.line)),
                  QString::fromUtf8(c.assigned))
            << c.line;
    EXPECT_EQ(OperandTokens::without_line_comment(QStringLiteral("a := b; // c // d")),
              QStringLiteral("a := b; "));
    EXPECT_EQ(OperandTokens::token_base(QStringLiteral("@T1.Q")), QStringLiteral("T1"));
    EXPECT_EQ(OperandTokens::token_base(QStringLiteral("%I0.0")), QStringLiteral("%I0"));
    EXPECT_EQ(OperandTokens::token_base(QStringLiteral("Run")), QStringLiteral("Run"));
}

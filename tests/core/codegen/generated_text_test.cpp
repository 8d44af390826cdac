#include "core/codegen/generated_text.h"

#include "codegen_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(GeneratedText, RealLiterals)
{
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1023.0, "1023.0"},
        {12.5, "12.5"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.2345678901234568e17, "1.2345678901234568e+17"},
        {0.1, "0.1"},
        {-204.6, "-204.6"},
        {5e-324, "5e-324"},
        {1.5e300, "1.5e+300"},
        {818.4000000000001, "818.4000000000001"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {std::numeric_limits<double>::infinity(), "INFINITY"},
        {-std::numeric_limits<double>::infinity(), "-INFINITY"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(kivo::codegen::real_literal(value).toStdString(), text);
}

TEST(GeneratedText, CommentTextFoldsEveryControlCharacter)
{
    QString all;
    for (char16_t c = 0; c < 0x20; ++c)
        all += QChar(c);
    all += QChar(0x7F);
    all += QChar(0x85);
    all += QChar(0x2028);
    all += QChar(0x2029);
    EXPECT_EQ(kivo::codegen::comment_text(QStringLiteral("a") + all + QStringLiteral("ñ")),
              QStringLiteral("a") + QString(all.size(), QLatin1Char(' ')) + QString::fromUtf8("ñ"));
    EXPECT_EQ(kivo::codegen::guard_comment_line(QStringLiteral("// x\\  ")),
              QStringLiteral("// x\\   ."));
    EXPECT_EQ(kivo::codegen::guard_comment_line(QStringLiteral("// x\\y")),
              QStringLiteral("// x\\y"));
}

TEST(GeneratedText, WordNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"T 1", "T_1"},
        {"FC-1", "FC_1"},
        {"a  -- b", "a_b"},
        {"_x_", "_x_"},
        {" x ", "_x_"},
        {"", ""},
        {"Señal", "Señal"},
        {"x\xF0\x9D\x90\x80y", "x\xF0\x9D\x90\x80y"},
        {"a\xF0\x9F\x98\x80"
         "b",
         "a_b"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(kivo::codegen::word_name(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

} // namespace

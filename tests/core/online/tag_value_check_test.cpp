// Values typed for a write or a force, checked against the tag's type before anything is sent.

#include "core/online/tag_value_check.h"

#include "../codegen/codegen_fixtures.h"

#include <gtest/gtest.h>

using kivo::check_tag_value;
using kivo::test::S;

namespace {

struct ValueCase
{
    const char* type;
    const char* text;
    const char* sent;    // the text sent, or nullptr when refused
    const char* message; // the refusal
    const char* rounded = "";
};

void PrintTo(const ValueCase& c, std::ostream* os)
{
    *os << kivo::test::param_label(S(c.type) + QLatin1Char(' ') + S(c.text));
}

class TagValue : public ::testing::TestWithParam<ValueCase>
{
};

TEST_P(TagValue, IsSentExactlyOrRefusedWithAMessage)
{
    const ValueCase& c = GetParam();
    const kivo::TagValueCheck r = check_tag_value(QStringLiteral("Tag1"), S(c.type), S(c.text));
    if (c.sent) {
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(r.value, S(c.sent));
        EXPECT_TRUE(r.message.isEmpty());
        return;
    }
    EXPECT_FALSE(r.ok) << r.value.toStdString();
    EXPECT_TRUE(r.value.isEmpty());
    EXPECT_EQ(r.message, S(c.message));
    EXPECT_EQ(r.rounded, S(c.rounded));
}

INSTANTIATE_TEST_SUITE_P(
    Types, TagValue,
    ::testing::Values(
        ValueCase{"BOOL", "TRUE", "1", ""}, ValueCase{"bool", "false", "0", ""},
        ValueCase{"BOOL", " 1 ", "1", ""}, ValueCase{"BOOL", "0", "0", ""},
        ValueCase{"BOOL", "2", nullptr, "Tag1 es BOOL: escribe TRUE, FALSE, 1 o 0 (no «2»)."},
        ValueCase{"BOOL", "ON", nullptr, "Tag1 es BOOL: escribe TRUE, FALSE, 1 o 0 (no «ON»)."},
        ValueCase{"INT", "abc", nullptr, "«abc» no es un número; Tag1 es INT."},
        ValueCase{"INT", "0x10", nullptr, "«0x10» no es un número; Tag1 es INT."},
        ValueCase{"REAL", "3,5", nullptr, "«3,5» no es un número; Tag1 es REAL."},
        ValueCase{"REAL", "nan", nullptr, "«nan» no es un número; Tag1 es REAL."},
        ValueCase{"INT", "", nullptr, "Escribe un valor para Tag1."},
        ValueCase{"INT", "32767", "32767", ""}, ValueCase{"INT", "-32768", "-32768", ""},
        ValueCase{"INT", "+007", "7", ""}, ValueCase{"INT", "1e3", "1000", ""},
        ValueCase{"INT", "4.0", "4", ""},
        ValueCase{"INT", "99999", nullptr,
                  "99999 está fuera del rango de Tag1 (INT: -32768 a 32767)."},
        ValueCase{"INT", "-32769", nullptr,
                  "-32769 está fuera del rango de Tag1 (INT: -32768 a 32767)."},
        ValueCase{"INT", "3.7", nullptr,
                  "Tag1 es INT (entero): 3.7 tiene decimales. Escribe un entero (redondeado: 4).",
                  "4"},
        ValueCase{"INT", "32767.5", nullptr,
                  "32767.5 está fuera del rango de Tag1 (INT: -32768 a 32767)."},
        ValueCase{"BYTE", "255", "255", ""},
        ValueCase{"BYTE", "-1", nullptr, "-1 está fuera del rango de Tag1 (BYTE: 0 a 255)."},
        ValueCase{"WORD", "65536", nullptr,
                  "65536 está fuera del rango de Tag1 (WORD: 0 a 65535)."},
        ValueCase{"DINT", "-2147483648", "-2147483648", ""},
        ValueCase{"DINT", "2147483648", nullptr,
                  "2147483648 está fuera del rango de Tag1 (DINT: -2147483648 a 2147483647)."},
        ValueCase{"DWORD", "4294967295", "4294967295", ""},
        ValueCase{"DWORD", "99999999999999999999", nullptr,
                  "99999999999999999999 está fuera del rango de Tag1 (DWORD: 0 a 4294967295)."},
        ValueCase{"STRING", "12", "12", ""}, // stored as a 32-bit integer
        ValueCase{"STRING", "1.5", nullptr,
                  "Tag1 es STRING (DINT) (entero): 1.5 tiene decimales. Escribe un entero "
                  "(redondeado: 2).",
                  "2"},
        ValueCase{"REAL", "3.7", "3.7", ""}, ValueCase{"REAL", "-1.5e3", "-1.5e3", ""},
        ValueCase{"REAL", "1e39", nullptr,
                  "1e39 está fuera del rango de Tag1 (REAL: ±3.40282347e+38)."},
        ValueCase{"LREAL", "1e39", "1e39", ""}));

} // namespace

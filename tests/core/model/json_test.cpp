#include "core/model/json.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace kivo;

TEST(JsonReal, ShortestFormWithFractionOrExponent)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double value;
        const char* text;
    } cases[] = {{0.0, "0.0"},
                 {-0.0, "-0.0"},
                 {1023.0, "1023.0"},
                 {12.5, "12.5"},
                 {-3.25, "-3.25"},
                 {0.1, "0.1"},
                 {1.0 / 3.0, "0.3333333333333333"},
                 {0.0001, "0.0001"},
                 {1e-05, "1e-05"},
                 {1.5e-07, "1.5e-07"},
                 {1e15, "1000000000000000.0"},
                 {1e16, "1e+16"},
                 {123456789012345678.0, "1.2345678901234568e+17"},
                 {1e100, "1e+100"},
                 {5e-324, "5e-324"},
                 {1.7976931348623157e308, "1.7976931348623157e+308"},
                 {std::nan(""), "NaN"},
                 {inf, "Infinity"},
                 {-inf, "-Infinity"}};
    for (const Case& c : cases)
        EXPECT_EQ(format_json_real(c.value), QByteArray(c.text)) << c.text;
}

TEST(JsonReal, EveryDoubleReadsBackBitForBit)
{
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isnan(d))
            continue;
        const QByteArray text = format_json_real(d);
        const JsonValue back = parse_json(text);
        ASSERT_TRUE(back.is_real()) << text.constData();
        std::uint64_t back_bits;
        const double r = back.as_real();
        std::memcpy(&back_bits, &r, sizeof r);
        ASSERT_EQ(back_bits, bits) << text.constData();
    }
}

TEST(JsonParse, KeepsOrderAndNumberKinds)
{
    const JsonValue v = parse_json(
        R"({"z": 1, "a": 1.0, "m": 1e2, "n": -0, "big": 9223372036854775807, "s": "\u00e9\n",
            "arr": [null, true, false, NaN, Infinity, -Infinity], "z": 2})");
    ASSERT_TRUE(v.is_object());
    const JsonObject& o = v.as_object();
    // A repeated key keeps its first position and takes the last value.
    EXPECT_EQ(QStringList(o.keys().begin(), o.keys().end()).join(','),
              QStringLiteral("z,a,m,n,big,s,arr"));
    EXPECT_TRUE(o.value("z").is_int());
    EXPECT_EQ(o.value("z").as_int(), 2);
    EXPECT_TRUE(o.value("a").is_real());
    EXPECT_TRUE(o.value("m").is_real());
    EXPECT_EQ(o.value("m").as_real(), 100.0);
    EXPECT_TRUE(o.value("n").is_int());
    EXPECT_EQ(o.value("big").as_int(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(o.value("s").as_string(), QStringLiteral("é\n"));
    const JsonArray& a = o.value("arr").as_array();
    ASSERT_EQ(a.size(), 6u);
    EXPECT_TRUE(a[0].is_null());
    EXPECT_TRUE(a[1].as_bool());
    EXPECT_TRUE(std::isnan(a[3].as_real()));
    EXPECT_EQ(a[4].as_real(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(a[5].as_real(), -std::numeric_limits<double>::infinity());
}

TEST(JsonParse, NumbersBeyondTheDoubleRange)
{
    // Too big is an infinity, too small is zero, integers beyond 64 bits are reals. An
    // exponent above 308 is refused by the reader itself (a clear error, not a wrong value).
    struct Case
    {
        const char* text;
        const char* written;
    } cases[] = {{"1000e308", "Infinity"},
                 {"-1000e308", "-Infinity"},
                 {"1e-400", "0.0"},
                 {"-1e-400", "-0.0"},
                 {"12345e-330", "0.0"},
                 {"0E-39", "0.0"},
                 {"1e-99999999999999", "0.0"},
                 {"2.4703282292062328e-324", "5e-324"},
                 {"18446744073709551616", "1.8446744073709552e+19"},
                 {"-9223372036854775809", "-9.223372036854776e+18"}};
    for (const Case& c : cases) {
        const JsonValue v = parse_json(c.text);
        ASSERT_TRUE(v.is_real()) << c.text;
        EXPECT_EQ(format_json_real(v.as_real()), QByteArray(c.written)) << c.text;
    }
    EXPECT_EQ(parse_json("-9223372036854775808").as_int(),
              std::numeric_limits<std::int64_t>::min());
}

TEST(JsonParse, ErrorsSayWhere)
{
    struct Case
    {
        QByteArray text;
        int line;
        int column;
        const char* contains;
    } cases[] = {
        {"{\n  \"a\": 1,\n  \"b\" 2\n}", 3, 7, "line 3, column 7"},
        {"{\"é\": [1, 2,]}", 1, 13, "column 13"},
        {"", 1, 1, "empty"},
        {"{} []", 1, 4, "root"},
        {"{\"a\": \"x\xff\"}", 1, 9, "UTF-8"},
        {"{\"a\": \"\xed\xa0\x80\"}", 1, 8, "UTF-8"},
        {QByteArray("{\"a\": 1}\0{", 10), 1, 9, "NUL"},
        {"[\"\\ud800\"]", 1, 3, "surrogate"},
    };
    for (const Case& c : cases) {
        try {
            parse_json(c.text);
            ADD_FAILURE() << "accepted: " << c.text.constData();
        } catch (const JsonParseError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_EQ(e.column(), c.column) << e.what();
            EXPECT_TRUE(e.message().contains(QLatin1String(c.contains), Qt::CaseInsensitive))
                << e.what();
        }
    }
}

TEST(JsonParse, DeepNestingIsRefusedNotACrash)
{
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    EXPECT_THROW(parse_json(deep), JsonParseError);
    const QByteArray fine = QByteArray(500, '[') + QByteArray(500, ']');
    EXPECT_NO_THROW(parse_json(fine));
}

TEST(JsonParse, ByteOrderMarkIsSkipped)
{
    EXPECT_EQ(parse_json("\xEF\xBB\xBF{\"a\": 1}").as_object().value("a").as_int(), 1);
}

namespace {

JsonValue sample()
{
    JsonObject inner;
    inner.insert("b", 1);
    inner.insert("a", JsonArray{});
    inner.insert("é", JsonObject());
    return JsonObject{{"name", "Relé \"1\"\\"},
                      {"ctl", QString::fromUtf8("\n\r\t\x01\x1f\x7f", 6)},
                      {"r", 1e-05},
                      {"list", JsonArray{1, 2.0, nullptr, true}},
                      {"inner", inner}};
}

} // namespace

TEST(JsonWrite, PrettyLayout)
{
    const QByteArray expected = "{\n"
                                "  \"name\": \"Relé \\\"1\\\"\\\\\",\n"
                                "  \"ctl\": \"\\n\\r\\t\\u0001\\u001f\x7f\",\n"
                                "  \"r\": 1e-05,\n"
                                "  \"list\": [\n"
                                "    1,\n"
                                "    2.0,\n"
                                "    null,\n"
                                "    true\n"
                                "  ],\n"
                                "  \"inner\": {\n"
                                "    \"b\": 1,\n"
                                "    \"a\": [],\n"
                                "    \"é\": {}\n"
                                "  }\n"
                                "}";
    EXPECT_EQ(write_json_pretty(sample()), expected);
    EXPECT_EQ(parse_json(expected), sample());
}

TEST(JsonWrite, CompactSortedAndLine)
{
    EXPECT_EQ(write_json_compact(sample(), true),
              QByteArray("{\"ctl\":\"\\n\\r\\t\\u0001\\u001f\x7f\",\"inner\":{\"a\":[],\"b\":1,"
                         "\"é\":{}},\"list\":[1,2.0,null,true],\"name\":\"Relé \\\"1\\\"\\\\\","
                         "\"r\":1e-05}"));
    EXPECT_EQ(write_json_compact(JsonObject{{"b", 1}, {"a", 2}}), QByteArray("{\"b\":1,\"a\":2}"));
    EXPECT_EQ(
        write_json_line(JsonObject{{"kind", "COIL"}, {"negated", false}, {"l", JsonArray{1, 2}}}),
        QByteArray("{\"kind\": \"COIL\", \"negated\": false, \"l\": [1, 2]}"));
}

TEST(JsonWrite, SortingUsesCodePointOrder)
{
    // U+1F600 is above U+FFFD in code points although its UTF-16 form sorts below.
    const QString emoji = QString::fromUcs4(U"\U0001F600", 1);
    const JsonObject o{{emoji, 1}, {QString(QChar(0xFFFD)), 2}};
    const QByteArray out = write_json_compact(o, true);
    EXPECT_LT(out.indexOf("\xEF\xBF\xBD"), out.indexOf("\xF0\x9F\x98\x80"));
}

TEST(JsonWrite, CodePointOrderOfPlainAndMixedTexts)
{
    const QString emoji = QString::fromUcs4(U"\U0001F600", 1);
    const struct
    {
        QString a, b;
        bool less;
    } cases[] = {
        {QStringLiteral("a"), QStringLiteral("b"), true},
        {QStringLiteral("b"), QStringLiteral("a"), false},
        {QStringLiteral("ab"), QStringLiteral("abc"), true},
        {QStringLiteral("abc"), QStringLiteral("abc"), false},
        {QStringLiteral("Z"), QStringLiteral("a"), true},
        {QStringLiteral("é"), QStringLiteral("z"), false},
        {QString(QChar(0xFFFD)), emoji, true}, // below a character outside the BMP
        {QStringLiteral("x") + emoji, QStringLiteral("x") + QChar(0xE000), false},
        {emoji, emoji + QStringLiteral("a"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.toStdString() + " < " + c.b.toStdString());
        EXPECT_EQ(code_point_less(c.a, c.b), c.less);
    }
}

TEST(JsonParse, RepeatedKeyInALargeObject)
{
    // Past the size where members are indexed, a repeated key still keeps its first place.
    QByteArray text = "{";
    for (int i = 0; i < 40; ++i)
        text += "\"k" + QByteArray::number(i) + "\": " + QByteArray::number(i) + ", ";
    text += "\"k3\": 100, \"k30\": 300, \"last\": 1}";
    const JsonObject o = parse_json(text).as_object();
    ASSERT_EQ(o.size(), 41);
    EXPECT_EQ(o.key_at(3), QStringLiteral("k3"));
    EXPECT_EQ(o.value_at(3).as_int(), 100);
    EXPECT_EQ(o.key_at(30), QStringLiteral("k30"));
    EXPECT_EQ(o.value_at(30).as_int(), 300);
    EXPECT_EQ(o.key_at(40), QStringLiteral("last"));
}

TEST(JsonParse, BadBytesAreFoundWhereverTheyAre)
{
    // Plain ASCII is checked in runs: a bad byte is found at every offset within a run.
    for (int at = 0; at < 24; ++at) {
        for (const char bad : {'\0', '\xff', '\xc3'}) {
            SCOPED_TRACE(at);
            QByteArray text = "{\"k\": \"" + QByteArray(30, 'a') + "\"}";
            text[7 + at] = bad;
            try {
                parse_json(text);
                ADD_FAILURE() << "parsed";
            } catch (const JsonParseError& e) {
                EXPECT_EQ(e.line(), 1);
                EXPECT_EQ(e.column(), 8 + at);
                EXPECT_TRUE(e.message().contains(bad == '\0' ? "NUL" : "invalid UTF-8"))
                    << e.message().toStdString();
            }
        }
    }
    // A valid multi-byte character after a long ASCII run still parses.
    EXPECT_EQ(parse_json("{\"k\": \"" + QByteArray(30, 'a') + "\xc3\xb1\"}").as_object().value("k"),
              JsonValue(QString(30, QLatin1Char('a')) + QStringLiteral("ñ")));
}

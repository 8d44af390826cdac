#include "core/model/json.h"
#include "core/model/json_document.h"

#include <QHash>
#include <QList>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kivo {

JsonParseError::JsonParseError(const QString& message, int line, int column)
    : std::runtime_error(message.toStdString()), line_(line), column_(column)
{
}

namespace {

// Deeper documents are refused: the value tree is destroyed and written recursively.
constexpr int MAX_DEPTH = 1000;

// 1-based line and column (in characters) of a byte offset.
std::pair<int, int> position_of(const QByteArray& text, qsizetype offset)
{
    offset = std::clamp<qsizetype>(offset, 0, text.size());
    int line = 1;
    int column = 1;
    for (qsizetype i = 0; i < offset; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    return {line, column};
}

[[noreturn]] void fail_at(const QByteArray& text, qsizetype offset, const QString& why)
{
    const auto [line, column] = position_of(text, offset);
    throw JsonParseError(
        QStringLiteral("invalid JSON at line %1, column %2: %3").arg(line).arg(column).arg(why),
        line, column);
}

// Offset of the first byte that is not part of well-formed UTF-8 (or is a NUL byte, which
// JSON text never holds and the reader would take for the end), or -1.
qsizetype first_bad_utf8(const QByteArray& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.constData());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        // Eight plain ASCII bytes (no high bit, no NUL) at a time: most of a project file.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
            constexpr std::uint64_t ONES = 0x0101010101010101ULL;
            if ((w & HIGH) != 0 || ((w - ONES) & ~w & HIGH) != 0)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned c = s[i];
        if (c == 0)
            return i;
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        unsigned lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0; // no overlong forms
            if (c == 0xED)
                hi = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F; // nothing above U+10FFFF
        } else {
            return i;
        }
        if (i + len > n)
            return i;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return i;
        for (int k = 2; k < len; ++k)
            if ((s[i + k] & 0xC0) != 0x80)
                return i;
        i += len;
    }
    return -1;
}

// Magnitude class of a JSON number that does not fit a double: true when it is too big
// (becomes an infinity), false when too small (becomes zero).
bool overflows(std::string_view text)
{
    size_t i = text.starts_with('-') ? 1 : 0;
    std::int64_t magnitude = 0; // decimal exponent of the first significant digit, plus one
    bool seen_digit = false;
    bool after_point = false;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        const char c = text[i];
        if (c == '.') {
            after_point = true;
        } else if (!seen_digit && c == '0') {
            if (after_point)
                --magnitude;
        } else if (!seen_digit) {
            seen_digit = true;
            if (!after_point)
                ++magnitude;
        } else if (!after_point) {
            ++magnitude;
        }
    }
    std::int64_t exponent = 0;
    bool negative = false;
    if (i < text.size()) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            negative = text[i++] == '-';
        for (; i < text.size(); ++i)
            exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
    }
    return magnitude + (negative ? -exponent : exponent) > 0;
}

// Converts number text as JSON writes it. RapidJSON's own conversion is not used: it
// misbehaves on a zero with a large negative exponent. Values beyond the double range read
// as infinities or zero (the reader itself refuses exponents above 308).
JsonValue number_value(const char* s, size_t n)
{
    const std::string_view text(s, n);
    const bool minus = text.starts_with('-');
    const std::string_view body = text.substr(minus ? 1 : 0);
    constexpr double INF = std::numeric_limits<double>::infinity();
    if (body.starts_with('N'))
        return JsonValue(std::numeric_limits<double>::quiet_NaN());
    if (body.starts_with('I'))
        return JsonValue(minus ? -INF : INF);
    if (text.find_first_of(".eE") == std::string_view::npos) {
        std::int64_t i = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), i);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size())
            return JsonValue(i);
        // Beyond the 64-bit range an integer can only be kept as a real.
    }
    double d = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec == std::errc::result_out_of_range)
        d = overflows(text) ? INF : 0.0;
    if (minus && r.ec == std::errc::result_out_of_range)
        d = -d;
    return JsonValue(d);
}

// Builds the ordered value tree from the reader's events.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder>
{
public:
    bool Null() { return add(JsonValue()); }
    bool Bool(bool b) { return add(JsonValue(b)); }
    // Numbers arrive as their text (see parse_json); converted here.
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) { return add(number_value(s, n)); }
    bool String(const char* s, rapidjson::SizeType n, bool)
    {
        return add(JsonValue(QString::fromUtf8(s, static_cast<qsizetype>(n))));
    }
    bool StartObject() { return open(JsonValue(JsonObject())); }
    bool Key(const char* s, rapidjson::SizeType n, bool)
    {
        // A file repeats the same few keys many times: one shared string per distinct key.
        const std::string_view text(s, n);
        auto it = keys_.find(text);
        if (it == keys_.end())
            it = keys_.emplace(std::string(text), QString::fromUtf8(s, static_cast<qsizetype>(n)))
                     .first;
        stack_.back().key = it->second;
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(JsonValue(JsonArray())); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    bool too_deep = false;
    JsonValue root;

private:
    struct Frame
    {
        JsonValue value;
        QString key;
        QHash<QString, int> index; // member positions of a large object
    };

    // Objects up to this size are searched directly; larger ones keep an index.
    static constexpr int INDEX_FROM = 16;

    struct KeyHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    bool open(JsonValue container)
    {
        if (static_cast<int>(stack_.size()) >= MAX_DEPTH) {
            too_deep = true;
            return false;
        }
        stack_.push_back({std::move(container), QString(), {}});
        return true;
    }

    bool close()
    {
        JsonValue done = std::move(stack_.back().value);
        stack_.pop_back();
        return add(std::move(done));
    }

    bool add(JsonValue v)
    {
        if (stack_.empty()) {
            root = std::move(v);
            return true;
        }
        Frame& top = stack_.back();
        if (top.value.is_object()) {
            // A repeated key keeps its first position and takes the last value.
            JsonObject& o = top.value.as_object();
            int at = -1;
            if (o.size() < INDEX_FROM) {
                for (int i = 0; i < o.size() && at < 0; ++i)
                    if (o.key_at(i) == top.key)
                        at = i;
            } else {
                if (top.index.isEmpty())
                    for (int i = 0; i < o.size(); ++i)
                        top.index.insert(o.key_at(i), i);
                at = top.index.value(top.key, -1);
            }
            if (at >= 0) {
                o.value_at(at) = std::move(v);
            } else {
                if (!top.index.isEmpty())
                    top.index.insert(top.key, o.size());
                o.append_new(top.key, std::move(v));
            }
        } else
            top.value.as_array().push_back(std::move(v));
        return true;
    }

    std::vector<Frame> stack_;
    std::unordered_map<std::string, QString, KeyHash, std::equal_to<>> keys_;
};

// ---- writing ----

void append_escape(QByteArray& out, unsigned c)
{
    static const char HEX[] = "0123456789abcdef";
    switch (c) {
    case '"':
        out.append("\\\"");
        break;
    case '\\':
        out.append("\\\\");
        break;
    case '\n':
        out.append("\\n");
        break;
    case '\r':
        out.append("\\r");
        break;
    case '\t':
        out.append("\\t");
        break;
    default:
        out.append("\\u00");
        out.append(HEX[c >> 4]);
        out.append(HEX[c & 0xF]);
    }
}

bool needs_escape(unsigned c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

void append_string(QByteArray& out, const QString& s)
{
    // Plain ASCII without escapes (keys, names, most texts) is copied in one pass.
    const qsizetype n = s.size();
    const qsizetype start = out.size();
    out.resize(start + n + 2);
    char* d = out.data() + start;
    *d++ = '"';
    const QChar* src = s.constData();
    qsizetype i = 0;
    while (i < n && src[i].unicode() < 0x80 && !needs_escape(src[i].unicode())) {
        d[i] = static_cast<char>(src[i].unicode());
        ++i;
    }
    if (i == n) {
        d[n] = '"';
        return;
    }
    out.truncate(start);
    out.append('"');
    bool ascii = true;
    for (const QChar c : s)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        qsizetype at = out.size();
        out.resize(at + s.size());
        for (const QChar c : s) {
            const unsigned u = c.unicode();
            if (!needs_escape(u)) {
                out.data()[at++] = static_cast<char>(u);
                continue;
            }
            out.truncate(at);
            append_escape(out, u);
            at = out.size();
            out.resize(at + s.size()); // room for the rest, trimmed below
        }
        out.truncate(at);
        out.append('"');
        return;
    }
    const QByteArray utf8 = s.toUtf8();
    // Runs of bytes that need no escape are copied in one piece.
    const char* run = utf8.constData();
    const char* const end = run + utf8.size();
    for (const char* p = run; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (!needs_escape(c))
            continue;
        out.append(run, p - run);
        run = p + 1;
        append_escape(out, c);
    }
    out.append(run, end - run);
    out.append('"');
}

struct Style
{
    bool pretty = false;
    bool sort_keys = false;
    const char* item_sep = ",";
    const char* key_sep = ":";
};

void write_value(QByteArray& out, const JsonValue& v, const Style& style, int depth);
void write_object(QByteArray& out, const JsonObject& o, const Style& style, int depth);

void newline_indent(QByteArray& out, int depth)
{
    const qsizetype at = out.size();
    out.resize(at + 1 + depth * 2);
    char* d = out.data() + at;
    *d = '\n';
    std::memset(d + 1, ' ', static_cast<size_t>(depth) * 2);
}

void append_int(QByteArray& out, std::int64_t value)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr - buf);
}

void write_value(QByteArray& out, const JsonValue& v, const Style& style, int depth)
{
    switch (v.type()) {
    case JsonValue::Type::Null:
        out.append("null");
        return;
    case JsonValue::Type::Bool:
        out.append(v.as_bool() ? "true" : "false");
        return;
    case JsonValue::Type::Int:
        append_int(out, v.as_int());
        return;
    case JsonValue::Type::Real:
        out.append(format_json_real(v.as_real()));
        return;
    case JsonValue::Type::String:
        append_string(out, v.as_string());
        return;
    case JsonValue::Type::Array: {
        const JsonArray& a = v.as_array();
        if (a.empty()) {
            out.append("[]");
            return;
        }
        out.append('[');
        for (size_t i = 0; i < a.size(); ++i) {
            if (i > 0)
                out.append(style.item_sep);
            if (style.pretty)
                newline_indent(out, depth + 1);
            write_value(out, a[i], style, depth + 1);
        }
        if (style.pretty)
            newline_indent(out, depth);
        out.append(']');
        return;
    }
    case JsonValue::Type::Object:
        write_object(out, v.as_object(), style, depth);
        return;
    }
}

void write_object(QByteArray& out, const JsonObject& o, const Style& style, int depth)
{
    if (o.empty()) {
        out.append("{}");
        return;
    }
    std::vector<int> order;
    if (style.sort_keys) {
        order.resize(static_cast<size_t>(o.size()));
        for (int i = 0; i < o.size(); ++i)
            order[static_cast<size_t>(i)] = i;
        // Keys without surrogates (nearly all) sort in plain UTF-16 order, which then is
        // code point order.
        bool plain = true;
        for (const QString& key : o.keys())
            for (const QChar c : key)
                plain = plain && !c.isSurrogate();
        if (plain)
            std::stable_sort(order.begin(), order.end(),
                             [&o](int a, int b) { return o.key_at(a) < o.key_at(b); });
        else
            std::stable_sort(order.begin(), order.end(), [&o](int a, int b) {
                return code_point_less(o.key_at(a), o.key_at(b));
            });
    }
    out.append('{');
    bool first = true;
    for (int k = 0; k < o.size(); ++k) {
        const int i = style.sort_keys ? order[static_cast<size_t>(k)] : k;
        if (!first)
            out.append(style.item_sep);
        first = false;
        if (style.pretty)
            newline_indent(out, depth + 1);
        append_string(out, o.key_at(i));
        out.append(style.key_sep);
        write_value(out, o.value_at(i), style, depth + 1);
    }
    if (style.pretty)
        newline_indent(out, depth);
    out.append('}');
}

} // namespace

namespace {

// Refuses deeper documents for a handler that has no limit of its own (the document's).
class DepthLimit : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DepthLimit>
{
public:
    explicit DepthLimit(rapidjson::Document& doc) : doc_(doc) {}

    bool Null() { return doc_.Null(); }
    bool Bool(bool b) { return doc_.Bool(b); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool)
    {
        const JsonValue v = number_value(s, n);
        return v.is_int() ? doc_.Int64(v.as_int()) : doc_.Double(v.as_real());
    }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return doc_.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return doc_.Key(s, n, copy); }
    bool StartObject() { return open() && doc_.StartObject(); }
    bool EndObject(rapidjson::SizeType n)
    {
        --depth_;
        return doc_.EndObject(n);
    }
    bool StartArray() { return open() && doc_.StartArray(); }
    bool EndArray(rapidjson::SizeType n)
    {
        --depth_;
        return doc_.EndArray(n);
    }

    bool too_deep = false;

private:
    bool open()
    {
        if (depth_ >= MAX_DEPTH) {
            too_deep = true;
            return false;
        }
        ++depth_;
        return true;
    }

    rapidjson::Document& doc_;
    int depth_ = 0;
};

// The checks before the reader runs: a byte-order mark is dropped (editors on Windows like
// to add one), then the encoding is checked byte by byte, more strictly than the reader would.
void check_text(QByteArray& text)
{
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    const qsizetype bad = first_bad_utf8(text);
    if (bad >= 0) {
        const auto [line, column] = position_of(text, bad);
        throw JsonParseError(
            text[bad] == '\0'
                ? QStringLiteral("invalid JSON at line %1, column %2: NUL character")
                      .arg(line)
                      .arg(column)
                : QStringLiteral("invalid UTF-8 at line %1, column %2").arg(line).arg(column),
            line, column);
    }
}

void check_result(const QByteArray& text, const rapidjson::ParseResult& result, bool too_deep)
{
    if (too_deep)
        fail_at(text, static_cast<qsizetype>(result.Offset()),
                QStringLiteral("nesting deeper than %1 levels").arg(MAX_DEPTH));
    if (result.IsError())
        fail_at(text, static_cast<qsizetype>(result.Offset()),
                QString::fromLatin1(rapidjson::GetParseError_En(result.Code())));
}

constexpr unsigned PARSE_FLAGS =
    rapidjson::kParseNanAndInfFlag | rapidjson::kParseFullPrecisionFlag |
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

} // namespace

JsonValue parse_json(const QByteArray& utf8)
{
    QByteArray text = utf8;
    check_text(text);
    TreeBuilder builder;
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.constData());
    const rapidjson::ParseResult result = reader.Parse<PARSE_FLAGS>(stream, builder);
    check_result(text, result, builder.too_deep);
    return std::move(builder.root);
}

void parse_json_document(QByteArray& utf8, rapidjson::Document& doc)
{
    check_text(utf8);
    // Strings are decoded in place, which moves line breaks: positions of an error are
    // counted in the text as it was.
    const QByteArray original = utf8;
    char* text = utf8.data(); // a copy of its own, written by the reader
    DepthLimit handler(doc);
    rapidjson::ParseResult result;
    auto run = [&](rapidjson::Document&) {
        rapidjson::Reader reader;
        rapidjson::InsituStringStream stream(text);
        result = reader.Parse<PARSE_FLAGS | rapidjson::kParseInsituFlag>(stream, handler);
        return !result.IsError();
    };
    doc.Populate(run);
    check_result(original, result, handler.too_deep);
}

void JsonWriter::open(char bracket)
{
    before_value();
    out_.append(bracket);
    empty_.push_back(true);
}

void JsonWriter::close(char bracket)
{
    const bool empty = empty_.back();
    empty_.pop_back();
    if (pretty_ && !empty)
        newline_indent(out_, static_cast<int>(empty_.size()));
    out_.append(bracket);
}

void JsonWriter::before_value()
{
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (empty_.empty())
        return;
    if (!empty_.back())
        out_.append(',');
    empty_.back() = false;
    if (pretty_)
        newline_indent(out_, static_cast<int>(empty_.size()));
}

void JsonWriter::key(QLatin1StringView key)
{
    before_value();
    out_.append('"');
    out_.append(key.data(), key.size());
    if (pretty_)
        out_.append("\": ", 3);
    else
        out_.append("\":", 2);
    after_key_ = true;
}

void JsonWriter::value(const QString& text)
{
    before_value();
    append_string(out_, text);
}

void JsonWriter::value(bool flag)
{
    before_value();
    out_.append(flag ? "true" : "false");
}

void JsonWriter::value(int number)
{
    before_value();
    append_int(out_, number);
}

void JsonWriter::value(double number)
{
    before_value();
    out_.append(format_json_real(number));
}

void JsonWriter::value(const JsonObject& value)
{
    before_value();
    Style style;
    if (pretty_) {
        style.pretty = true;
        style.key_sep = ": ";
    } else {
        style.sort_keys = true;
    }
    write_object(out_, value, style, pretty_ ? static_cast<int>(empty_.size()) : 0);
}

QByteArray write_json_pretty(const JsonValue& value)
{
    QByteArray out;
    Style style;
    style.pretty = true;
    style.key_sep = ": ";
    write_value(out, value, style, 0);
    return out;
}

QByteArray write_json_compact(const JsonValue& value, bool sort_keys)
{
    QByteArray out;
    Style style;
    style.sort_keys = sort_keys;
    write_value(out, value, style, 0);
    return out;
}

QByteArray write_json_line(const JsonValue& value)
{
    QByteArray out;
    Style style;
    style.item_sep = ", ";
    style.key_sep = ": ";
    write_value(out, value, style, 0);
    return out;
}

bool code_point_less(const QString& a, const QString& b)
{
    // Without surrogates UTF-16 order is code point order; keys and names nearly always are.
    auto has_surrogate = [](const QString& s) {
        for (const QChar c : s)
            if (c.isSurrogate())
                return true;
        return false;
    };
    if (!has_surrogate(a) && !has_surrogate(b))
        return a < b;
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

QByteArray format_json_real(double value)
{
    if (std::isnan(value))
        return QByteArrayLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QByteArrayLiteral("Infinity") : QByteArrayLiteral("-Infinity");

    // Shortest digits that read back to the same double, then laid out like Python's repr:
    // plain notation while the decimal point falls within -4 < point <= 16, else an exponent
    // with a sign and at least two digits.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    QByteArray out;
    if (!sci.empty() && sci[0] == '-') {
        out.append('-');
        sci.erase(0, 1);
    }
    const size_t e_pos = sci.find('e');
    std::string digits = sci.substr(0, e_pos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::stoi(sci.substr(e_pos + 1));
    const int point = exponent + 1; // digits before the decimal point
    const int n = static_cast<int>(digits.size());

    if (point > -4 && point <= 16) {
        if (point <= 0) {
            out.append("0.");
            out.append(QByteArray(-point, '0'));
            out.append(digits.c_str());
        } else if (point >= n) {
            out.append(digits.c_str());
            out.append(QByteArray(point - n, '0'));
            out.append(".0");
        } else {
            out.append(digits.substr(0, static_cast<size_t>(point)).c_str());
            out.append('.');
            out.append(digits.substr(static_cast<size_t>(point)).c_str());
        }
        return out;
    }
    out.append(digits[0]);
    if (n > 1) {
        out.append('.');
        out.append(digits.substr(1).c_str());
    }
    const int e = point - 1;
    out.append(e < 0 ? "e-" : "e+");
    const QByteArray e_digits = QByteArray::number(std::abs(e));
    if (e_digits.size() < 2)
        out.append('0');
    out.append(e_digits);
    return out;
}

} // namespace kivo

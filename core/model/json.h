#pragma once

// Reading and writing JSON text. Parsing keeps member order, accepts NaN/Infinity/-Infinity
// and reads doubles exactly; the writers produce the product's own exact formats.

#include "core/model/json_value.h"

#include <QByteArray>
#include <QLatin1StringView>

#include <stdexcept>
#include <vector>

namespace kivo {

// A parse failure; what() and message() say where (line and column) and why.
class JsonParseError : public std::runtime_error
{
public:
    JsonParseError(const QString& message, int line, int column);
    QString message() const { return QString::fromUtf8(what()); }
    int line() const { return line_; }
    int column() const { return column_; }

private:
    int line_;
    int column_;
};

// Throws JsonParseError for invalid UTF-8 or invalid JSON. A leading byte-order mark is
// skipped; integers stay integers, a number with a fraction or an exponent is a real.
JsonValue parse_json(const QByteArray& utf8);

// The project file layout: 2-space indentation, members in stored order, UTF-8 text,
// "\n" line breaks, no line break after the last brace.
QByteArray write_json_pretty(const JsonValue& value);

// Writes a document piece by piece, straight from the caller's records instead of from a
// value tree. Members of an object are a key() followed by one value. Pretty writes what
// write_json_pretty writes (members in the order given); Canonical what
// write_json_compact(value, true) writes (the caller gives each object's keys in ascending
// order).
class JsonWriter
{
public:
    enum class Layout { Pretty, Canonical };
    JsonWriter(QByteArray& out, Layout layout) : out_(out), pretty_(layout == Layout::Pretty) {}
    bool pretty() const { return pretty_; }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // A key in plain ASCII, written as it is.
    void key(QLatin1StringView key);

    void value(const QString& text);
    void value(bool flag);
    void value(int number);
    void value(double number);
    // Any object (its keys sorted here in the canonical layout).
    void value(const JsonObject& value);
    // A key and its value.
    template <class T> void member(QLatin1StringView name, const T& v)
    {
        key(name);
        value(v);
    }

private:
    void open(char bracket);
    void close(char bracket);
    void before_value();

    QByteArray& out_;
    const bool pretty_;
    std::vector<bool> empty_; // per open container: nothing written in it yet
    bool after_key_ = false;
};

// One line, no blanks between tokens. With sort_keys every object's members are written in
// ascending key order (the embedded project image); without, in stored order.
QByteArray write_json_compact(const JsonValue& value, bool sort_keys = false);

// One line with ", " between items and ": " between key and value, members in stored order
// (the copied Ladder element on the clipboard).
QByteArray write_json_line(const JsonValue& value);

// Ascending Unicode code point order (UTF-16 order differs above U+FFFF): the order of sorted
// keys and of every sorted list of names in generated text.
bool code_point_less(const QString& a, const QString& b);

// A real in the shortest form that reads back to the same double, always with a fraction
// or an exponent (0.0, 1023.0, 12.5, 1e-05, 1e+16, NaN, Infinity, -Infinity).
QByteArray format_json_real(double value);

} // namespace kivo

#pragma once

// Small project builders shared by the generator tests.

#include "core/model/project.h"

#include <QString>
#include <QStringList>

#include <ostream>
#include <string>
#include <string_view>

// Readable failure messages for Qt strings (found by argument-dependent lookup from gtest).
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace kivo::test {

// Test texts are written as UTF-8 literals.
inline QString S(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// A one-line label for a test parameter, used as the last part of its ctest name: characters
// that CMake or ctest treat specially, and control characters, become '_'; characters beyond
// ASCII are written U+XXXX; outer blanks are dropped and an empty text is "empty".
inline std::string param_label(const QString& text)
{
    std::string out;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return "empty";
    for (const QChar c : trimmed) {
        const char16_t u = c.unicode();
        if (u >= 0x80)
            out += QStringLiteral("U+%1")
                       .arg(uint(u), 4, 16, QLatin1Char('0'))
                       .toUpper()
                       .toStdString();
        else if (u < 0x20 || u == 0x7F ||
                 std::string_view("\\[];#$@\"{}").find(char(u)) != std::string_view::npos)
            out += '_';
        else
            out += char(u);
    }
    return out;
}

inline Variable tag(const QString& name, const QString& type, const QString& area,
                    const QString& pin = {})
{
    Variable v;
    v.name = name;
    v.data_type = type;
    v.area = area;
    v.pin = pin;
    return v;
}

inline LadderElement element(const QString& kind, const QString& symbol = {},
                             const QString& parameter = {}, bool negated = false)
{
    LadderElement e;
    e.kind = kind;
    e.symbol = symbol;
    e.parameter = parameter;
    e.negated = negated;
    return e;
}

inline LadderRung rung(const QString& name, std::vector<LadderElement> elements,
                       const QString& comment = {})
{
    LadderRung r;
    r.name = name;
    r.comment = comment;
    r.elements = std::move(elements);
    return r;
}

} // namespace kivo::test

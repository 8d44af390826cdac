#include "core/codegen/generated_text.h"

#include "core/model/instruction_set.h"

#include <QList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kivo::codegen {

namespace {

bool breaks_comment(char32_t u)
{
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
        return true;
    return u == 0x2028 || u == 0x2029;
}

QString strip_underscores(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b) == QLatin1Char('_'))
        ++b;
    while (e > b && s.at(e - 1) == QLatin1Char('_'))
        --e;
    return s.mid(b, e - b);
}

} // namespace

QString word_name(const QString& text)
{
    // The same rule names timer, counter and edge instances in operands.
    return InstructionSet::instance_name(text);
}

QString safe_ident(const QString& text)
{
    const QString s = strip_underscores(word_name(text));
    return s.isEmpty() ? QStringLiteral("IO") : s;
}

QString ascii_name(const QString& text)
{
    // By code point, so a character outside the basic plane becomes one underscore too.
    QString out;
    bool in_run = false;
    const QList<uint> points = text.toUcs4();
    for (const uint u : points) {
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            u == '_') {
            out += QLatin1Char(char(u));
            in_run = false;
        } else if (!in_run) {
            out += QLatin1Char('_');
            in_run = true;
        }
    }
    return strip_underscores(out);
}

QString comment_text(const QString& text)
{
    // A comment in the sketch is for a reader; a megabyte of it only slows the compiler and
    // every view of the sketch.
    const qsizetype MAX_COMMENT = 4096;
    qsizetype keep = std::min(text.size(), MAX_COMMENT);
    if (keep < text.size() && text.at(keep - 1).isHighSurrogate())
        --keep;
    QString out = keep < text.size() ? text.left(keep) + QStringLiteral("…") : text;
    for (QChar& c : out)
        if (breaks_comment(c.unicode()))
            c = QLatin1Char(' ');
    return out;
}

QString guard_comment_line(const QString& line)
{
    int end = static_cast<int>(line.size());
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    if (end > 0 && line.at(end - 1) == QLatin1Char('\\'))
        return line + QStringLiteral(" .");
    return line;
}

QString real_literal(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INFINITY") : QStringLiteral("-INFINITY");
    // Shortest round-trip digits, then the layout Python's repr uses: positional for
    // exponents -4..15, scientific with a signed two-digit exponent otherwise.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const size_t epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    const int exp = std::atoi(sci.c_str() + epos + 1);
    bool negative = false;
    if (!mant.empty() && mant[0] == '-') {
        negative = true;
        mant.erase(0, 1);
    }
    std::string digits;
    for (char ch : mant)
        if (ch != '.')
            digits += ch;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string out;
    if (exp >= -4 && exp < 16) {
        if (exp < 0) {
            out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
        } else if (static_cast<int>(digits.size()) <= exp + 1) {
            out = digits + std::string(static_cast<size_t>(exp + 1) - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, static_cast<size_t>(exp + 1)) + "." +
                  digits.substr(static_cast<size_t>(exp + 1));
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        const int a = std::abs(exp);
        out += exp < 0 ? "e-" : "e+";
        if (a < 10)
            out += '0';
        out += std::to_string(a);
    }
    if (negative)
        out.insert(0, "-");
    return QString::fromStdString(out);
}

} // namespace kivo::codegen

#include "core/tags/operand_tokens.h"

namespace kivo {

const QStringList& OperandTokens::MEMBER_NAMES()
{
    static const QStringList names = {
        QStringLiteral("Q"),  QStringLiteral("DN"), QStringLiteral("TT"),
        QStringLiteral("EN"), QStringLiteral("IN"), QStringLiteral("ET"),
        QStringLiteral("PT"), QStringLiteral("CV"), QStringLiteral("PV")};
    return names;
}

bool OperandTokens::is_word_char(QChar c)
{
    return c == QLatin1Char('_') || c.isLetterOrNumber();
}

bool OperandTokens::is_ascii_letter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

static bool is_ascii_digit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

qsizetype OperandTokens::identifier_length(const QString& text, qsizetype pos)
{
    if (pos >= text.size())
        return 0;
    const QChar first = text.at(pos);
    if (!is_ascii_letter(first) && first != QLatin1Char('_'))
        return 0;
    qsizetype end = pos + 1;
    while (end < text.size() && is_word_char(text.at(end)))
        ++end;
    return end - pos;
}

bool OperandTokens::is_identifier(const QString& text)
{
    return !text.isEmpty() && identifier_length(text, 0) == text.size();
}

bool OperandTokens::is_number(const QString& raw)
{
    const QString text = raw.trimmed();
    qsizetype i = 0;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    const qsizetype digits_start = i;
    while (i < text.size() && is_ascii_digit(text.at(i)))
        ++i;
    if (i == digits_start)
        return false;
    if (i == text.size())
        return true;
    if (text.at(i) != QLatin1Char('.'))
        return false;
    const qsizetype fraction_start = ++i;
    while (i < text.size() && is_ascii_digit(text.at(i)))
        ++i;
    return i > fraction_start && i == text.size();
}

QString OperandTokens::underscore_runs(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool in_run = false;
    for (const QChar c : text) {
        if (is_word_char(c)) {
            out.append(c);
            in_run = false;
        } else if (!in_run) {
            out.append(QLatin1Char('_'));
            in_run = true;
        }
    }
    return out;
}

QString OperandTokens::without_line_comment(const QString& line)
{
    const qsizetype comment = line.indexOf(QLatin1String("//"));
    return comment >= 0 ? line.left(comment) : line;
}

QString OperandTokens::assigned_identifier(const QString& line)
{
    qsizetype i = 0;
    while (i < line.size() && line.at(i).isSpace())
        ++i;
    const qsizetype len = identifier_length(line, i);
    if (len == 0)
        return {};
    qsizetype j = i + len;
    while (j < line.size() && line.at(j).isSpace())
        ++j;
    if (QStringView(line).mid(j).startsWith(QLatin1String(":=")))
        return line.mid(i, len);
    return {};
}

QString OperandTokens::token_base(const QString& token)
{
    QString base = token.startsWith(QLatin1Char('@')) ? token.mid(1) : token;
    const qsizetype point = base.indexOf(QLatin1Char('.'));
    if (point >= 0)
        base.truncate(point);
    return base;
}

QString OperandTokens::network_name(const QString& name, int n)
{
    return name.isEmpty() ? QStringLiteral("Network %1").arg(n) : name;
}

// Length of an absolute address at `pos`, 0 when none starts there.
static qsizetype address_length(const QString& text, qsizetype pos)
{
    if (text.at(pos) != QLatin1Char('%'))
        return 0;
    qsizetype i = pos + 1;
    while (i < text.size() && OperandTokens::is_ascii_letter(text.at(i)))
        ++i;
    if (i == pos + 1)
        return 0;
    const qsizetype tail = i;
    while (i < text.size() && (is_ascii_digit(text.at(i)) || text.at(i) == QLatin1Char('.')))
        ++i;
    return i == tail ? 0 : i - pos;
}

// Length of a symbol token at `pos`, 0 when none starts there.
static qsizetype symbol_length(const QString& text, qsizetype pos)
{
    qsizetype start = pos;
    if (text.at(start) == QLatin1Char('@'))
        ++start;
    const qsizetype ident = OperandTokens::identifier_length(text, start);
    if (ident == 0)
        return 0;
    qsizetype end = start + ident;
    if (end < text.size() && text.at(end) == QLatin1Char('.')) {
        for (const QString& member : OperandTokens::MEMBER_NAMES()) {
            if (QStringView(text).mid(end + 1).startsWith(member)) {
                end += 1 + member.size();
                break;
            }
        }
    }
    return end - pos;
}

static bool is_alnum_or_underscore(QChar c)
{
    return is_ascii_digit(c) || OperandTokens::is_ascii_letter(c) || c == QLatin1Char('_');
}

// Length of an IEC literal that operands may hold and that names nothing: a based number
// (16#0A, 2#1010), digits with separators (1_500), a real with an exponent (1.5e3), a time
// or typed literal (T#1s500ms, TIME#2m, INT#-5, DINT#16#FF); 0 when none starts at `pos`.
static qsizetype iec_literal_length(const QString& text, qsizetype pos)
{
    const qsizetype n = text.size();
    if (pos > 0 &&
        (OperandTokens::is_word_char(text.at(pos - 1)) || text.at(pos - 1) == QLatin1Char('#')))
        return 0;
    qsizetype i = pos;
    auto digits = [&](bool letters) {
        const qsizetype from = i;
        while (i < n && (letters ? is_alnum_or_underscore(text.at(i))
                                 : is_ascii_digit(text.at(i)) || text.at(i) == QLatin1Char('_')))
            ++i;
        return i > from;
    };
    auto value_after_hash = [&] {
        ++i; // '#'
        if (i < n && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
            ++i;
        const qsizetype from = i;
        while (i < n && (is_alnum_or_underscore(text.at(i)) || text.at(i) == QLatin1Char('.')))
            ++i;
        if (i < n && text.at(i) == QLatin1Char('#')) {
            ++i;
            digits(true);
        }
        return i > from ? i - pos : 0;
    };
    if (is_ascii_digit(text.at(i))) {
        digits(false);
        const bool separated = QStringView(text).mid(pos, i - pos).contains(QLatin1Char('_'));
        if (i < n && text.at(i) == QLatin1Char('#'))
            return value_after_hash();
        bool real = false;
        if (i + 1 < n && text.at(i) == QLatin1Char('.') && is_ascii_digit(text.at(i + 1))) {
            ++i;
            digits(false);
        }
        if (i + 1 < n && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
            qsizetype j = i + 1;
            if (j < n && (text.at(j) == QLatin1Char('-') || text.at(j) == QLatin1Char('+')))
                ++j;
            if (j < n && is_ascii_digit(text.at(j))) {
                i = j;
                digits(false);
                real = true;
            }
        }
        if ((separated || real) && (i == n || !OperandTokens::is_word_char(text.at(i))))
            return i - pos;
        return 0;
    }
    const qsizetype ident = OperandTokens::identifier_length(text, pos);
    if (ident > 0 && pos + ident < n && text.at(pos + ident) == QLatin1Char('#')) {
        i = pos + ident;
        return value_after_hash();
    }
    return 0;
}

QStringList OperandTokens::tokens(const QString& text)
{
    QStringList out;
    qsizetype pos = 0;
    while (pos < text.size()) {
        if (const qsizetype literal = iec_literal_length(text, pos); literal > 0) {
            pos += literal;
            continue;
        }
        qsizetype len = address_length(text, pos);
        if (len == 0)
            len = symbol_length(text, pos);
        if (len == 0) {
            // No token starts here; the next one may start at the next character
            // (so "12abc" still yields "abc").
            ++pos;
            continue;
        }
        out.append(text.mid(pos, len));
        pos += len;
    }
    return out;
}

QString OperandTokens::cpp_code_only(const QString& text)
{
    QString out = text;
    const qsizetype n = text.size();
    auto blank = [&out](qsizetype i) {
        if (out.at(i) != QLatin1Char('\n'))
            out[i] = QLatin1Char(' ');
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < n ? text.at(i + 1) : QChar();
        if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            // A backslash at the end of the line continues the comment on the next one.
            while (i < n &&
                   !(text.at(i) == QLatin1Char('\n') && text.at(i - 1) != QLatin1Char('\\')))
                blank(i++);
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            blank(i++);
            blank(i++);
            while (i < n && !(text.at(i) == QLatin1Char('*') && i + 1 < n &&
                              text.at(i + 1) == QLatin1Char('/')))
                blank(i++);
            if (i < n) {
                blank(i++);
                blank(i++);
            }
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // A literal ends at its closing quote or, unterminated, at the end of the line.
            ++i;
            while (i < n && text.at(i) != c && text.at(i) != QLatin1Char('\n')) {
                if (text.at(i) == QLatin1Char('\\') && i + 1 < n &&
                    text.at(i + 1) != QLatin1Char('\n'))
                    blank(i++);
                blank(i++);
            }
            if (i < n && text.at(i) == c)
                ++i;
        } else {
            ++i;
        }
    }
    return out;
}

} // namespace kivo

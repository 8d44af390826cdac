// What the editor and the tag scan read from Structured Text: the kinds of the spans of a
// line, and the code with everything blanked that names no tag.

#include "core/codegen/st_lexer.h"

#include <QRegularExpression>
#include <QSet>

namespace kivo {

using namespace st_detail;

namespace {

bool is_function_word(const QString& up)
{
    static const QStringList words = {
        QStringLiteral("ABS"),  QStringLiteral("SQRT"),  QStringLiteral("MIN"),
        QStringLiteral("MAX"),  QStringLiteral("LIMIT"), QStringLiteral("SEL"),
        QStringLiteral("MUX"),  QStringLiteral("TRUNC"), QStringLiteral("LN"),
        QStringLiteral("LOG"),  QStringLiteral("EXP"),   QStringLiteral("SIN"),
        QStringLiteral("COS"),  QStringLiteral("TAN"),   QStringLiteral("ASIN"),
        QStringLiteral("ACOS"), QStringLiteral("ATAN")};
    if (words.contains(up) || fb_kinds().contains(up) || c_types().contains(up))
        return true;
    static const QRegularExpression conversion(QStringLiteral("^([A-Z]+)_TO_([A-Z]+)$"));
    const auto m = conversion.match(up);
    return m.hasMatch() && c_types().contains(m.captured(1)) && c_types().contains(m.captured(2));
}

bool is_keyword_word(const QString& up)
{
    static const QStringList words = {
        QStringLiteral("IF"),      QStringLiteral("THEN"),     QStringLiteral("ELSIF"),
        QStringLiteral("ELSE"),    QStringLiteral("END_IF"),   QStringLiteral("CASE"),
        QStringLiteral("OF"),      QStringLiteral("END_CASE"), QStringLiteral("FOR"),
        QStringLiteral("TO"),      QStringLiteral("BY"),       QStringLiteral("DO"),
        QStringLiteral("END_FOR"), QStringLiteral("WHILE"),    QStringLiteral("END_WHILE"),
        QStringLiteral("REPEAT"),  QStringLiteral("UNTIL"),    QStringLiteral("END_REPEAT"),
        QStringLiteral("EXIT"),    QStringLiteral("RETURN"),   QStringLiteral("AND"),
        QStringLiteral("OR"),      QStringLiteral("XOR"),      QStringLiteral("NOT"),
        QStringLiteral("MOD"),     QStringLiteral("VAR"),      QStringLiteral("END_VAR"),
        QStringLiteral("VAR_TEMP")};
    return words.contains(up);
}

} // namespace

QSet<QString> st_span_names(const StSymbols& symbols)
{
    QSet<QString> names;
    names.reserve(symbols.tags.size() + symbols.instances.size());
    for (auto it = symbols.tags.begin(); it != symbols.tags.end(); ++it)
        names.insert(it.key().toLower());
    for (auto it = symbols.instances.begin(); it != symbols.instances.end(); ++it)
        names.insert(it.key().toLower());
    return names;
}

int st_line_spans(const QString& line, int depth, const StSymbols& symbols,
                  std::vector<StSpan>& spans)
{
    return st_line_spans(line, depth, st_span_names(symbols), spans);
}

int st_line_spans(const QString& line, int depth, const QSet<QString>& names,
                  std::vector<StSpan>& spans)
{
    const qsizetype n = line.size();
    const auto add = [&](qsizetype from, qsizetype to, StSpanKind kind) {
        if (to > from)
            spans.push_back({static_cast<int>(from), static_cast<int>(to - from), kind});
    };
    const auto at = [&](qsizetype k, char c) { return k < n && line.at(k) == QLatin1Char(c); };
    // Runs to the end of an open comment; returns where the text goes on.
    const auto comment = [&](qsizetype from) {
        qsizetype k = from;
        while (k < n && depth > 0) {
            if (at(k, '(') && at(k + 1, '*')) {
                ++depth;
                k += 2;
            } else if (at(k, '*') && at(k + 1, ')')) {
                --depth;
                k += 2;
            } else {
                ++k;
            }
        }
        add(from, k, StSpanKind::Comment);
        return k;
    };
    qsizetype i = depth > 0 ? comment(0) : 0;
    bool after_dot = false;
    while (i < n) {
        const QChar c = line.at(i);
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (at(i, '(') && at(i + 1, '*')) {
            const qsizetype open = i;
            depth = 1;
            i = comment(i + 2);
            // The opening itself belongs to the comment.
            if (!spans.empty() && spans.back().kind == StSpanKind::Comment &&
                spans.back().start == static_cast<int>(open) + 2) {
                spans.back().start -= 2;
                spans.back().length += 2;
            } else {
                add(open, open + 2, StSpanKind::Comment);
            }
            after_dot = false;
            continue;
        }
        if (at(i, '/') && at(i + 1, '/')) {
            add(i, n, StSpanKind::Comment);
            break;
        }
        if (is_ident_start(c)) {
            qsizetype j = i;
            while (j < n && is_ident_char(line.at(j)))
                ++j;
            const QString word = line.mid(i, j - i);
            const QString up = word.toUpper();
            if (up == QLatin1String("CXX") && at(j, ':') && line.left(i).trimmed().isEmpty()) {
                add(i, n, StSpanKind::Cxx);
                break;
            }
            if (at(j, '#')) {
                ++j;
                while (j < n && (line.at(j).isLetterOrNumber() || at(j, '_') || at(j, '.') ||
                                 at(j, '#') || ((at(j, '-') || at(j, '+')) && at(j - 1, '#'))))
                    ++j;
                add(i, j, StSpanKind::Literal);
            } else if (after_dot) {
                add(i, j, StSpanKind::Member);
            } else if (up == QLatin1String("TRUE") || up == QLatin1String("FALSE")) {
                add(i, j, StSpanKind::Literal);
            } else if (is_keyword_word(up)) {
                add(i, j, StSpanKind::Keyword);
            } else if (is_function_word(up)) {
                add(i, j, StSpanKind::Function);
            } else if (names.contains(word.toLower())) {
                add(i, j, StSpanKind::Tag);
            }
            after_dot = false;
            i = j;
            continue;
        }
        if (c.isDigit()) {
            qsizetype j = i;
            while (j < n && (line.at(j).isLetterOrNumber() || at(j, '_') || at(j, '#') ||
                             (at(j, '.') && !at(j + 1, '.') && !at(j - 1, '.')) ||
                             ((at(j, '-') || at(j, '+')) && (at(j - 1, 'E') || at(j - 1, 'e')))))
                ++j;
            add(i, j, StSpanKind::Literal);
            after_dot = false;
            i = j;
            continue;
        }
        after_dot = c == QLatin1Char('.') && !at(i + 1, '.') && !(i > 0 && at(i - 1, '.'));
        ++i;
    }
    return depth;
}

QString st_tag_scan_text(const QString& code)
{
    Lexed lexer;
    try {
        lexer = lex(code);
    } catch (const Failure&) {
        return code;
    }
    QString out = code;
    const auto blank = [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to && k < out.size(); ++k)
            if (out.at(k) != QLatin1Char('\n') && out.at(k) != QLatin1Char('\r'))
                out[k] = QLatin1Char(' ');
    };
    for (const Comment& c : lexer.comments)
        blank(c.offset, c.end);
    const std::vector<Token>& t = lexer.tokens;
    const auto is = [&](size_t k, Tok kind, const char* text) {
        return k < t.size() && t[k].kind == kind &&
               t[k].text.compare(QLatin1String(text), Qt::CaseInsensitive) == 0;
    };
    const auto section = [&](size_t k) {
        return is(k, Tok::Ident, "VAR") || is(k, Tok::Ident, "VAR_TEMP");
    };
    // The block's own variables (VAR x : INT;) are no tags: their uses are blanked too.
    QSet<QString> locals;
    for (size_t k = 0; k < t.size(); ++k) {
        if (!section(k))
            continue;
        size_t j = k + 1;
        QStringList names;
        for (; j < t.size() && !is(j, Tok::Ident, "END_VAR") && t[j].kind != Tok::End; ++j) {
            if (t[j].kind == Tok::Ident && (is(j + 1, Tok::Op, ",") || is(j + 1, Tok::Op, ":")))
                names << t[j].text.toLower();
            if (is(j, Tok::Op, ":") && j + 1 < t.size()) {
                if (c_types().contains(t[j + 1].text.toUpper()))
                    for (const QString& n : names)
                        locals.insert(n);
                names.clear();
            }
        }
        k = j;
    }
    int depth = 0;
    for (size_t k = 0; k < t.size(); ++k) {
        const Token& tok = t[k];
        if (tok.kind == Tok::Ident && locals.contains(tok.text.toLower()) &&
            !(k > 0 && is(k - 1, Tok::Op, "."))) {
            blank(tok.offset, tok.end_offset);
            continue;
        }
        if (section(k)) {
            size_t e = k;
            while (e < t.size() && !is(e, Tok::Ident, "END_VAR") && t[e].kind != Tok::End)
                ++e;
            const qsizetype to = e < t.size() ? t[e].end_offset : code.size();
            blank(tok.offset, to);
            k = e;
            continue;
        }
        if (tok.kind == Tok::Op && tok.text == QLatin1String("("))
            ++depth;
        else if (tok.kind == Tok::Op && tok.text == QLatin1String(")"))
            depth = std::max(0, depth - 1);
        else if (tok.kind == Tok::Number)
            blank(tok.offset, tok.end_offset); // "1.5E2" would read as a tag E2
        else if (tok.kind == Tok::Ident && depth > 0 &&
                 (is(k + 1, Tok::Op, ":=") || is(k + 1, Tok::Op, "=>")))
            blank(tok.offset, t[k + 1].end_offset);
    }
    return out;
}

} // namespace kivo

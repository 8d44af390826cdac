#include "core/codegen/st_lexer.h"

#include "core/codegen/generated_text.h"

#include <QRegularExpression>

#include <cmath>

namespace kivo::st_detail {

namespace {

// ---------------------------------------------------------------------------------------
// Tokenizer

class Lexer
{
public:
    explicit Lexer(const QString& code) : s(code) {}

    std::vector<Token> tokens;
    std::vector<Comment> comments;

    void run()
    {
        while (true) {
            skip_blanks_and_comments();
            if (i >= s.size())
                break;
            const int col = column();
            const qsizetype start = i;
            const QChar c = s.at(i);
            if (is_ident_start(c)) {
                qsizetype j = i;
                while (j < s.size() && is_ident_char(s.at(j)))
                    ++j;
                const QString word = s.mid(i, j - i);
                const QString up = word.toUpper();
                if (up == QLatin1String("CXX") && j < s.size() && s.at(j) == QLatin1Char(':') &&
                    at_line_start(i)) {
                    qsizetype end = j + 1;
                    while (end < s.size() && s.at(end) != QLatin1Char('\n') &&
                           s.at(end) != QLatin1Char('\r'))
                        ++end;
                    i = end;
                    push(Tok::Cxx, s.mid(j + 1, end - j - 1).trimmed(), col, start);
                    continue;
                }
                if (j < s.size() && s.at(j) == QLatin1Char('#')) {
                    i = j + 1;
                    typed_literal(up, col, start);
                    continue;
                }
                i = j;
                push(Tok::Ident, word, col, start);
                continue;
            }
            if (c.isDigit()) {
                number(QString(), col, start);
                continue;
            }
            static const char* const ops[] = {":=", "=>", "<=", ">=", "<>", "**", "..", "+",
                                              "-",  "*",  "/",  "<",  ">",  "=",  "(",  ")",
                                              "[",  "]",  ",",  ";",  ":",  ".",  "&"};
            bool matched = false;
            for (const char* op : ops) {
                const QLatin1String o(op);
                if (QStringView(s).mid(i).startsWith(o)) {
                    i += o.size();
                    push(Tok::Op, QString(o), col, start);
                    matched = true;
                    break;
                }
            }
            if (!matched)
                fail(line, col, QStringLiteral("carácter inesperado «%1»").arg(c));
        }
        Token end;
        end.kind = Tok::End;
        end.line = line;
        end.column = column();
        end.offset = s.size();
        tokens.push_back(end);
    }

private:
    const QString& s;
    qsizetype i = 0;
    int line = 1;
    qsizetype line_start = 0;

    int column() const { return static_cast<int>(i - line_start) + 1; }

    bool at_line_start(qsizetype at) const
    {
        for (qsizetype k = line_start; k < at; ++k)
            if (!s.at(k).isSpace())
                return false;
        return true;
    }

    void push(Tok kind, const QString& text, int col, qsizetype offset, const QString& type = {})
    {
        Token t;
        t.kind = kind;
        t.text = text;
        t.type = type;
        t.line = line;
        t.column = col;
        t.offset = offset;
        t.end_column = column();
        t.end_offset = i;
        tokens.push_back(t);
    }

    void newline_at(qsizetype k)
    {
        // CR LF counts once; a lone CR is a line break too.
        if (s.at(k) == QLatin1Char('\r') && k + 1 < s.size() && s.at(k + 1) == QLatin1Char('\n'))
            return;
        ++line;
        line_start = k + 1;
    }

    void advance()
    {
        if (s.at(i) == QLatin1Char('\n') || s.at(i) == QLatin1Char('\r'))
            newline_at(i);
        ++i;
    }

    void skip_blanks_and_comments()
    {
        while (i < s.size()) {
            const QChar c = s.at(i);
            if (c.isSpace()) {
                advance();
            } else if (c == QLatin1Char('/') && i + 1 < s.size() &&
                       s.at(i + 1) == QLatin1Char('/')) {
                const qsizetype start = i;
                while (i < s.size() && s.at(i) != QLatin1Char('\n') && s.at(i) != QLatin1Char('\r'))
                    ++i;
                comments.push_back({start, {s.mid(start + 2, i - start - 2).trimmed()}, i});
            } else if (c == QLatin1Char('(') && i + 1 < s.size() &&
                       s.at(i + 1) == QLatin1Char('*')) {
                const qsizetype start = i;
                const int open_line = line;
                const int open_col = column();
                int depth = 0;
                while (true) {
                    if (i >= s.size())
                        fail(open_line, open_col,
                             QStringLiteral("comentario (* sin cerrar; se esperaba *)"));
                    if (s.at(i) == QLatin1Char('(') && i + 1 < s.size() &&
                        s.at(i + 1) == QLatin1Char('*')) {
                        ++depth;
                        i += 2;
                    } else if (s.at(i) == QLatin1Char('*') && i + 1 < s.size() &&
                               s.at(i + 1) == QLatin1Char(')')) {
                        i += 2;
                        if (--depth == 0)
                            break;
                    } else {
                        advance();
                    }
                }
                const QString inner = s.mid(start + 2, i - start - 4);
                QStringList lines;
                for (const QString& l :
                     inner.split(QRegularExpression(QStringLiteral("\r\n|\r|\n"))))
                    if (!l.trimmed().isEmpty())
                        lines << l.trimmed();
                comments.push_back({start, lines, i});
            } else {
                break;
            }
        }
    }

    // Digits of `base` with "_" separators; at least one digit.
    QString digits(int base, int col)
    {
        QString out;
        bool last_sep = true;
        while (i < s.size()) {
            const QChar c = s.at(i);
            if (c == QLatin1Char('_') && !last_sep) {
                last_sep = true;
                ++i;
                continue;
            }
            if (digit_value(c) >= base)
                break;
            out += c;
            last_sep = false;
            ++i;
        }
        if (out.isEmpty())
            fail(line, col, QStringLiteral("número mal formado; se esperaba una cifra"));
        return out;
    }

    // An integer, based integer or real at i. `type` is the IEC type of a typed literal.
    void number(const QString& type, int col, qsizetype start, bool negative = false)
    {
        const QString sign = negative ? QStringLiteral("-") : QString();
        const QString first = digits(10, col);
        if (i < s.size() && s.at(i) == QLatin1Char('#')) {
            const int base = first.toInt();
            if (base != 2 && base != 8 && base != 16)
                fail(line, col,
                     QStringLiteral("base %1 no admitida; se esperaba 2#, 8# o 16#").arg(first));
            ++i;
            bool ok = false;
            const quint64 v = digits(base, col).toULongLong(&ok, base);
            if (!ok || v > 0xFFFFFFFFULL)
                fail(line, col, QStringLiteral("número fuera de rango (32 bits)"));
            finish_integer(sign + QString::number(v), v, type, col, start);
            return;
        }
        const bool fraction =
            i + 1 < s.size() && s.at(i) == QLatin1Char('.') && s.at(i + 1).isDigit();
        const bool exponent = i + 1 < s.size() && s.at(i).toUpper() == QLatin1Char('E') &&
                              (s.at(i + 1).isDigit() || s.at(i + 1) == QLatin1Char('+') ||
                               s.at(i + 1) == QLatin1Char('-'));
        if (fraction || exponent) {
            QString text = first;
            if (fraction) {
                ++i;
                text += QLatin1Char('.') + digits(10, col);
            }
            if (i < s.size() && s.at(i).toUpper() == QLatin1Char('E')) {
                ++i;
                QString e = QStringLiteral("e");
                if (i < s.size() && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
                    e += s.at(i++);
                text += e + digits(10, col);
            }
            if (!type.isEmpty() && !is_real_type(type))
                fail(line, col, QStringLiteral("%1# necesita un número entero").arg(type));
            push(Tok::Number, codegen::real_literal((sign + text).toDouble()), col, start,
                 type.isEmpty() ? QStringLiteral("REAL") : type);
            return;
        }
        bool ok = false;
        const quint64 v = first.toULongLong(&ok);
        if (!ok || v > 0xFFFFFFFFULL)
            fail(line, col, QStringLiteral("número fuera de rango (32 bits)"));
        finish_integer(sign + QString::number(v), v, type, col, start);
    }

    void finish_integer(const QString& text, quint64 v, const QString& type, int col,
                        qsizetype start)
    {
        QString literal = text;
        if (v > 0x7FFFFFFFULL)
            literal += QStringLiteral("UL");
        else if (v > 0x7FFFULL)
            literal += QLatin1Char('L'); // int is 16 bits on AVR
        if (type.isEmpty()) {
            push(Tok::Number, literal, col, start);
        } else if (type == QLatin1String("BOOL")) {
            if (v > 1)
                fail(line, col, QStringLiteral("BOOL# admite 0 o 1"));
            push(Tok::Number, v ? QStringLiteral("true") : QStringLiteral("false"), col, start,
                 type);
        } else if (is_real_type(type)) {
            push(Tok::Number, codegen::real_literal(text.toDouble()), col, start, type);
        } else {
            push(Tok::Number, QStringLiteral("((%1)%2)").arg(c_types().value(type), literal), col,
                 start, type);
        }
    }

    void typed_literal(const QString& prefix, int col, qsizetype start)
    {
        if (prefix == QLatin1String("T") || prefix == QLatin1String("TIME")) {
            duration(col, start);
            return;
        }
        if (!c_types().contains(prefix) || prefix == QLatin1String("TIME"))
            fail(line, col,
                 QStringLiteral("literal %1# desconocido; se esperaba T#, TIME# o un "
                                "tipo como INT#")
                     .arg(prefix));
        if (prefix == QLatin1String("BOOL") && i < s.size() && is_ident_start(s.at(i))) {
            qsizetype j = i;
            while (j < s.size() && is_ident_char(s.at(j)))
                ++j;
            const QString w = s.mid(i, j - i).toUpper();
            if (w != QLatin1String("TRUE") && w != QLatin1String("FALSE"))
                fail(line, col, QStringLiteral("se esperaba BOOL#TRUE o BOOL#FALSE"));
            i = j;
            push(Tok::Number, w.toLower(), col, start, prefix);
            return;
        }
        bool negative = false;
        if (i < s.size() && (s.at(i) == QLatin1Char('-') || s.at(i) == QLatin1Char('+'))) {
            negative = s.at(i) == QLatin1Char('-');
            ++i;
        }
        if (i >= s.size() || !s.at(i).isDigit())
            fail(line, col, QStringLiteral("se esperaba un número tras %1#").arg(prefix));
        number(prefix, col, start, negative);
    }

    // T#1d2h3m4s5ms, fractions allowed on each part ("T#1.5s"); the value in milliseconds.
    void duration(int col, qsizetype start)
    {
        const auto bad = [&] {
            fail(line, col,
                 QStringLiteral("duración mal formada; se esperaba por ejemplo T#1s500ms"));
        };
        bool negative = false;
        if (i < s.size() && s.at(i) == QLatin1Char('-')) {
            negative = true;
            ++i;
        }
        double ms = 0;
        int parts = 0;
        while (i < s.size() && s.at(i).isDigit()) {
            QString n = digits(10, col);
            if (i + 1 < s.size() && s.at(i) == QLatin1Char('.') && s.at(i + 1).isDigit()) {
                ++i;
                n += QLatin1Char('.') + digits(10, col);
            }
            qsizetype j = i;
            while (j < s.size() && s.at(j).isLetter())
                ++j;
            const QString unit = s.mid(i, j - i).toLower();
            double scale = 0;
            if (unit == QLatin1String("ms"))
                scale = 1;
            else if (unit == QLatin1String("s"))
                scale = 1000;
            else if (unit == QLatin1String("m"))
                scale = 60000;
            else if (unit == QLatin1String("h"))
                scale = 3600000;
            else if (unit == QLatin1String("d"))
                scale = 86400000;
            else
                bad();
            i = j;
            ms += n.toDouble() * scale;
            ++parts;
            if (i < s.size() && s.at(i) == QLatin1Char('_'))
                ++i;
        }
        if (parts == 0)
            bad();
        if (negative || ms > 4294967295.0)
            fail(line, col, QStringLiteral("duración fuera de rango (0 a 49d17h2m47s295ms)"));
        push(Tok::Number,
             QString::number(static_cast<quint64>(std::llround(ms))) + QStringLiteral("UL"), col,
             start, QStringLiteral("TIME"));
    }
};

} // namespace

Lexed lex(const QString& code)
{
    Lexer lexer(code);
    lexer.run();
    return {std::move(lexer.tokens), std::move(lexer.comments)};
}

std::vector<std::pair<QString, QString>> declared_in(const std::vector<Token>& t,
                                                     Declarations which)
{
    std::vector<std::pair<QString, QString>> out;
    const auto word = [&](size_t i, const char* w) {
        return i < t.size() && t[i].kind == Tok::Ident &&
               t[i].text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
    };
    const auto op = [&](size_t i, const char* o) {
        return i < t.size() && t[i].kind == Tok::Op && t[i].text == QLatin1String(o);
    };
    for (size_t i = 0; i < t.size(); ++i) {
        if (!word(i, "VAR"))
            continue;
        size_t j = i + 1;
        // A variable may be called retain too.
        const bool retain = word(j, "RETAIN") && !op(j + 1, ":") && !op(j + 1, ",");
        if (retain)
            ++j;
        while (j < t.size() && !word(j, "END_VAR")) {
            QStringList names;
            while (j < t.size() && t[j].kind == Tok::Ident) {
                names << t[j].text;
                if (!op(j + 1, ","))
                    break;
                j += 2;
            }
            if (!op(j + 1, ":") || j + 2 >= t.size())
                break;
            const QString kind = t[j + 2].text.toUpper();
            const bool wanted =
                which == Declarations::Instances
                    ? fb_kinds().contains(kind)
                    : retain && (fb_kinds().contains(kind) || c_types().contains(kind));
            if (wanted)
                for (const QString& n : names)
                    out.emplace_back(n, kind);
            j += 3;
            // A variable's initial value runs up to its ";".
            while (j < t.size() && !op(j, ";") && !word(j, "END_VAR"))
                ++j;
            if (op(j, ";"))
                ++j;
        }
        i = j;
    }
    return out;
}

} // namespace kivo::st_detail

#include "core/codegen/st_parser.h"

#include "core/codegen/generated_text.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <cmath>
#include <optional>

namespace kivo {

namespace {

enum class Tok { End, Ident, Number, Op, Cxx };

struct Token
{
    Tok kind = Tok::End;
    QString text; // Ident: as written; Number: its C++ form; Op: the operator; Cxx: the C++
    QString type; // Number: its IEC type ("" for an untyped integer)
    int line = 1;
    int column = 1;
    int end_column = 1; // just after the token, on its line
    qsizetype offset = 0;
    qsizetype end_offset = 0;
};

struct Comment
{
    qsizetype offset = 0;
    QStringList lines;
    qsizetype end = 0; // just after the comment
};

struct Failure
{
    StParseError error;
};

[[noreturn]] void fail(int line, int column, const QString& message)
{
    throw Failure{{line, column, message}};
}

bool is_ident_start(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('_');
}

bool is_ident_char(QChar c)
{
    return is_ident_start(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

int digit_value(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    const QChar l = c.toLower();
    if (l >= QLatin1Char('a') && l <= QLatin1Char('f'))
        return l.unicode() - 'a' + 10;
    return 99;
}

// C++ types of the IEC elementary types a block can name.
const QHash<QString, QString>& c_types()
{
    static const QHash<QString, QString> types = {
        {QStringLiteral("BOOL"), QStringLiteral("bool")},
        {QStringLiteral("BYTE"), QStringLiteral("uint8_t")},
        {QStringLiteral("WORD"), QStringLiteral("uint16_t")},
        {QStringLiteral("DWORD"), QStringLiteral("uint32_t")},
        {QStringLiteral("SINT"), QStringLiteral("int8_t")},
        {QStringLiteral("USINT"), QStringLiteral("uint8_t")},
        {QStringLiteral("INT"), QStringLiteral("int16_t")},
        {QStringLiteral("UINT"), QStringLiteral("uint16_t")},
        {QStringLiteral("DINT"), QStringLiteral("int32_t")},
        {QStringLiteral("UDINT"), QStringLiteral("uint32_t")},
        {QStringLiteral("REAL"), QStringLiteral("float")},
        {QStringLiteral("LREAL"), QStringLiteral("double")},
        {QStringLiteral("TIME"), QStringLiteral("uint32_t")},
    };
    return types;
}

bool is_real_type(const QString& t)
{
    return t == QLatin1String("REAL") || t == QLatin1String("LREAL");
}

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

// ---------------------------------------------------------------------------------------
// Parser and C++ writer

struct Ex
{
    QString code;
    QString type; // IEC type, "" when unknown, "ANY_INT" for an untyped integer literal
    bool atomic = true;
};

QString operand(const Ex& e)
{
    return e.atomic ? e.code : QLatin1Char('(') + e.code + QLatin1Char(')');
}

bool is_bool(const Ex& e)
{
    return e.type == QLatin1String("BOOL");
}
bool is_real(const Ex& e)
{
    return is_real_type(e.type);
}
bool is_integer(const Ex& e)
{
    return !e.type.isEmpty() && !is_bool(e) && !is_real(e);
}

int int_rank(const QString& t)
{
    static const QStringList order = {
        QStringLiteral("ANY_INT"), QStringLiteral("SINT"), QStringLiteral("USINT"),
        QStringLiteral("BYTE"),    QStringLiteral("INT"),  QStringLiteral("UINT"),
        QStringLiteral("WORD"),    QStringLiteral("DINT"), QStringLiteral("UDINT"),
        QStringLiteral("DWORD"),   QStringLiteral("TIME")};
    return static_cast<int>(order.indexOf(t));
}

// The type of an arithmetic result: real wins, then the wider integer.
QString arithmetic_type(const Ex& a, const Ex& b)
{
    if (is_real(a) || is_real(b))
        return is_real(a) && is_real(b) && a.type != b.type ? QStringLiteral("LREAL")
               : is_real(a)                                 ? a.type
                                                            : b.type;
    if (a.type.isEmpty() || b.type.isEmpty())
        return {};
    return int_rank(a.type) >= int_rank(b.type) ? a.type : b.type;
}

struct FbKind
{
    QStringList inputs;  // in call order
    QStringList outputs; // members that "=>" may read
};

const QHash<QString, FbKind>& fb_kinds()
{
    static const QHash<QString, FbKind> kinds = {
        {QStringLiteral("TON"),
         {{QStringLiteral("IN"), QStringLiteral("PT")},
          {QStringLiteral("Q"), QStringLiteral("ET")}}},
        {QStringLiteral("TOF"),
         {{QStringLiteral("IN"), QStringLiteral("PT")},
          {QStringLiteral("Q"), QStringLiteral("ET")}}},
        {QStringLiteral("TP"),
         {{QStringLiteral("IN"), QStringLiteral("PT")},
          {QStringLiteral("Q"), QStringLiteral("ET")}}},
        {QStringLiteral("CTU"),
         {{QStringLiteral("CU"), QStringLiteral("R"), QStringLiteral("PV")},
          {QStringLiteral("Q"), QStringLiteral("CV")}}},
        {QStringLiteral("CTD"),
         {{QStringLiteral("CD"), QStringLiteral("LD"), QStringLiteral("PV")},
          {QStringLiteral("Q"), QStringLiteral("CV")}}},
        {QStringLiteral("R_TRIG"), {{QStringLiteral("CLK")}, {QStringLiteral("Q")}}},
        {QStringLiteral("F_TRIG"), {{QStringLiteral("CLK")}, {QStringLiteral("Q")}}},
    };
    return kinds;
}

// Members of the runtime structures and their IEC types.
QString member_type(const QString& kind, const QString& member)
{
    const bool timer =
        kind == QLatin1String("TON") || kind == QLatin1String("TOF") || kind == QLatin1String("TP");
    const bool counter = kind == QLatin1String("CTU") || kind == QLatin1String("CTD");
    if (member == QLatin1String("Q"))
        return QStringLiteral("BOOL");
    if (timer) {
        if (member == QLatin1String("ET") || member == QLatin1String("PT"))
            return QStringLiteral("TIME");
        if (member == QLatin1String("IN") || member == QLatin1String("EN") ||
            member == QLatin1String("TT") || member == QLatin1String("DN"))
            return QStringLiteral("BOOL");
    }
    if (counter) {
        if (member == QLatin1String("CV") || member == QLatin1String("PV"))
            return QStringLiteral("DINT");
        if (member == QLatin1String("DN"))
            return QStringLiteral("BOOL");
    }
    return {};
}

class Parser
{
public:
    Parser(const std::vector<Token>& tokens, std::vector<Comment> comments,
           const StSymbols& symbols)
        : t(tokens), comments_(std::move(comments))
    {
        // A type C++ has no counterpart for here (STRING, a user type) is left unknown.
        for (auto it = symbols.tags.begin(); it != symbols.tags.end(); ++it) {
            const QString type = it.value().toUpper();
            tags.insert(it.key().toLower(),
                        {it.key(), c_types().contains(type) ? type : QString()});
        }
        for (auto it = symbols.instances.begin(); it != symbols.instances.end(); ++it)
            instances.insert(it.key().toLower(), {it.key(), it.value().toUpper()});
    }

    QStringList out;
    std::vector<StParseResult::Call> calls;

    void run()
    {
        statements({});
        if (peek().kind != Tok::End)
            expected(QStringLiteral("una instrucción"));
        flush_comments(t.back().offset + 1);
    }

private:
    struct Named
    {
        QString name;
        QString type;
    };

    const std::vector<Token>& t;
    std::vector<Comment> comments_;
    size_t next_comment = 0;
    size_t p = 0;
    int level = 1;
    int case_depth = 0;
    int loop_depth = 0;
    QHash<QString, Named> tags;
    QHash<QString, Named> instances;

    const Token& peek(size_t ahead = 0) const { return t[std::min(p + ahead, t.size() - 1)]; }
    const Token& take() { return t[std::min(p++, t.size() - 1)]; }

    static QString shown(const Token& k)
    {
        if (k.kind == Tok::End)
            return QStringLiteral("el final del bloque");
        if (k.kind == Tok::Cxx)
            return QStringLiteral("una línea CXX:");
        return QStringLiteral("«%1»").arg(k.text);
    }

    [[noreturn]] void expected(const QString& what) const
    {
        const Token& k = peek();
        // What is missing at the end belongs to the last line written, not to blank lines
        // after it.
        if (k.kind == Tok::End && t.size() > 1) {
            const Token& last = t[t.size() - 2];
            fail(last.line, last.end_column,
                 QStringLiteral("se esperaba %1 y no %2").arg(what, shown(k)));
        }
        fail(k.line, k.column, QStringLiteral("se esperaba %1 y no %2").arg(what, shown(k)));
    }

    bool is_op(const char* op, size_t ahead = 0) const
    {
        const Token& k = peek(ahead);
        return k.kind == Tok::Op && k.text == QLatin1String(op);
    }
    bool is_kw(const char* word, size_t ahead = 0) const
    {
        const Token& k = peek(ahead);
        return k.kind == Tok::Ident &&
               k.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    void need_op(const char* op)
    {
        if (!is_op(op))
            expected(QStringLiteral("«%1»").arg(QLatin1String(op)));
        ++p;
    }
    void need_kw(const char* word)
    {
        if (!is_kw(word))
            expected(QLatin1String(word));
        ++p;
    }
    // A statement's closing semicolon; IEC wants it, the end of the block forgives it. The
    // error sits where the semicolon is missing, after the statement, not on the next line.
    void end_statement()
    {
        if (is_op(";")) {
            ++p;
        } else if (peek().kind != Tok::End) {
            const Token& last = t[p - 1];
            fail(last.line, last.end_column,
                 QStringLiteral("se esperaba «;» y no %1").arg(shown(peek())));
        }
    }
    // After END_IF, END_CASE, … many PLCs let the semicolon out.
    void end_structured()
    {
        if (is_op(";"))
            ++p;
    }

    static bool is_keyword(const QString& word)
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
            QStringLiteral("MOD"),     QStringLiteral("TRUE"),     QStringLiteral("FALSE")};
        return words.contains(word.toUpper());
    }

    void emit(const QString& line) { out << QString(4 * level, QLatin1Char(' ')) + line; }

    void flush_comments(qsizetype before)
    {
        while (next_comment < comments_.size() && comments_[next_comment].offset < before) {
            for (const QString& l : comments_[next_comment].lines)
                emit(codegen::guard_comment_line(QStringLiteral("// ") + codegen::comment_text(l)));
            ++next_comment;
        }
    }

    // Statements until one of `enders` (keywords) or the end of the code.
    void statements(const QStringList& enders)
    {
        while (peek().kind != Tok::End) {
            flush_comments(peek().offset);
            if (peek().kind == Tok::Ident && enders.contains(peek().text.toUpper()))
                return;
            if (!enders.isEmpty() && is_closer())
                expected(enders.join(QStringLiteral(" o ")));
            statement();
        }
    }

    // A keyword that closes or continues a structured statement.
    bool is_closer() const
    {
        static const QStringList words = {QStringLiteral("ELSIF"),   QStringLiteral("ELSE"),
                                          QStringLiteral("END_IF"),  QStringLiteral("END_CASE"),
                                          QStringLiteral("END_FOR"), QStringLiteral("END_WHILE"),
                                          QStringLiteral("UNTIL"),   QStringLiteral("END_REPEAT")};
        return peek().kind == Tok::Ident && words.contains(peek().text.toUpper());
    }

    void block(const QStringList& enders)
    {
        ++level;
        statements(enders);
        --level;
    }

    void statement()
    {
        flush_comments(peek().offset);
        const Token& k = peek();
        if (k.kind == Tok::Cxx) {
            ++p;
            emit(k.text);
            return;
        }
        if (is_op(";")) {
            ++p;
            return;
        }
        if (k.kind != Tok::Ident)
            expected(QStringLiteral("una instrucción"));
        const QString w = k.text.toUpper();
        if (w == QLatin1String("IF"))
            return if_statement();
        if (w == QLatin1String("CASE"))
            return case_statement();
        if (w == QLatin1String("FOR"))
            return for_statement();
        if (w == QLatin1String("WHILE"))
            return while_statement();
        if (w == QLatin1String("REPEAT"))
            return repeat_statement();
        if (w == QLatin1String("VAR"))
            return var_section();
        if (w == QLatin1String("EXIT")) {
            if (loop_depth == 0)
                fail(k.line, k.column,
                     QStringLiteral("EXIT fuera de un bucle FOR, WHILE o REPEAT"));
            ++p;
            end_statement();
            emit(QStringLiteral("break;"));
            return;
        }
        if (w == QLatin1String("RETURN")) {
            ++p;
            end_statement();
            emit(QStringLiteral("return;"));
            return;
        }
        if (is_keyword(w))
            expected(QStringLiteral("una instrucción"));
        if (is_op("(", 1))
            return call_statement();
        const QString target = lvalue();
        need_op(":=");
        const Ex value = expression();
        end_statement();
        emit(target + QStringLiteral(" = ") + value.code + QLatin1Char(';'));
    }

    // VAR … END_VAR declares function-block instances; tags are declared in the project.
    void var_section()
    {
        ++p;
        while (!is_kw("END_VAR")) {
            if (peek().kind != Tok::Ident || is_keyword(peek().text))
                expected(QStringLiteral("el nombre de una instancia o END_VAR"));
            ++p;
            while (is_op(",")) {
                ++p;
                if (peek().kind != Tok::Ident || is_keyword(peek().text))
                    expected(QStringLiteral("el nombre de una instancia"));
                ++p;
            }
            need_op(":");
            const Token& type = peek();
            if (type.kind != Tok::Ident || !fb_kinds().contains(type.text.toUpper()))
                fail(type.line, type.column,
                     QStringLiteral("VAR declara instancias TON, TOF, TP, CTU, CTD, R_TRIG o "
                                    "F_TRIG; las variables son tags del proyecto"));
            ++p;
            end_statement();
        }
        ++p;
        end_structured();
    }

    QString condition()
    {
        Ex c = expression();
        return c.code;
    }

    void if_statement()
    {
        ++p;
        emit(QStringLiteral("if (%1) {").arg(condition()));
        need_kw("THEN");
        const QStringList enders = {QStringLiteral("ELSIF"), QStringLiteral("ELSE"),
                                    QStringLiteral("END_IF")};
        block(enders);
        while (is_kw("ELSIF")) {
            ++p;
            emit(QStringLiteral("} else if (%1) {").arg(condition()));
            need_kw("THEN");
            block(enders);
        }
        if (is_kw("ELSE")) {
            ++p;
            emit(QStringLiteral("} else {"));
            block({QStringLiteral("END_IF")});
        }
        need_kw("END_IF");
        end_structured();
        emit(QStringLiteral("}"));
    }

    // CASE becomes an if chain over a copy of the selector, so that ranges need no compiler
    // extension and EXIT inside a branch still leaves the enclosing loop.
    void case_statement()
    {
        ++p;
        const Ex selector = expression();
        if (is_real(selector) || is_bool(selector))
            fail(peek().line, peek().column, QStringLiteral("CASE necesita un selector entero"));
        need_kw("OF");
        const QString var = QStringLiteral("kivo_case%1").arg(++case_depth);
        emit(QStringLiteral("{"));
        ++level;
        emit(QStringLiteral("const long %1 = %2;").arg(var, selector.code));
        bool first = true;
        const auto is_label_start = [&] {
            return peek().kind == Tok::Number || is_op("-") || is_op("+") ||
                   (peek().kind == Tok::Ident && !is_keyword(peek().text) && is_case_label_ident());
        };
        while (!is_kw("ELSE") && !is_kw("END_CASE")) {
            if (!is_label_start())
                expected(QStringLiteral("una etiqueta de CASE (valor o rango), ELSE o END_CASE"));
            QStringList tests;
            while (true) {
                const QString low = operand(case_value());
                if (is_op("..")) {
                    ++p;
                    const QString high = operand(case_value());
                    tests << QStringLiteral("(%1 >= %2 && %1 <= %3)").arg(var, low, high);
                } else {
                    tests << QStringLiteral("%1 == %2").arg(var, low);
                }
                if (!is_op(","))
                    break;
                ++p;
            }
            need_op(":");
            emit(QStringLiteral("%1 (%2) {")
                     .arg(first ? QStringLiteral("if") : QStringLiteral("} else if"),
                          tests.join(QStringLiteral(" || "))));
            first = false;
            block_until_label();
        }
        if (is_kw("ELSE")) {
            ++p;
            emit(first ? QStringLiteral("{") : QStringLiteral("} else {"));
            first = false;
            block({QStringLiteral("END_CASE")});
        }
        need_kw("END_CASE");
        end_structured();
        if (!first)
            emit(QStringLiteral("}"));
        --level;
        emit(QStringLiteral("}"));
        --case_depth;
    }

    // An identifier starts a case label when it is followed by ":", "," or ".." (a named
    // constant); otherwise it starts a statement of the branch.
    bool is_case_label_ident() const { return is_op(":", 1) || is_op(",", 1) || is_op("..", 1); }

    Ex case_value()
    {
        const Token& k = peek();
        Ex v = unary();
        if (is_real(v) || is_bool(v))
            fail(k.line, k.column, QStringLiteral("las etiquetas de CASE son enteras"));
        return v;
    }

    // A branch of CASE runs until the next label, ELSE or END_CASE.
    void block_until_label()
    {
        ++level;
        while (peek().kind != Tok::End && !is_kw("ELSE") && !is_kw("END_CASE")) {
            const bool label =
                peek().kind == Tok::Number ||
                ((is_op("-") || is_op("+")) && peek(1).kind == Tok::Number) ||
                (peek().kind == Tok::Ident && !is_keyword(peek().text) && is_case_label_ident());
            if (label)
                break;
            if (is_closer())
                expected(QStringLiteral("END_CASE"));
            statement();
        }
        --level;
    }

    void for_statement()
    {
        ++p;
        if (peek().kind != Tok::Ident || is_keyword(peek().text))
            expected(QStringLiteral("la variable del FOR"));
        const QString var = variable_name(take());
        need_op(":=");
        const Ex start = expression();
        need_kw("TO");
        const Ex end = expression();
        std::optional<Ex> step;
        const Token* step_token = nullptr;
        if (is_kw("BY")) {
            ++p;
            step_token = &peek();
            step = expression();
        }
        need_kw("DO");
        if (!step) {
            emit(QStringLiteral("for (%1 = %2; %1 <= %3; ++%1) {").arg(var, start.code, end.code));
        } else {
            bool ok = false;
            const long s = step->code.toLong(&ok);
            if (ok && s == 0)
                fail(step_token->line, step_token->column,
                     QStringLiteral("FOR con paso BY 0 no termina"));
            const QString test = !ok ? QStringLiteral("(%2 >= 0 ? %1 <= %3 : %1 >= %3)")
                                           .arg(var, operand(*step), operand(end))
                                 : s > 0 ? QStringLiteral("%1 <= %2").arg(var, end.code)
                                         : QStringLiteral("%1 >= %2").arg(var, end.code);
            emit(QStringLiteral("for (%1 = %2; %3; %1 += %4) {")
                     .arg(var, start.code, test, step->code));
        }
        ++loop_depth;
        block({QStringLiteral("END_FOR")});
        --loop_depth;
        need_kw("END_FOR");
        end_structured();
        emit(QStringLiteral("}"));
    }

    void while_statement()
    {
        ++p;
        emit(QStringLiteral("while (%1) {").arg(condition()));
        need_kw("DO");
        ++loop_depth;
        block({QStringLiteral("END_WHILE")});
        --loop_depth;
        need_kw("END_WHILE");
        end_structured();
        emit(QStringLiteral("}"));
    }

    void repeat_statement()
    {
        ++p;
        emit(QStringLiteral("do {"));
        ++loop_depth;
        block({QStringLiteral("UNTIL")});
        --loop_depth;
        need_kw("UNTIL");
        const Ex until = expression();
        need_kw("END_REPEAT");
        end_structured();
        emit(
            QStringLiteral("} while (!%1);").arg(QLatin1Char('(') + until.code + QLatin1Char(')')));
    }

    // A call statement: a function-block instance in IEC form, or a function.
    void call_statement()
    {
        const Token name = take();
        const auto inst = instances.constFind(name.text.toLower());
        if (inst == instances.constEnd()) {
            const Ex call = function_call(name);
            end_statement();
            emit(call.code + QLatin1Char(';'));
            return;
        }
        const QString kind = inst->type;
        const FbKind& fb = fb_kinds()[kind];
        need_op("(");
        QHash<QString, QString> given;
        QList<QPair<QString, QString>> outputs;
        while (!is_op(")")) {
            const Token& param = peek();
            if (param.kind != Tok::Ident || !(is_op(":=", 1) || is_op("=>", 1)))
                expected(
                    QStringLiteral("un parámetro con nombre (%1 := …)").arg(fb.inputs.first()));
            const QString pname = param.text.toUpper();
            p += 1;
            if (is_op("=>")) {
                ++p;
                if (!fb.outputs.contains(pname))
                    fail(param.line, param.column,
                         QStringLiteral("%1 no tiene la salida %2; se esperaba %3")
                             .arg(kind, param.text, fb.outputs.join(QStringLiteral(", "))));
                outputs.append({lvalue(), pname});
            } else {
                ++p;
                if (!fb.inputs.contains(pname))
                    fail(param.line, param.column,
                         QStringLiteral("%1 no tiene la entrada %2; se esperaba %3")
                             .arg(kind, param.text, fb.inputs.join(QStringLiteral(", "))));
                if (given.contains(pname))
                    fail(param.line, param.column,
                         QStringLiteral("la entrada %1 está repetida").arg(param.text));
                given.insert(pname, expression().code);
            }
            if (!is_op(","))
                break;
            ++p;
        }
        need_op(")");
        end_statement();
        const QString I = inst->name;
        const auto arg = [&](const char* input, const QString& fallback) {
            return given.value(QLatin1String(input), fallback);
        };
        if (kind == QLatin1String("TON") || kind == QLatin1String("TOF") ||
            kind == QLatin1String("TP"))
            emit(QStringLiteral("%1.update(%2, %3);")
                     .arg(I, arg("IN", I + QStringLiteral(".IN")),
                          arg("PT", I + QStringLiteral(".PT"))));
        else if (kind == QLatin1String("CTU"))
            emit(QStringLiteral("%1.up(%2, %3, %4);")
                     .arg(I, arg("CU", QStringLiteral("false")), arg("R", QStringLiteral("false")),
                          arg("PV", I + QStringLiteral(".PV"))));
        else if (kind == QLatin1String("CTD"))
            emit(QStringLiteral("%1.down(%2, %3, %4);")
                     .arg(I, arg("CD", QStringLiteral("false")), arg("LD", QStringLiteral("false")),
                          arg("PV", I + QStringLiteral(".PV"))));
        else
            emit(QStringLiteral("%1.%2(%3);")
                     .arg(I,
                          kind == QLatin1String("R_TRIG") ? QStringLiteral("rising")
                                                          : QStringLiteral("falling"),
                          arg("CLK", QStringLiteral("false"))));
        for (const auto& [target, member] : outputs)
            emit(QStringLiteral("%1 = %2.%3;").arg(target, I, member));
    }

    QString variable_name(const Token& k)
    {
        const auto tag = tags.constFind(k.text.toLower());
        if (tag != tags.constEnd())
            return tag->name;
        const auto inst = instances.constFind(k.text.toLower());
        if (inst != instances.constEnd())
            return inst->name;
        return k.text;
    }

    // A variable with its members and indices, as a C++ expression.
    Ex variable()
    {
        const Token& k = take();
        Ex v;
        v.code = variable_name(k);
        QString kind;
        if (const auto tag = tags.constFind(k.text.toLower()); tag != tags.constEnd())
            v.type = tag->type;
        if (const auto inst = instances.constFind(k.text.toLower()); inst != instances.constEnd())
            kind = inst->type;
        while (is_op(".") || is_op("[")) {
            if (is_op(".")) {
                ++p;
                if (peek().kind != Tok::Ident)
                    expected(QStringLiteral("el nombre de un miembro"));
                const Token& m = take();
                if (!kind.isEmpty()) {
                    const QString member = m.text.toUpper();
                    const QString type = member_type(kind, member);
                    if (type.isEmpty())
                        fail(m.line, m.column,
                             QStringLiteral("%1 (%2) no tiene el miembro %3")
                                 .arg(v.code, kind, m.text));
                    v.code += QLatin1Char('.') + member;
                    v.type = type;
                    kind.clear();
                } else {
                    v.code += QLatin1Char('.') + m.text;
                    v.type.clear();
                }
            } else {
                ++p;
                while (true) {
                    v.code += QLatin1Char('[') + expression().code + QLatin1Char(']');
                    if (!is_op(","))
                        break;
                    ++p;
                }
                need_op("]");
                v.type.clear();
                kind.clear();
            }
        }
        return v;
    }

    QString lvalue()
    {
        if (peek().kind != Tok::Ident || is_keyword(peek().text))
            expected(QStringLiteral("una variable"));
        return variable().code;
    }

    // Expressions, loosest first.
    Ex expression() { return or_expr(); }

    Ex binary(const Ex& a, const QString& op, const Ex& b, const QString& type)
    {
        return {operand(a) + QLatin1Char(' ') + op + QLatin1Char(' ') + operand(b), type, false};
    }

    // AND, OR and XOR are logical on BOOL and bitwise on integers; names of unknown type
    // (C++ globals) keep the logical meaning, as plain words did before.
    bool logical(const Ex& a, const Ex& b) const
    {
        return is_bool(a) || is_bool(b) || (a.type.isEmpty() && b.type.isEmpty());
    }

    Ex logic_op(const Ex& a, const Ex& b, const char* bool_op, const char* bit_op)
    {
        if (logical(a, b))
            return binary(a, QLatin1String(bool_op), b, QStringLiteral("BOOL"));
        if (is_real(a) || is_real(b))
            expected(QStringLiteral("operandos BOOL o enteros"));
        return binary(a, QLatin1String(bit_op), b, arithmetic_type(a, b));
    }

    Ex or_expr()
    {
        Ex e = xor_expr();
        while (is_kw("OR")) {
            ++p;
            e = logic_op(e, xor_expr(), "||", "|");
        }
        return e;
    }
    Ex xor_expr()
    {
        Ex e = and_expr();
        while (is_kw("XOR")) {
            ++p;
            const Ex b = and_expr();
            if (logical(e, b))
                e = binary({QStringLiteral("(bool)") + operand(e), {}, true}, QStringLiteral("!="),
                           {QStringLiteral("(bool)") + operand(b), {}, true},
                           QStringLiteral("BOOL"));
            else
                e = logic_op(e, b, "!=", "^");
        }
        return e;
    }
    Ex and_expr()
    {
        Ex e = eq_expr();
        while (is_kw("AND") || is_op("&")) {
            ++p;
            e = logic_op(e, eq_expr(), "&&", "&");
        }
        return e;
    }
    Ex eq_expr()
    {
        Ex e = cmp_expr();
        while (is_op("=") || is_op("<>")) {
            const bool eq = take().text == QLatin1String("=");
            e = binary(e, eq ? QStringLiteral("==") : QStringLiteral("!="), cmp_expr(),
                       QStringLiteral("BOOL"));
        }
        return e;
    }
    Ex cmp_expr()
    {
        Ex e = add_expr();
        while (is_op("<") || is_op(">") || is_op("<=") || is_op(">=")) {
            const QString op = take().text;
            e = binary(e, op, add_expr(), QStringLiteral("BOOL"));
        }
        return e;
    }
    Ex add_expr()
    {
        Ex e = mul_expr();
        while (is_op("+") || is_op("-")) {
            const QString op = take().text;
            const Ex b = mul_expr();
            e = binary(e, op, b, arithmetic_type(e, b));
        }
        return e;
    }
    Ex mul_expr()
    {
        Ex e = unary();
        while (is_op("*") || is_op("/") || is_kw("MOD")) {
            const Token& op = take();
            const Ex b = unary();
            if (op.kind == Tok::Ident) {
                if (is_real(e) || is_real(b))
                    e = {QStringLiteral("fmod(%1, %2)").arg(e.code, b.code), arithmetic_type(e, b)};
                else
                    e = binary(e, QStringLiteral("%"), b, arithmetic_type(e, b));
            } else {
                e = binary(e, op.text, b, arithmetic_type(e, b));
            }
        }
        return e;
    }
    Ex unary()
    {
        if (is_op("-")) {
            ++p;
            const Ex e = unary();
            return {QLatin1Char('-') + operand(e), e.type, false};
        }
        if (is_op("+")) {
            ++p;
            return unary();
        }
        if (is_kw("NOT")) {
            ++p;
            const Ex e = unary();
            if (is_integer(e))
                return {QStringLiteral("(%1)~%2").arg(
                            c_types().value(e.type, QStringLiteral("long")), operand(e)),
                        e.type, false};
            return {QLatin1Char('!') + operand(e), QStringLiteral("BOOL"), false};
        }
        return power();
    }
    Ex power()
    {
        Ex e = primary();
        while (is_op("**")) {
            ++p;
            const Ex b = is_op("-") ? unary() : primary();
            e = {QStringLiteral("pow(%1, %2)").arg(e.code, b.code), QStringLiteral("REAL")};
        }
        return e;
    }

    Ex primary()
    {
        const Token& k = peek();
        if (k.kind == Tok::Number) {
            ++p;
            return {k.text, k.type.isEmpty() ? QStringLiteral("ANY_INT") : k.type};
        }
        if (is_op("(")) {
            ++p;
            Ex e = expression();
            need_op(")");
            return {QLatin1Char('(') + e.code + QLatin1Char(')'), e.type};
        }
        if (k.kind == Tok::Ident) {
            const QString w = k.text.toUpper();
            if (w == QLatin1String("TRUE") || w == QLatin1String("FALSE")) {
                ++p;
                return {w.toLower(), QStringLiteral("BOOL")};
            }
            if (!is_keyword(w)) {
                if (is_op("(", 1)) {
                    ++p;
                    return function_call(k);
                }
                return variable();
            }
        }
        expected(QStringLiteral("una expresión"));
    }

    std::vector<Ex> arguments(const Token& name)
    {
        need_op("(");
        std::vector<Ex> args;
        if (!is_op(")")) {
            while (true) {
                if (peek().kind == Tok::Ident && (is_op(":=", 1) || is_op("=>", 1)))
                    fail(peek().line, peek().column,
                         QStringLiteral("%1 no es una instancia de temporizador, contador o "
                                        "flanco del proyecto; sus argumentos van sin nombre")
                             .arg(name.text));
                args.push_back(expression());
                if (!is_op(","))
                    break;
                ++p;
            }
        }
        need_op(")");
        return args;
    }

    Ex function_call(const Token& name)
    {
        const QString up = name.text.toUpper();
        if (instances.contains(name.text.toLower()))
            fail(name.line, name.column,
                 QStringLiteral("la llamada a %1 va sola como instrucción; lee sus salidas "
                                "como %1.Q")
                     .arg(name.text));
        const std::vector<Ex> a = arguments(name);
        const auto count = [&](size_t low, size_t high) {
            if (a.size() < low || a.size() > high)
                fail(name.line, name.column,
                     low == high
                         ? QStringLiteral("%1 necesita %2 argumento(s)").arg(up).arg(low)
                         : QStringLiteral("%1 necesita al menos %2 argumentos").arg(up).arg(low));
        };
        static const QRegularExpression conversion(QStringLiteral("^([A-Z]+)_TO_([A-Z]+)$"));
        if (const auto m = conversion.match(up); m.hasMatch() &&
                                                 c_types().contains(m.captured(1)) &&
                                                 c_types().contains(m.captured(2))) {
            count(1, 1);
            return convert(a[0], m.captured(2));
        }
        if (up == QLatin1String("TRUNC")) {
            count(1, 1);
            return {QStringLiteral("((int32_t)%1)").arg(operand(a[0])), QStringLiteral("DINT")};
        }
        if (up == QLatin1String("ABS")) {
            count(1, 1);
            if (is_real(a[0]))
                return {QStringLiteral("fabs(%1)").arg(a[0].code), a[0].type};
            return {QStringLiteral("(%1 < 0 ? -%1 : %1)").arg(operand(a[0])), a[0].type};
        }
        static const QHash<QString, QString> math = {
            {QStringLiteral("SQRT"), QStringLiteral("sqrt")},
            {QStringLiteral("LN"), QStringLiteral("log")},
            {QStringLiteral("LOG"), QStringLiteral("log10")},
            {QStringLiteral("EXP"), QStringLiteral("exp")},
            {QStringLiteral("SIN"), QStringLiteral("sin")},
            {QStringLiteral("COS"), QStringLiteral("cos")},
            {QStringLiteral("TAN"), QStringLiteral("tan")},
            {QStringLiteral("ASIN"), QStringLiteral("asin")},
            {QStringLiteral("ACOS"), QStringLiteral("acos")},
            {QStringLiteral("ATAN"), QStringLiteral("atan")},
        };
        if (math.contains(up)) {
            count(1, 1);
            return {QStringLiteral("%1(%2)").arg(math[up], a[0].code),
                    is_real(a[0]) ? a[0].type : QStringLiteral("REAL")};
        }
        if (up == QLatin1String("MIN") || up == QLatin1String("MAX")) {
            count(2, 64);
            Ex r = a[0];
            const char* op = up == QLatin1String("MIN") ? "<" : ">";
            for (size_t i = 1; i < a.size(); ++i)
                r = {QStringLiteral("(%1 %2 %3 ? %1 : %3)")
                         .arg(operand(r), QLatin1String(op), operand(a[i])),
                     arithmetic_type(r, a[i])};
            return r;
        }
        if (up == QLatin1String("LIMIT")) {
            count(3, 3);
            const QString mn = operand(a[0]), in = operand(a[1]), mx = operand(a[2]);
            return {QStringLiteral("(%2 < %1 ? %1 : (%2 > %3 ? %3 : %2))").arg(mn, in, mx),
                    a[1].type.isEmpty() ? arithmetic_type(a[0], a[2]) : a[1].type};
        }
        if (up == QLatin1String("SEL")) {
            count(3, 3);
            return {
                QStringLiteral("(%1 ? %3 : %2)").arg(operand(a[0]), operand(a[1]), operand(a[2])),
                a[1].type == a[2].type ? a[1].type : arithmetic_type(a[1], a[2])};
        }
        if (up == QLatin1String("MUX")) {
            count(2, 64);
            // Out of range selects the last input, as many PLCs clamp K.
            QString code = operand(a.back());
            for (size_t i = a.size() - 2; i >= 1; --i)
                code = QStringLiteral("(%1 == %2 ? %3 : %4)")
                           .arg(operand(a[0]))
                           .arg(i - 1)
                           .arg(operand(a[i]), code);
            return {code, a[1].type};
        }
        calls.push_back({name.text, name.line, name.column});
        QStringList codes;
        for (const Ex& e : a)
            codes << e.code;
        return {QStringLiteral("%1(%2)").arg(name.text, codes.join(QStringLiteral(", "))), {}};
    }

    static Ex convert(const Ex& e, const QString& to)
    {
        if (to == QLatin1String("BOOL"))
            return {QStringLiteral("(%1 != 0)").arg(operand(e)), to};
        const QString ct = c_types().value(to);
        // Reals round to the nearest integer, halves away from zero.
        if (is_real(e) && !is_real_type(to))
            return {QStringLiteral("((%1)lround(%2))").arg(ct, e.code), to};
        return {QStringLiteral("((%1)%2)").arg(ct, operand(e)), to};
    }
};

} // namespace

namespace {

std::vector<std::pair<QString, QString>> declared_in(const std::vector<Token>& t)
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
            if (fb_kinds().contains(kind))
                for (const QString& n : names)
                    out.emplace_back(n, kind);
            j += 3;
            if (op(j, ";"))
                ++j;
        }
        i = j;
    }
    return out;
}

} // namespace

std::vector<std::pair<QString, QString>> st_declared_instances(const QString& code)
{
    try {
        Lexer lexer(code);
        lexer.run();
        return declared_in(lexer.tokens);
    } catch (const Failure&) {
        return {};
    }
}

StParseResult parse_structured_text(const QString& code, const StSymbols& given)
{
    StParseResult result;
    try {
        Lexer lexer(code);
        lexer.run();
        StSymbols symbols = given;
        for (const auto& [name, kind] : declared_in(lexer.tokens))
            symbols.instances.insert(name, kind);
        Parser parser(lexer.tokens, lexer.comments, symbols);
        parser.run();
        result.body = parser.out.join(QLatin1Char('\n'));
        result.calls = parser.calls;
    } catch (const Failure& f) {
        result.errors.push_back(f.error);
    }
    return result;
}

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
        QStringLiteral("MOD"),     QStringLiteral("VAR"),      QStringLiteral("END_VAR")};
    return words.contains(up);
}

} // namespace

int st_line_spans(const QString& line, int depth, const StSymbols& symbols,
                  std::vector<StSpan>& spans)
{
    QSet<QString> names;
    for (auto it = symbols.tags.begin(); it != symbols.tags.end(); ++it)
        names.insert(it.key().toLower());
    for (auto it = symbols.instances.begin(); it != symbols.instances.end(); ++it)
        names.insert(it.key().toLower());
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
    Lexer lexer(code);
    try {
        lexer.run();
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
    int depth = 0;
    for (size_t k = 0; k < t.size(); ++k) {
        const Token& tok = t[k];
        if (is(k, Tok::Ident, "VAR")) {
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

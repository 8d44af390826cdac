#include "core/codegen/st_parser.h"

#include "core/codegen/generated_text.h"
#include "core/codegen/st_lexer.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <optional>

namespace kivo {

using namespace st_detail;

namespace {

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
    QHash<QString, Named> tags; // the project's tags and the block's own variables
    QHash<QString, Named> instances;
    QSet<QString> locals; // the block's own variables (lower case)

    // Text pasted into the editor may nest without end; the parser recurses, so it stops at
    // a depth no real block reaches instead of running out of stack.
    int nesting = 0;
    static constexpr int MAX_NESTING = 200;
    struct Nesting
    {
        explicit Nesting(Parser* parser) : owner(parser)
        {
            if (++owner->nesting > MAX_NESTING) {
                const Token& k = owner->peek();
                fail(k.line, k.column,
                     QStringLiteral("anidamiento demasiado profundo (más de %1 niveles)")
                         .arg(MAX_NESTING));
            }
        }
        ~Nesting() { --owner->nesting; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        Parser* owner;
    };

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
        const Nesting guard(this);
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
            return var_section(false);
        if (w == QLatin1String("VAR_TEMP"))
            return var_section(true);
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
        const Ex target = target_variable();
        need_op(":=");
        const Token& from = peek();
        const Ex value = expression();
        // C++ would cut the fraction silently; a PLC asks for the conversion.
        if (is_real(value) && !target.type.isEmpty() && !is_real(target))
            fail(from.line, from.column,
                 QStringLiteral("se esperaba un valor %1 y no REAL; convierte con REAL_TO_%1(…), "
                                "que redondea, o TRUNC(…)")
                     .arg(target.type == QLatin1String("TIME") ? QStringLiteral("TIME")
                                                               : target.type));
        end_statement();
        emit(target.code + QStringLiteral(" = ") + value.code + QLatin1Char(';'));
    }

    // VAR … END_VAR declares function-block instances (global objects, like Ladder's) and the
    // block's own variables of an elementary type, with an optional initial value. A VAR
    // variable keeps its value from one scan to the next, as an IEC program variable does (a
    // static local of the block's function); a VAR_TEMP one starts from its initial value on
    // every call. Neither is a tag, and neither may take a tag's or an instance's name.
    // VAR RETAIN is a VAR section whose values are also kept across a power cut.
    void var_section(bool temp)
    {
        ++p;
        if (is_kw("RETAIN") && !is_op(":", 1) && !is_op(",", 1)) {
            if (temp)
                fail(peek().line, peek().column,
                     QStringLiteral("VAR_TEMP no puede ser RETAIN; use VAR RETAIN"));
            ++p;
        }
        while (!is_kw("END_VAR")) {
            std::vector<const Token*> names;
            if (peek().kind != Tok::Ident || is_keyword(peek().text))
                expected(QStringLiteral("el nombre de una variable, de una instancia o END_VAR"));
            names.push_back(&take());
            while (is_op(",")) {
                ++p;
                if (peek().kind != Tok::Ident || is_keyword(peek().text))
                    expected(QStringLiteral("el nombre de una variable o de una instancia"));
                names.push_back(&take());
            }
            need_op(":");
            const Token& type = peek();
            const QString kind = type.text.toUpper();
            const bool local = type.kind == Tok::Ident && c_types().contains(kind);
            if (type.kind != Tok::Ident || (!local && !fb_kinds().contains(kind)))
                fail(type.line, type.column,
                     QStringLiteral("VAR declara variables BOOL, INT, DINT, REAL, TIME (u otro "
                                    "tipo elemental) o instancias TON, TOF, TP, CTU, CTD, "
                                    "R_TRIG o F_TRIG"));
            if (!local && temp)
                fail(type.line, type.column,
                     QStringLiteral("VAR_TEMP no declara instancias; declárelas en VAR"));
            // One global object per name: a tag or an instance of another kind would be
            // declared twice in the sketch; a local would hide the tag from the block.
            for (const Token* n : names) {
                const QString key = n->text.toLower();
                if (locals.contains(key))
                    fail(n->line, n->column,
                         QStringLiteral("%1 ya está declarada en el bloque").arg(n->text));
                if (tags.contains(key))
                    fail(n->line, n->column,
                         QStringLiteral("%1 ya es un tag del proyecto").arg(n->text));
                const auto inst = instances.constFind(key);
                if (inst != instances.constEnd() && (local || inst->type != kind))
                    fail(n->line, n->column,
                         QStringLiteral("%1 ya es una instancia %2 del proyecto")
                             .arg(n->text, inst->type));
            }
            ++p;
            if (!local) {
                end_statement();
                continue;
            }
            QString initial =
                kind == QLatin1String("BOOL") ? QStringLiteral("false") : QStringLiteral("0");
            if (is_op(":=")) {
                ++p;
                const Token& from = peek();
                const Ex value = expression();
                if (is_real(value) && !is_real_type(kind))
                    fail(from.line, from.column,
                         QStringLiteral("se esperaba un valor %1 y no REAL").arg(kind));
                initial = value.code;
            }
            end_statement();
            for (const Token* n : names) {
                emit(QStringLiteral("%1%2 %3 = %4;")
                         .arg(temp ? QString() : QStringLiteral("static "), c_types().value(kind),
                              n->text, initial));
                locals.insert(n->text.toLower());
                tags.insert(n->text.toLower(), {n->text, kind});
            }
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
        const Nesting guard(this);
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

    Ex target_variable()
    {
        if (peek().kind != Tok::Ident || is_keyword(peek().text))
            expected(QStringLiteral("una variable"));
        return variable();
    }
    QString lvalue() { return target_variable().code; }

    // Expressions, loosest first.
    Ex expression()
    {
        const Nesting guard(this);
        return or_expr();
    }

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
        const Nesting guard(this);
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

std::vector<std::pair<QString, QString>> st_declared_instances(const QString& code)
{
    try {
        return declared_in(lex(code).tokens);
    } catch (const Failure&) {
        return {};
    }
}

std::vector<std::pair<QString, QString>> st_retained_declarations(const QString& code)
{
    try {
        return declared_in(lex(code).tokens, Declarations::Retained);
    } catch (const Failure&) {
        return {};
    }
}

StParseResult parse_structured_text(const QString& code, const StSymbols& given)
{
    StParseResult result;
    try {
        const Lexed lexer = lex(code);
        StSymbols symbols = given;
        for (const auto& [name, kind] : declared_in(lexer.tokens))
            if (!symbols.instances.contains(name)) // the project's kind stays, to be checked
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

} // namespace kivo

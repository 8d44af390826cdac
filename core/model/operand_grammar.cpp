#include "core/model/operand_grammar.h"

#include "core/model/instruction_set.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

bool is_name_start(QChar c)
{
    return c == QLatin1Char('_') || c.isLetter();
}

bool is_name_char(QChar c)
{
    return c == QLatin1Char('_') || c.isLetterOrNumber();
}

// A name as the sketch's C++ takes it: letters (Unicode letters too, which never form an
// operator), digits and '_', not starting with a digit.
bool is_word(const QString& text)
{
    if (text.isEmpty() || !is_name_start(text.front()))
        return false;
    for (const QChar c : text)
        if (!is_name_char(c))
            return false;
    return true;
}

bool is_decimal(const QString& s)
{
    static const QRegularExpression decimal(
        QStringLiteral("^[+-]?[0-9][0-9_]*(?:\\.[0-9][0-9_]*)?(?:[eE][+-]?[0-9]+)?$"));
    return decimal.match(s).hasMatch();
}

bool is_based(const QString& s)
{
    static const QRegularExpression based(QStringLiteral("^[+-]?(2|8|16)#([0-9A-Fa-f_]+)$"));
    const QRegularExpressionMatch m = based.match(s);
    if (!m.hasMatch())
        return false;
    bool ok = false;
    m.captured(2).remove(QLatin1Char('_')).toULongLong(&ok, m.captured(1).toInt());
    return ok;
}

bool is_bool_word(const QString& s)
{
    return s.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0 ||
           s.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0;
}

// An IEC direct address (%I0.3, %QX1.2, %MW10): no code of its own, and a tag's address
// stands for its tag.
bool is_direct_address(const QString& s)
{
    static const QRegularExpression direct(QStringLiteral("^%[IQM][XBWD]?[0-9]+(?:\\.[0-9]+)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return direct.match(s).hasMatch();
}

// "T_1.Q": an instance (or any name) and one member of the runtime blocks.
bool is_member_access(const QString& s)
{
    const qsizetype dot = s.indexOf(QLatin1Char('.'));
    return dot > 0 && is_word(s.left(dot)) && OperandGrammar::is_instance_member(s.mid(dot + 1));
}

bool has_control(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.unicode() == 0x2028 ||
            c.unicode() == 0x2029)
            return true;
    return false;
}

// A C number as a tag's initial value may be written: 10, -5, 1.5e3, 0x1F, 1000UL.
bool is_c_number(const QString& s)
{
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(?:0[xX][0-9A-Fa-f]+|[0-9]+(?:\\.[0-9]*)?(?:[eE][+-]?[0-9]+)?|"
                       "\\.[0-9]+(?:[eE][+-]?[0-9]+)?)[uUlLfF]{0,3}$"));
    return number.match(s).hasMatch();
}

QString field_label(const QString& field)
{
    return field;
}

} // namespace

bool OperandGrammar::is_identifier(const QString& text)
{
    if (text.isEmpty())
        return false;
    const auto ascii_start = [](QChar c) {
        return c == QLatin1Char('_') || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    };
    if (!ascii_start(text.front()))
        return false;
    for (const QChar c : text)
        if (!ascii_start(c) && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            return false;
    return true;
}

bool OperandGrammar::is_instance_member(const QString& text)
{
    static const QSet<QString> members = {
        QStringLiteral("Q"),  QStringLiteral("DN"), QStringLiteral("TT"),
        QStringLiteral("EN"), QStringLiteral("IN"), QStringLiteral("ET"),
        QStringLiteral("PT"), QStringLiteral("CV"), QStringLiteral("PV"),
    };
    return members.contains(text);
}

qint64 OperandGrammar::duration_ms(const QString& text)
{
    static const QRegularExpression whole(
        QStringLiteral("^(?:T|TIME)#((?:\\d+(?:\\.\\d+)?(?:ms|d|h|m|s)_?)+)$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression part(QStringLiteral("(\\d+(?:\\.\\d+)?)(ms|d|h|m|s)"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = whole.match(text);
    if (!m.hasMatch())
        return -1;
    double ms = 0;
    auto it = part.globalMatch(m.captured(1));
    while (it.hasNext()) {
        const QRegularExpressionMatch p = it.next();
        const QString unit = p.captured(2).toLower();
        const double scale = unit == QLatin1String("ms")  ? 1.0
                             : unit == QLatin1String("s") ? 1000.0
                             : unit == QLatin1String("m") ? 60000.0
                             : unit == QLatin1String("h") ? 3600000.0
                                                          : 86400000.0;
        ms += p.captured(1).toDouble() * scale;
    }
    // A timer's preset is 32 bits of milliseconds on the board.
    return std::isfinite(ms) && ms <= 4294967295.0 ? static_cast<qint64>(std::llround(ms)) : -1;
}

QString OperandGrammar::strip_type_prefix(const QString& text)
{
    static const QRegularExpression typed(
        QStringLiteral("^(?:BOOL|SINT|INT|DINT|LINT|USINT|UINT|UDINT|ULINT|BYTE|WORD|DWORD|"
                       "LWORD|REAL|LREAL)#(.+)$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = typed.match(text);
    return m.hasMatch() ? m.captured(1) : text;
}

bool OperandGrammar::is_literal(const QString& text)
{
    if (OperandGrammar::duration_ms(text) >= 0)
        return true;
    const QString s = strip_type_prefix(text);
    return is_bool_word(s) || is_decimal(s) || is_based(s);
}

QString OperandGrammar::problem(const QString& operand, const QSet<QString>& addresses)
{
    QString s = operand.trimmed();
    // Names and plain numbers are nearly every operand: no pattern needed for them.
    const bool digits = std::all_of(
        s.begin(), s.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    if (s.isEmpty() || digits || is_word(s) || addresses.contains(s))
        return QString();
    if (s.startsWith(QLatin1Char('@')))
        s.remove(0, 1);
    if (s.isEmpty() || is_literal(s) || is_word(s) || is_member_access(s) || is_direct_address(s))
        return QString();
    return QStringLiteral("no es un operando: se espera un tag, una instancia, un miembro "
                          "(T_1.Q), una dirección de tag o un literal (TRUE, 10, 16#FF, T#1s)");
}

QSet<QString> OperandGrammar::addresses(const Project& project)
{
    QSet<QString> out;
    for (const Variable& v : project.variables) {
        const QString a = v.address.trimmed();
        if (!a.isEmpty())
            out.insert(a);
    }
    return out;
}

QString OperandGrammar::name_problem(const QString& name)
{
    if (is_word(name))
        return QString();
    return QStringLiteral("no es un nombre: sólo letras, dígitos y '_', sin empezar por un "
                          "dígito");
}

QStringList OperandGrammar::code_fields(const QString& kind)
{
    const QString k = kind.toUpper();
    const QString S = QStringLiteral("symbol"), P = QStringLiteral("parameter"),
                  P2 = QStringLiteral("parameter2"), P3 = QStringLiteral("parameter3"),
                  P4 = QStringLiteral("parameter4"), P5 = QStringLiteral("parameter5");
    if (k == QLatin1String("CONTACT") || InstructionSet::is_output_kind(k))
        return {S};
    if (k == QLatin1String("PARALLEL_CONTACTS") || InstructionSet::is_comparator_kind(k) ||
        k == QLatin1String("MOVE") || k == QLatin1String("ANALOG_READ") ||
        k == QLatin1String("PWM_WRITE"))
        return {S, P};
    if (InstructionSet::is_counter_kind(k) || k == QLatin1String("RTO"))
        return {P, P2}; // the preset and the reset condition
    if (InstructionSet::is_timer_kind(k))
        return {P};
    if (InstructionSet::is_arithmetic_kind(k))
        return {S, P, P2};
    if (k == QLatin1String("SCALE"))
        return {S, P, P2, P3, P4, P5};
    if (k == QLatin1String("LIMIT"))
        return {S, P, P2, P3};
    return {};
}

QString OperandGrammar::field_value(const LadderElement& e, const QString& field)
{
    if (field == QLatin1String("symbol"))
        return e.symbol;
    if (field == QLatin1String("parameter"))
        return e.parameter;
    if (field == QLatin1String("parameter2"))
        return e.parameter2;
    if (field == QLatin1String("parameter3"))
        return e.parameter3;
    if (field == QLatin1String("parameter4"))
        return e.parameter4;
    if (field == QLatin1String("parameter5"))
        return e.parameter5;
    return QString();
}

QString OperandGrammar::shown(const QString& text, qsizetype limit)
{
    QString line;
    line.reserve(std::min(text.size(), limit + 1));
    for (qsizetype i = 0; i < text.size() && line.size() <= limit; ++i) {
        const QChar c = text.at(i);
        line += (c.unicode() < 0x20 || c.unicode() == 0x7F || c.unicode() == 0x2028 ||
                 c.unicode() == 0x2029)
                    ? QLatin1Char(' ')
                    : c;
    }
    return line.size() > limit ? line.left(limit) + QStringLiteral("…") : line;
}

QString OperandGrammar::Issue::message() const
{
    QString where = shown(routine, 40);
    if (network > 0)
        where += QStringLiteral(", Network %1").arg(network);
    if (element > 0)
        where += QStringLiteral(", elemento %1 (%2)").arg(element).arg(shown(kind, 20));
    if (!field.isEmpty())
        where += QStringLiteral(", campo %1").arg(field_label(field));
    return QStringLiteral("%1: «%2» %3.").arg(where, shown(text), why);
}

std::vector<OperandGrammar::Issue> OperandGrammar::element_issues(const LadderElement& e,
                                                                  const QSet<QString>& addresses)
{
    std::vector<Issue> out;
    for (const QString& field : code_fields(e.kind)) {
        const QString value = field_value(e, field);
        if (const QString why = problem(value, addresses); !why.isEmpty())
            out.push_back({QString(), 0, 0, e.kind.toUpper(), field, value, why});
    }
    // A called block is named by its function.
    const QString k = e.kind.toUpper();
    if ((k == QLatin1String("CALL_ST") || k == QLatin1String("CALL_SUB")) &&
        !is_word(InstructionSet::instance_name(e.symbol)))
        out.push_back({QString(), 0, 0, k, QStringLiteral("symbol"), e.symbol,
                       QStringLiteral("no nombra un bloque")});
    return out;
}

std::vector<OperandGrammar::Issue> OperandGrammar::ladder_issues(const Project& project)
{
    const QSet<QString> addr = addresses(project);
    std::vector<Issue> out;
    const auto walk = [&](const QString& routine, const std::vector<LadderRung>& rungs) {
        for (size_t r = 0; r < rungs.size(); ++r)
            for (size_t i = 0; i < rungs[r].elements.size(); ++i)
                for (Issue issue : element_issues(rungs[r].elements[i], addr)) {
                    issue.routine = routine;
                    issue.network = static_cast<int>(r) + 1;
                    issue.element = static_cast<int>(i) + 1;
                    out.push_back(std::move(issue));
                }
    };
    walk(QStringLiteral("OB1"), project.ladder);
    for (const LadderSubroutine& s : project.subroutines)
        walk(s.name, s.rungs);
    return out;
}

QStringList OperandGrammar::code_issues(const Project& project, bool for_check)
{
    QStringList out;
    QSet<QString> tag_names;
    if (for_check)
        for (const Variable& v : project.variables)
            tag_names.insert(v.name.trimmed());
    for (const Issue& issue : ladder_issues(project))
        if (!tag_names.contains(issue.text.trimmed()))
            out << issue.message();
    // A direct address is safe in the sketch, but only a tag with that address gives it a
    // meaning there: without one the compiler would stop on it.
    if (for_check) {
        const QSet<QString> addr = addresses(project);
        const auto walk = [&](const QString& routine, const std::vector<LadderRung>& rungs) {
            for (size_t r = 0; r < rungs.size(); ++r)
                for (size_t i = 0; i < rungs[r].elements.size(); ++i) {
                    const LadderElement& e = rungs[r].elements[i];
                    for (const QString& field : code_fields(e.kind)) {
                        const QString text = field_value(e, field).trimmed();
                        if (is_direct_address(text) && !addr.contains(text))
                            out << Issue{routine,
                                         int(r) + 1,
                                         int(i) + 1,
                                         e.kind.toUpper(),
                                         field,
                                         text,
                                         QStringLiteral("es una dirección sin tag; asígnala a "
                                                        "un tag en la tabla de tags")}
                                       .message();
                    }
                }
        };
        walk(QStringLiteral("OB1"), project.ladder);
        for (const LadderSubroutine& sub : project.subroutines)
            walk(sub.name, sub.rungs);
    }

    const auto tag_issue = [&](const Variable& v, const QString& field, const QString& text,
                               const QString& why) {
        if (for_check && has_control(text))
            return;
        out << QStringLiteral("Tag «%1», campo %2: «%3» %4.")
                   .arg(shown(v.name, 40), field, shown(text), why);
    };
    static const QRegularExpression pin_number(QStringLiteral("^[0-9]+$"));
    for (const Variable& v : project.variables) {
        if (!is_word(v.name)) {
            if (!for_check)
                tag_issue(v, QStringLiteral("name"), v.name, name_problem(v.name));
            continue;
        }
        const QString pin = v.pin.trimmed();
        if (!pin.isEmpty() && !is_word(pin) && !pin_number.match(pin).hasMatch())
            tag_issue(v, QStringLiteral("pin"), v.pin,
                      QStringLiteral("no es un pin (un número o un nombre como A0)"));
        // A tag of the Arduino code is declared by that code: its initial value and alias
        // are never written into the sketch.
        const bool declared_here = v.source.toUpper() != QLatin1String("ARDUINO");
        const QString initial = v.initial.trimmed();
        if (declared_here && v.data_type.toUpper() != QLatin1String("BOOL") && !initial.isEmpty() &&
            !is_word(initial) && !is_c_number(initial))
            tag_issue(v, QStringLiteral("initial"), v.initial,
                      QStringLiteral("no es un valor inicial (un número, TRUE/FALSE u otro tag)"));
        const QString alias = v.alias_of.trimmed();
        if (declared_here && !alias.isEmpty() && !is_word(alias) && !is_member_access(alias))
            tag_issue(v, QStringLiteral("alias_of"), v.alias_of,
                      QStringLiteral("no nombra un tag ni un miembro de instancia"));
        if (!pin.isEmpty() && !is_word(v.io_mode.trimmed()))
            tag_issue(v, QStringLiteral("io_mode"), v.io_mode,
                      QStringLiteral("no es un modo de E/S (AUTO, INPUT, INPUT_PULLUP, OUTPUT)"));
    }
    // A library entry becomes one #include line.
    static const QRegularExpression header(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
    if (!for_check)
        for (const QString& entry : project.libraries) {
            const QString lib = entry.trimmed();
            if (!lib.isEmpty() &&
                (has_control(lib) ||
                 (!lib.startsWith(QLatin1String("#include")) && !header.match(lib).hasMatch())))
                out << QStringLiteral("Biblioteca «%1»: no es un nombre de cabecera.")
                           .arg(shown(lib));
        }
    for (const STBlock& b : project.st_blocks)
        if (b.enabled && !is_word(InstructionSet::instance_name(b.name)))
            out << QStringLiteral("Bloque ST «%1»: %2.")
                       .arg(shown(b.name, 40), name_problem(b.name));
    for (const LadderSubroutine& s : project.subroutines)
        if (s.enabled && !is_word(InstructionSet::instance_name(s.name)))
            out << QStringLiteral("Subrutina «%1»: %2.")
                       .arg(shown(s.name, 40), name_problem(s.name));
    return out;
}

} // namespace kivo

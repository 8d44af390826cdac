// Ladder translation: each rung becomes straight-line C++ around one Boolean power variable;
// branch groups are computed in variables of their own and ORed back into it.

#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/generated_text.h"
#include "core/codegen/generation_cache.h"
#include "core/model/instruction_set.h"
#include "core/model/operand_grammar.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <climits>
#include <cmath>

namespace kivo {

namespace {

using codegen::comment_text;

QString up(const QString& s)
{
    return s.toUpper();
}

// An operand field as translated: an empty field takes its kind's default first.
QString with_default(const LadderElement& e, const QString& value, OperandField field)
{
    return value.isEmpty() ? InstructionSet::translation_default(e.kind, field) : value;
}

QString record_text(const BranchRecord& record, const char* key)
{
    const JsonValue& v = record.value(QString::fromLatin1(key));
    switch (v.type()) {
    case JsonValue::Type::String:
        return v.as_string();
    case JsonValue::Type::Int:
        return QString::number(v.as_int());
    case JsonValue::Type::Real:
        return codegen::real_literal(v.as_real());
    case JsonValue::Type::Bool:
        return v.as_bool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return QString();
    }
}

// A whole number from a branch record; absent or null gives the fallback.
int record_int(const BranchRecord& record, const char* key, int fallback)
{
    const JsonValue& v = record.value(QString::fromLatin1(key));
    switch (v.type()) {
    case JsonValue::Type::Null:
        return fallback;
    case JsonValue::Type::Int:
        if (v.as_int() >= INT_MIN && v.as_int() <= INT_MAX)
            return static_cast<int>(v.as_int());
        break;
    case JsonValue::Type::Real: {
        const double d = v.as_real();
        if (std::isfinite(d) && d == std::trunc(d) && d >= INT_MIN && d <= INT_MAX)
            return static_cast<int>(d);
        break;
    }
    case JsonValue::Type::String: {
        bool ok = false;
        const int n = v.as_string().trimmed().toInt(&ok);
        if (ok)
            return n;
        break;
    }
    default:
        break;
    }
    throw CodegenError(
        QStringLiteral("Valor no entero en la rama (%1): %2")
            .arg(QString::fromLatin1(key), v.is_string() ? v.as_string() : QStringLiteral("?")));
}

bool is_whole_number(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// The C++ form of an IEC literal operand, or empty when the text is not one: TRUE and FALSE
// (a new counter's reset operand is "FALSE"), numbers with "_" separators or leading zeros
// (which C++ would read as octal), based integers (16#FF, 2#1010) and durations (in ms).
QString literal_cpp(const QString& s)
{
    if (s.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("true");
    if (s.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("false");
    static const QRegularExpression decimal(
        QStringLiteral("^([+-]?)([0-9][0-9_]*)((?:\\.[0-9][0-9_]*)?(?:[eE][+-]?[0-9]+)?)$"));
    if (const QRegularExpressionMatch m = decimal.match(s); m.hasMatch()) {
        QString digits = m.captured(2).remove(QLatin1Char('_'));
        qsizetype zeros = 0;
        while (zeros + 1 < digits.size() && digits.at(zeros) == QLatin1Char('0'))
            ++zeros;
        return m.captured(1) + digits.mid(zeros) + m.captured(3).remove(QLatin1Char('_'));
    }
    static const QRegularExpression based(QStringLiteral("^([+-]?)(2|8|16)#([0-9A-Fa-f_]+)$"));
    if (const QRegularExpressionMatch m = based.match(s); m.hasMatch()) {
        bool ok = false;
        const qulonglong v =
            m.captured(3).remove(QLatin1Char('_')).toULongLong(&ok, m.captured(2).toInt());
        if (ok)
            return m.captured(1) + QString::number(v) +
                   (v > 0x7FFFFFFFULL ? QStringLiteral("UL") : QString());
    }
    if (const qint64 ms = OperandGrammar::duration_ms(s); ms >= 0)
        return QString::number(ms);
    return QString();
}

} // namespace

QString ArduinoCodeGenerator::_operand_cpp(const QString& operand) const
{
    QString s = operand.isEmpty() ? QStringLiteral("0") : operand;
    s = s.trimmed();
    const auto it = address_map_.constFind(s);
    if (it != address_map_.constEnd())
        return *it;
    if (s.startsWith(QLatin1Char('@')))
        s.remove(0, 1);
    if (const QString literal = literal_cpp(OperandGrammar::strip_type_prefix(s));
        !literal.isEmpty())
        return literal;
    if (s.isEmpty())
        return QStringLiteral("0");
    // Only names and members pass as they are; anything else would be pasted in as code.
    if (!OperandGrammar::problem(s).isEmpty())
        throw CodegenError(
            QStringLiteral("Operando no válido: «%1»").arg(OperandGrammar::shown(s)));
    return s;
}

QString ArduinoCodeGenerator::_contact_expr(const LadderElement& e) const
{
    const QString x = _operand_cpp(with_default(e, e.symbol, OperandField::Symbol));
    return e.negated ? QStringLiteral("(!(%1))").arg(x) : QStringLiteral("(%1)").arg(x);
}

QString ArduinoCodeGenerator::_op_expr(const LadderElement& e) const
{
    static const QHash<QString, QString> ops = {
        {QStringLiteral("EQ"), QStringLiteral("==")}, {QStringLiteral("NE"), QStringLiteral("!=")},
        {QStringLiteral("GT"), QStringLiteral(">")},  {QStringLiteral("GE"), QStringLiteral(">=")},
        {QStringLiteral("LT"), QStringLiteral("<")},  {QStringLiteral("LE"), QStringLiteral("<=")},
    };
    return QStringLiteral("(%1) %2 (%3)")
        .arg(_operand_cpp(e.symbol), ops.value(up(e.kind)), _operand_cpp(e.parameter));
}

int ArduinoCodeGenerator::_layout_column(const LadderElement& e, int fallback)
{
    return e.column < 0 ? fallback : e.column;
}

QString ArduinoCodeGenerator::_instance_name(const LadderElement& e, int rung_number)
{
    if (e.symbol.isEmpty())
        return QStringLiteral("I%1").arg(rung_number);
    return InstructionSet::instance_name(e.symbol);
}

QString ArduinoCodeGenerator::_timer_preset(const LadderElement& e) const
{
    const QString pt = with_default(e, e.parameter.trimmed(), OperandField::Parameter);
    if (is_whole_number(pt)) {
        // Milliseconds are decimal: a leading zero would make C++ read 0500 as octal.
        qsizetype zeros = 0;
        while (zeros + 1 < pt.size() && pt.at(zeros) == QLatin1Char('0'))
            ++zeros;
        return pt.mid(zeros) + QStringLiteral("UL");
    }
    if (const qint64 ms = OperandGrammar::duration_ms(pt); ms >= 0)
        return QString::number(ms) + QStringLiteral("UL");
    return QStringLiteral("(unsigned long)(%1)").arg(_operand_cpp(pt));
}

void ArduinoCodeGenerator::_emit_ladder_element(QStringList& out, const QString& P,
                                                const LadderElement& e, int rung_number) const
{
    const QString kind = up(e.kind);
    const auto line = [&](const QString& text) { out << QStringLiteral("    ") + text; };
    using F = OperandField;
    const auto op = [&](const QString& value, OperandField field) {
        return _operand_cpp(with_default(e, value, field));
    };
    // Instance and block kinds name their symbol otherwise; only the others translate it.
    const QString D = OperandGrammar::code_fields(kind).contains(QLatin1String("symbol"))
                          ? _operand_cpp(e.symbol)
                          : QString();

    if (kind == QLatin1String("CONTACT")) {
        line(QStringLiteral("%1 = %1 && %2;").arg(P, _contact_expr(e)));
    } else if (kind == QLatin1String("PARALLEL_CONTACTS")) {
        const QString p3 = up(e.parameter3.trimmed());
        const bool b_nc =
            p3 == QLatin1String("1") || p3 == QLatin1String("TRUE") || p3 == QLatin1String("NC");
        const QString y = op(e.parameter, F::Parameter);
        const QString b = b_nc ? QStringLiteral("(!(%1))").arg(y) : QStringLiteral("(%1)").arg(y);
        line(QStringLiteral("%1 = %1 && (%2 || %3);").arg(P, _contact_expr(e), b));
    } else if (kind == QLatin1String("COIL")) {
        line(e.negated ? QStringLiteral("%1 = !(%2);").arg(D, P)
                       : QStringLiteral("%1 = %2;").arg(D, P));
    } else if (kind == QLatin1String("SET")) {
        line(QStringLiteral("if (%1) %2 = true;").arg(P, D));
    } else if (kind == QLatin1String("RESET")) {
        line(QStringLiteral("if (%1) %2 = false;").arg(P, D));
    } else if (kind == QLatin1String("RTO")) {
        const QString I = _instance_name(e, rung_number);
        line(QStringLiteral("%1.update(%2, %3, (%4));")
                 .arg(I, P, _timer_preset(e), op(e.parameter2, F::Parameter2)));
        line(QStringLiteral("%1 = %2.Q;").arg(P, I));
    } else if (InstructionSet::is_timer_kind(kind)) {
        const QString I = _instance_name(e, rung_number);
        line(QStringLiteral("%1.update(%2, %3);").arg(I, P, _timer_preset(e)));
        line(QStringLiteral("%1 = %2.Q;").arg(P, I));
    } else if (InstructionSet::is_counter_kind(kind)) {
        const QString I = _instance_name(e, rung_number);
        const char* call = kind == QLatin1String("CTU") ? "up" : "down";
        line(QStringLiteral("%1.%2(%3, (%4), %5);")
                 .arg(I, QString::fromLatin1(call), P, op(e.parameter2, F::Parameter2),
                      op(e.parameter, F::Parameter)));
        line(QStringLiteral("%1 = %2.Q;").arg(P, I));
    } else if (kind == QLatin1String("R_TRIG")) {
        line(QStringLiteral("%1 = %2.rising(%1);").arg(P, _instance_name(e, rung_number)));
    } else if (kind == QLatin1String("F_TRIG")) {
        line(QStringLiteral("%1 = %2.falling(%1);").arg(P, _instance_name(e, rung_number)));
    } else if (InstructionSet::is_comparator_kind(kind)) {
        line(QStringLiteral("%1 = %1 && (%2);").arg(P, _op_expr(e)));
    } else if (kind == QLatin1String("MOVE")) {
        line(QStringLiteral("if (%1) %2 = %3;").arg(P, D, op(e.parameter, F::Parameter)));
    } else if (kind == QLatin1String("ADD") || kind == QLatin1String("SUB") ||
               kind == QLatin1String("MUL")) {
        const char* o = kind == QLatin1String("ADD")   ? "+"
                        : kind == QLatin1String("SUB") ? "-"
                                                       : "*";
        line(QStringLiteral("if (%1) %2 = (%3) %4 (%5);")
                 .arg(P, D, op(e.parameter, F::Parameter), QString::fromLatin1(o),
                      op(e.parameter2, F::Parameter2)));
    } else if (kind == QLatin1String("DIV") || kind == QLatin1String("MOD")) {
        const QString o = kind == QLatin1String("DIV") ? QStringLiteral("/") : QStringLiteral("%");
        const QString B = op(e.parameter2, F::Parameter2);
        line(QStringLiteral("if (%1 && (%2) != 0) %3 = (%4) %5 (%2);")
                 .arg(P, B, D, op(e.parameter, F::Parameter), o));
    } else if (kind == QLatin1String("CALL_ST") || kind == QLatin1String("CALL_SUB")) {
        line(QStringLiteral("if (%1) %2();").arg(P, codegen::word_name(e.symbol)));
    } else if (kind == QLatin1String("ANALOG_READ")) {
        // The pin's input image, read once at the start of the scan.
        const QString pin = op(e.parameter, F::Parameter);
        const QString image = _analog_image(pin);
        line(image.isEmpty() ? QStringLiteral("if (%1) %2 = analogRead(%3);").arg(P, D, pin)
                             : QStringLiteral("if (%1) %2 = %3;").arg(P, D, image));
    } else if (kind == QLatin1String("PWM_WRITE")) {
        // The duty goes out with the other outputs at the end of the scan.
        const QString pin = op(e.parameter, F::Parameter);
        const QString duty =
            QStringLiteral("constrain((int)(%1),0,255)").arg(_operand_cpp(e.symbol));
        if (_pwm_pins().contains(pin))
            line(QStringLiteral("if (%1) __kivo_pwm_%2 = %3;").arg(P, _safe_ident(pin), duty));
        else
            line(QStringLiteral("if (%1) analogWrite(%2, %3);").arg(P, pin, duty));
    } else if (kind == QLatin1String("SCALE")) {
        const QString S = op(e.parameter, F::Parameter), R0 = op(e.parameter2, F::Parameter2),
                      R1 = op(e.parameter3, F::Parameter3), E0 = op(e.parameter4, F::Parameter4),
                      E1 = op(e.parameter5, F::Parameter5);
        line(QStringLiteral("if (%1 && ((%2)-(%3)) != 0) %4 = (%5) + (((float)(%6)-(%3)) * "
                            "((%7)-(%5)) / ((%2)-(%3)));")
                 .arg(P, R1, R0, D, E0, S, E1));
    } else if (kind == QLatin1String("LIMIT")) {
        line(QStringLiteral("if (%1) %2 = constrain((%3), (%4), (%5));")
                 .arg(P, D, op(e.parameter, F::Parameter), op(e.parameter2, F::Parameter2),
                      op(e.parameter3, F::Parameter3)));
    } else if (kind == QLatin1String("NOP")) {
        line(QStringLiteral("// NOP"));
    } else {
        line(codegen::guard_comment_line(QStringLiteral("// Elemento no implementado: ") +
                                         comment_text(kind)));
    }
}

void ArduinoCodeGenerator::_translate_rung(QStringList& out, LadderRung& rung, int n)
{
    const QString P = QStringLiteral("__rung_%1").arg(n);
    QString head = QStringLiteral("    // ") + comment_text(rung.name) + QStringLiteral(": ");
    if (!rung.title.isEmpty())
        head += comment_text(rung.title) + QStringLiteral(" — ");
    head += comment_text(rung.comment);
    while (head.endsWith(QLatin1Char(' ')))
        head.chop(1);
    out << codegen::guard_comment_line(head);
    out << QStringLiteral("    bool %1 = true;").arg(P);

    std::vector<LadderElement>& els = rung.elements;
    for (size_t i = 0; i < els.size(); ++i)
        els[i].column = _layout_column(els[i], static_cast<int>(i));

    std::vector<int> outputs, main_line, rest;
    for (size_t i = 0; i < els.size(); ++i) {
        const int idx = static_cast<int>(i);
        if (InstructionSet::is_output_kind(els[i].kind))
            outputs.push_back(idx);
        else if (els[i].lane == 0 && els[i].branch_id.isEmpty())
            main_line.push_back(idx);
        else
            rest.push_back(idx);
    }
    std::stable_sort(main_line.begin(), main_line.end(),
                     [&](int a, int b) { return els[a].column < els[b].column; });

    if (rung.branches.empty()) {
        for (int i : main_line)
            _emit_ladder_element(out, P, els[i], n);
        for (int i : rest)
            _emit_ladder_element(out, P, els[i], n);
    } else {
        _translate_branches(out, rung, n, main_line);
    }
    for (int i : outputs)
        _emit_ladder_element(out, P, els[i], n);
    if (els.empty())
        out << QStringLiteral("    // Network vacío");
    out << QString();
}

void ArduinoCodeGenerator::_translate_branches(QStringList& out, LadderRung& rung, int n,
                                               const std::vector<int>& main_line)
{
    const QString P = QStringLiteral("__rung_%1").arg(n);
    const std::vector<LadderElement>& els = rung.elements;

    struct Leg
    {
        QString id;
        int lane;
    };
    struct Group
    {
        QString name;
        int start;
        int end;
        std::vector<Leg> legs;
    };
    std::vector<Group> groups;
    for (size_t r = 0; r < rung.branches.size(); ++r) {
        const BranchRecord& rec = rung.branches[r];
        QString id = record_text(rec, "id");
        if (id.isEmpty())
            id = QStringLiteral("B%1").arg(r + 1);
        QString group = record_text(rec, "group");
        if (group.isEmpty())
            group = id;
        const int from = record_int(rec, "from_col", 0);
        const int to = record_int(rec, "to_col", from);
        const int lane = record_int(rec, "lane", 1);
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return g.name == group; });
        if (it == groups.end()) {
            groups.push_back({group, from, to, {}});
            it = groups.end() - 1;
        } else {
            it->start = std::min(it->start, from);
            it->end = std::max(it->end, to);
        }
        it->legs.push_back({id, lane});
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });

    long long cursor = -1000000000LL;
    int k = 0;
    for (Group& g : groups) {
        ++k;
        long long s = g.start;
        const long long e = g.end;
        if (s <= cursor) {
            out << codegen::guard_comment_line(
                QStringLiteral("    // WARNING: branch group %1 overlaps a previous group; "
                               "normalized by editor expected")
                    .arg(comment_text(g.name)));
            s = cursor + 1;
        }
        for (int i : main_line)
            if (els[i].column > cursor && els[i].column < s)
                _emit_ladder_element(out, P, els[i], n);
        const QString gin = QStringLiteral("%1_g%2_in").arg(P).arg(k);
        const QString gmain = QStringLiteral("%1_g%2_main").arg(P).arg(k);
        out << QStringLiteral("    bool %1 = %2;").arg(gin, P);
        out << QStringLiteral("    bool %1 = %2;").arg(gmain, gin);
        for (int i : main_line)
            if (els[i].column >= s && els[i].column <= e)
                _emit_ladder_element(out, gmain, els[i], n);
        std::stable_sort(g.legs.begin(), g.legs.end(),
                         [](const Leg& a, const Leg& b) { return a.lane < b.lane; });
        QStringList terms{gmain};
        int j = 0;
        for (const Leg& leg : g.legs) {
            ++j;
            const QString gb = QStringLiteral("%1_g%2_b%3").arg(P).arg(k).arg(j);
            out << QStringLiteral("    bool %1 = %2;").arg(gb, gin);
            std::vector<int> on_leg;
            for (size_t i = 0; i < els.size(); ++i)
                if (els[i].branch_id == leg.id)
                    on_leg.push_back(static_cast<int>(i));
            std::stable_sort(on_leg.begin(), on_leg.end(),
                             [&](int a, int b) { return els[a].column < els[b].column; });
            for (int i : on_leg)
                _emit_ladder_element(out, gb, els[i], n);
            terms << gb;
        }
        out << QStringLiteral("    %1 = %2;").arg(P, terms.join(QStringLiteral(" || ")));
        cursor = std::max(cursor, e);
    }
    for (int i : main_line)
        if (els[i].column > cursor)
            _emit_ladder_element(out, P, els[i], n);
}

QString ArduinoCodeGenerator::_ladder_scan_for(std::vector<LadderRung>& rungs, int base)
{
    QStringList out;
    for (size_t i = 0; i < rungs.size(); ++i) {
        const int n = base + static_cast<int>(i) + 1;
        if (!cache_) {
            _translate_rung(out, rungs[i], n);
            continue;
        }
        if (const GenerationCache::Rung* kept = cache_->rung(n, rungs[i])) {
            out << kept->lines;
            if (!(kept->after == rungs[i]))
                rungs[i] = kept->after;
            continue;
        }
        GenerationCache::Rung translated{rungs[i], {}, {}};
        const qsizetype from = out.size();
        _translate_rung(out, rungs[i], n);
        translated.after = rungs[i];
        translated.lines = out.mid(from);
        cache_->keep_rung(n, std::move(translated));
    }
    return out.join(QLatin1Char('\n'));
}

QString ArduinoCodeGenerator::_ladder_scan()
{
    return _ladder_scan_for(p->ladder, 0);
}

QString ArduinoCodeGenerator::_subroutine_functions()
{
    QStringList chunks;
    for (size_t s = 0; s < p->subroutines.size(); ++s) {
        LadderSubroutine& sub = p->subroutines[s];
        if (!sub.enabled)
            continue;
        const QString head = codegen::guard_comment_line(QStringLiteral("// %1 %2 - %3")
                                                             .arg(comment_text(sub.block_type),
                                                                  comment_text(sub.name),
                                                                  comment_text(sub.comment)));
        chunks << head + QStringLiteral("\nvoid ") + codegen::word_name(sub.name) +
                      QStringLiteral("() {\n") +
                      _ladder_scan_for(sub.rungs, 1000 + 100 * static_cast<int>(s)) +
                      QStringLiteral("\n}");
    }
    return chunks.join(QStringLiteral("\n\n"));
}

RuntimeInstances ArduinoCodeGenerator::_instances() const
{
    if (instances_)
        return *instances_;
    RuntimeInstances& sets = instances_.emplace();
    // One set per list, so that a project with many instances is not searched line by line.
    QHash<const QStringList*, QSet<QString>> seen;
    const auto add = [&seen](QStringList& list, const QString& name) {
        if (!seen[&list].contains(name)) {
            seen[&list].insert(name);
            list << name;
        }
    };
    const auto collect = [&](const std::vector<LadderRung>& rungs, int base) {
        for (size_t r = 0; r < rungs.size(); ++r) {
            const int n = base + static_cast<int>(r) + 1;
            for (const LadderElement& e : rungs[r].elements) {
                // Upper-cased like every other reader of kinds, so a hand-written "ton" is both
                // called and declared.
                const QString kind = up(e.kind);
                const QString name = _instance_name(e, n);
                if (kind == QLatin1String("TON"))
                    add(sets.on_delay, name);
                else if (kind == QLatin1String("TOF"))
                    add(sets.off_delay, name);
                else if (kind == QLatin1String("TP"))
                    add(sets.pulse, name);
                else if (kind == QLatin1String("RTO"))
                    add(sets.retentive_on_delay, name);
                else if (InstructionSet::is_counter_kind(kind))
                    add(sets.counters, name);
                else if (InstructionSet::is_edge_kind(kind))
                    add(sets.edges, name);
            }
        }
    };
    collect(p->ladder, 0);
    for (size_t s = 0; s < p->subroutines.size(); ++s)
        collect(p->subroutines[s].rungs, 1000 + 100 * static_cast<int>(s));
    // Instances declared in the VAR sections of Structured Text blocks.
    for (const STBlock& b : p->st_blocks) {
        if (!b.enabled)
            continue;
        for (const auto& [name, kind] : st_declared_instances(b.code)) {
            if (kind == QLatin1String("TON"))
                add(sets.on_delay, name);
            else if (kind == QLatin1String("TOF"))
                add(sets.off_delay, name);
            else if (kind == QLatin1String("TP"))
                add(sets.pulse, name);
            else if (InstructionSet::is_counter_kind(kind))
                add(sets.counters, name);
            else
                add(sets.edges, name);
        }
    }
    return sets;
}

} // namespace kivo

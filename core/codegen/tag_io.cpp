// Tag declarations and physical I/O: one global per tag, pin set-up, input acquisition, the
// output commit, the I/O check and the output summary of the sketch header.

#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/generated_text.h"
#include "core/model/instruction_set.h"

#include <QSet>

namespace kivo {

namespace {

using codegen::comment_text;

QString up(const QString& s)
{
    return s.toUpper();
}
bool has_pin(const Variable& v)
{
    return !v.pin.trimmed().isEmpty();
}
bool is_bool(const Variable& v)
{
    return up(v.data_type) == QLatin1String("BOOL");
}
bool from_arduino(const Variable& v)
{
    return up(v.source) == QLatin1String("ARDUINO");
}

QString join_lines(const QStringList& lines, const char* when_empty)
{
    if (lines.isEmpty())
        return QString::fromUtf8(when_empty);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

const QHash<QString, QString>& ArduinoCodeGenerator::cpp_types()
{
    static const QHash<QString, QString> types = {
        {QStringLiteral("BOOL"), QStringLiteral("bool")},
        {QStringLiteral("BYTE"), QStringLiteral("uint8_t")},
        {QStringLiteral("WORD"), QStringLiteral("uint16_t")},
        {QStringLiteral("INT"), QStringLiteral("int16_t")},
        {QStringLiteral("DINT"), QStringLiteral("int32_t")},
        {QStringLiteral("DWORD"), QStringLiteral("uint32_t")},
        {QStringLiteral("REAL"), QStringLiteral("float")},
        {QStringLiteral("LREAL"), QStringLiteral("double")},
    };
    return types;
}

QString ArduinoCodeGenerator::_cpp_type(const Variable& v) const
{
    return cpp_types().value(up(v.data_type), QStringLiteral("int32_t"));
}

QString ArduinoCodeGenerator::_initial(const Variable& v) const
{
    const QString text = v.initial.trimmed();
    const QString u = up(text);
    if (is_bool(v)) {
        const bool on = u == QLatin1String("TRUE") || u == QLatin1String("1") ||
                        u == QLatin1String("ON") || u == QLatin1String("HIGH");
        return on ? QStringLiteral("true") : QStringLiteral("false");
    }
    if (u.isEmpty() || u == QLatin1String("FALSE") || u == QLatin1String("OFF") ||
        u == QLatin1String("LOW"))
        return QStringLiteral("0");
    if (u == QLatin1String("TRUE") || u == QLatin1String("ON") || u == QLatin1String("HIGH"))
        return QStringLiteral("1");
    return text;
}

QString ArduinoCodeGenerator::_var_declarations() const
{
    QStringList lines;
    std::vector<const Variable*> aliases;
    for (const Variable& v : p->variables) {
        if (from_arduino(v))
            continue;
        if (!v.alias_of.isEmpty()) {
            aliases.push_back(&v);
            continue;
        }
        QString line = QStringLiteral("%1 %2 = %3;").arg(_cpp_type(v), v.name, _initial(v));
        QStringList notes;
        if (!v.address.isEmpty())
            notes << comment_text(v.address);
        if (!v.comment.isEmpty())
            notes << comment_text(v.comment);
        if (!notes.isEmpty())
            line += QStringLiteral(" // ") + notes.join(QStringLiteral(" | "));
        lines << codegen::guard_comment_line(line);
    }
    for (const Variable* v : aliases) {
        const QString target = v->alias_of.trimmed();
        if (target.isEmpty())
            continue;
        QString line = QStringLiteral("%1& %2 = %3; // alias").arg(_cpp_type(*v), v->name, target);
        if (!v->address.isEmpty())
            line += QLatin1Char(' ') + comment_text(v->address);
        lines << codegen::guard_comment_line(line);
    }
    return lines.join(QLatin1Char('\n'));
}

QString ArduinoCodeGenerator::_io_mode(const Variable& v) const
{
    const QString mode = up(v.io_mode);
    if (mode == QLatin1String("AUTO"))
        return up(v.area) == QLatin1String("I") ? QStringLiteral("INPUT_PULLUP")
                                                : QStringLiteral("OUTPUT");
    return mode;
}

QString ArduinoCodeGenerator::_io_setup() const
{
    QStringList lines;
    const auto add = [&](const QString& line) {
        lines << codegen::guard_comment_line(QStringLiteral("    ") + line);
    };
    for (const Variable& v : p->variables) {
        if (!has_pin(v))
            continue;
        const QString area = up(v.area);
        const QString name = comment_text(v.name);
        if (area == QLatin1String("I")) {
            add(QStringLiteral("pinMode(%1, %2); // I %3").arg(v.pin, _io_mode(v), name));
        } else if (area == QLatin1String("Q") && is_bool(v)) {
            const QString off = v.inverted ? QStringLiteral("HIGH") : QStringLiteral("LOW");
            add(QStringLiteral("digitalWrite(%1, %2); // preload OFF before OUTPUT — %3")
                    .arg(v.pin, off, name));
            add(QStringLiteral("pinMode(%1, OUTPUT); // Q %2").arg(v.pin, name));
        } else if (area == QLatin1String("AQ")) {
            add(QStringLiteral("pinMode(%1, OUTPUT); // AQ %2").arg(v.pin, name));
            add(QStringLiteral("analogWrite(%1, 0); // safe initial output").arg(v.pin));
        } else if (area == QLatin1String("AI")) {
            add(QStringLiteral("// AI %1: entrada analógica %2").arg(name, comment_text(v.pin)));
        }
    }
    return join_lines(lines, "    // Sin E/S físicas configuradas");
}

QString ArduinoCodeGenerator::_read_inputs() const
{
    QStringList lines;
    for (const Variable& v : p->variables) {
        if (!has_pin(v))
            continue;
        const QString area = up(v.area);
        if (area == QLatin1String("I") && is_bool(v)) {
            lines << QStringLiteral("    %1 = (digitalRead(%2) == %3);")
                         .arg(v.name, v.pin,
                              v.inverted ? QStringLiteral("LOW") : QStringLiteral("HIGH"));
        } else if (area == QLatin1String("AI") && !from_arduino(v)) {
            if (!v.analog_auto_scale) {
                lines << QStringLiteral("    %1 = analogRead(%2);").arg(v.name, v.pin);
                continue;
            }
            const double r0 = v.analog_raw_min, r1 = v.analog_raw_max;
            const double e0 = v.analog_eng_min, e1 = v.analog_eng_max;
            const double den = r1 == r0 ? 1.0 : r1 - r0;
            using codegen::real_literal;
            lines << QStringLiteral(
                         "    %1 = (%2) + (((float)analogRead(%3) - (%4)) * ((%5) - (%2)) / (%6));")
                         .arg(v.name, real_literal(e0), v.pin, real_literal(r0), real_literal(e1),
                              real_literal(den));
        }
    }
    return join_lines(lines, "    // Sin entradas físicas");
}

QString ArduinoCodeGenerator::_safe_ident(const QString& text)
{
    return codegen::safe_ident(text);
}

std::vector<const Variable*> ArduinoCodeGenerator::_digital_output_vars() const
{
    std::vector<const Variable*> out;
    for (const Variable& v : p->variables)
        if (up(v.area) == QLatin1String("Q") && is_bool(v) && has_pin(v))
            out.push_back(&v);
    return out;
}

QString ArduinoCodeGenerator::_io_shadow_declarations() const
{
    QStringList lines;
    for (const Variable* v : _digital_output_vars())
        lines << QStringLiteral("bool __kivo_pinraw_%1 = false;").arg(_safe_ident(v->name));
    return lines.join(QLatin1Char('\n'));
}

QString ArduinoCodeGenerator::_write_outputs() const
{
    QStringList lines;
    for (const Variable& v : p->variables) {
        if (!has_pin(v))
            continue;
        const QString area = up(v.area);
        const QString name = comment_text(v.name);
        if (area == QLatin1String("Q") && is_bool(v)) {
            const QString on = v.inverted ? QStringLiteral("LOW") : QStringLiteral("HIGH");
            const QString off = v.inverted ? QStringLiteral("HIGH") : QStringLiteral("LOW");
            lines << codegen::guard_comment_line(
                QStringLiteral("    digitalWrite(%1, %2 ? %3 : %4); // Q %5")
                    .arg(v.pin, v.name, on, off, name));
            lines << QStringLiteral("    __kivo_pinraw_%1 = (digitalRead(%2) == HIGH);")
                         .arg(_safe_ident(v.name), v.pin);
        } else if (area == QLatin1String("AQ")) {
            lines << codegen::guard_comment_line(
                QStringLiteral("    analogWrite(%1, constrain((int)(%2), 0, 255)); // AQ/PWM %3")
                    .arg(v.pin, v.name, name));
        }
    }
    return join_lines(lines, "    // Sin salidas físicas");
}

QString ArduinoCodeGenerator::_physical_output_function() const
{
    return QStringLiteral("void KIVO_syncPhysicalOutputs() {\n") + _write_outputs() +
           QStringLiteral("\n}");
}

PhysicalIoIssues ArduinoCodeGenerator::physical_io_issues() const
{
    PhysicalIoIssues result;
    struct Use
    {
        QString rung;
        QString symbol;
        QString kind;
    };
    std::vector<Use> uses;
    QSet<QString> seen;
    const auto collect = [&](const std::vector<LadderRung>& rungs) {
        for (const LadderRung& r : rungs)
            for (const LadderElement& e : r.elements) {
                if (!InstructionSet::is_output_kind(e.kind) || e.symbol.isEmpty())
                    continue;
                const QString kind = up(e.kind);
                const QString key = e.symbol + QChar(0) + kind;
                if (seen.contains(key))
                    continue;
                seen.insert(key);
                uses.push_back({r.name, e.symbol, kind});
            }
    };
    collect(p->ladder);
    for (const LadderSubroutine& s : p->subroutines)
        collect(s.rungs);

    for (const Use& u : uses) {
        const auto found = variables_.constFind(u.symbol);
        if (found == variables_.constEnd()) {
            result.errors
                << QStringLiteral("%1: %2 %3 no tiene tag definido.").arg(u.rung, u.kind, u.symbol);
            continue;
        }
        const Variable* tag = &*found; // a later tag of the same name replaced an earlier one
        const QString area = up(tag->area);
        if (area == QLatin1String("Q")) {
            if (!is_bool(*tag))
                result.errors
                    << QStringLiteral(
                           "%1: una salida digital Q usada por %2 debe ser BOOL (actual: %3).")
                           .arg(u.symbol, u.kind, tag->data_type);
            if (!has_pin(*tag))
                result.errors
                    << QStringLiteral(
                           "%1: está clasificada como Q pero no tiene Pin Arduino asignado.")
                           .arg(u.symbol);
        } else if (area == QLatin1String("I") || area == QLatin1String("AI") ||
                   area == QLatin1String("AQ")) {
            result.errors << QStringLiteral("%1: %2 no puede escribir sobre área %3. Usa Q para "
                                            "salida digital o M/DB para memoria.")
                                 .arg(u.symbol, u.kind, area);
        } else if ((area == QLatin1String("M") || area == QLatin1String("DB")) &&
                   tag->auto_created) {
            result.warnings
                << QStringLiteral(
                       "%1: la bobina está en área %2; es memoria interna y NO escribirá un pin. "
                       "Si debe accionar hardware, cambia Área a Q y asigna Pin.")
                       .arg(u.symbol, area);
        }
    }

    QStringList pin_order;
    QHash<QString, QStringList> by_pin;
    for (const Variable& v : p->variables) {
        const QString area = up(v.area);
        if (!has_pin(v) || !(area == QLatin1String("I") || area == QLatin1String("Q") ||
                             area == QLatin1String("AI") || area == QLatin1String("AQ")))
            continue;
        const QString pin = v.pin.trimmed();
        if (!by_pin.contains(pin))
            pin_order << pin;
        by_pin[pin] << QStringLiteral("%1(%2)").arg(v.name, area);
    }
    for (const QString& pin : pin_order) {
        const QStringList& names = by_pin[pin];
        if (names.size() > 1)
            result.warnings << QStringLiteral("Pin %1 está asignado a múltiples tags: %2.")
                                   .arg(pin, names.join(QStringLiteral(", ")));
    }
    return result;
}

QString ArduinoCodeGenerator::physical_io_summary() const
{
    QStringList lines;
    for (const Variable& v : p->variables) {
        if (up(v.area) != QLatin1String("Q"))
            continue;
        const QString name = comment_text(v.name);
        if (has_pin(v))
            lines << QStringLiteral("//   Q %1 -> pin %2 %3")
                         .arg(name, comment_text(v.pin),
                              v.inverted ? QStringLiteral("[ACTIVE-LOW]")
                                         : QStringLiteral("[ACTIVE-HIGH]"));
        else
            lines << QStringLiteral("//   Q %1 -> SIN PIN (ERROR DE MAPEO)").arg(name);
    }
    return join_lines(lines, "//   Sin salidas Q físicas mapeadas");
}

} // namespace kivo

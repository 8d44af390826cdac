// Tag declarations and physical I/O: one global per tag, pin set-up, input acquisition, the
// output commit, the I/O check and the output summary of the sketch header.

#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/generated_text.h"
#include "core/codegen/hmi_exposure.h"
#include "core/codegen/modbus_sketch.h"
#include "core/codegen/structured_text_compiler.h"
#include "core/model/instruction_set.h"
#include "core/retain/retain_layout.h"
#include "core/tags/tag_table.h"
#include "core/toolchain/board_pins.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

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

bool is_identifier_text(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(s).hasMatch();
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
    // With the link enabled every tag is a KivoTag of the bridge: a force holds against every
    // write of the scan (see the bridge header). Without it, plain variables.
    const QHash<QString, int> bits = hmi_tag_bits(*p);
    const bool held = !bits.isEmpty();
    QStringList lines;
    QStringList sketch_bits; // tags the user's code declares (an adapted sketch's globals)
    QSet<QString> declared;
    std::vector<const Variable*> aliases;
    for (const Variable& v : p->variables) {
        if (from_arduino(v)) {
            if (held && !declared.contains(v.name) && is_identifier_text(v.name)) {
                declared.insert(v.name);
                sketch_bits
                    << QStringLiteral("KIVO_TAG_BIT_%1 = %2").arg(v.name).arg(bits.value(v.name));
            }
            continue;
        }
        if (!v.alias_of.isEmpty()) {
            aliases.push_back(&v);
            continue;
        }
        QString line = held && !declared.contains(v.name)
                           ? QStringLiteral("KivoTag<%1, %2> %3(%4);")
                                 .arg(_cpp_type(v))
                                 .arg(bits.value(v.name))
                                 .arg(v.name, _initial(v))
                           : QStringLiteral("%1 %2 = %3;").arg(_cpp_type(v), v.name, _initial(v));
        declared.insert(v.name);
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
        // The target may be a KivoTag or a plain global of the user's code.
        QString line =
            held ? QStringLiteral("auto& %1 = %2; // alias").arg(v->name, target)
                 : QStringLiteral("%1& %2 = %3; // alias").arg(_cpp_type(*v), v->name, target);
        if (!v->address.isEmpty())
            line += QLatin1Char(' ') + comment_text(v->address);
        lines << codegen::guard_comment_line(line);
    }
    // The adapted sketch declares its globals with KIVO_HMI_TAG(type, name): with the link,
    // a KivoTag on the tag's bit; without it, the plain variable.
    if (held && !sketch_bits.isEmpty())
        lines << QStringLiteral("enum : uint16_t { %1 };")
                     .arg(sketch_bits.join(QStringLiteral(", ")));
    else if (!held && std::any_of(p->variables.begin(), p->variables.end(), from_arduino))
        lines << QStringLiteral("#define KIVO_HMI_TAG(type, name) type name");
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

namespace {

bool is_plain_pin(const QString& pin)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_]+$"));
    return re.match(pin).hasMatch();
}

// The AI tag that holds a pin's reading as it is (not scaled), per trimmed pin.
const Variable* unscaled_ai_tag(const std::vector<Variable>& variables, const QString& pin)
{
    for (const Variable& v : variables)
        if (up(v.area) == QLatin1String("AI") && v.pin.trimmed() == pin && !from_arduino(v) &&
            !v.analog_auto_scale && !v.name.isEmpty())
            return &v;
    return nullptr;
}

} // namespace

QStringList ArduinoCodeGenerator::_element_pins(QLatin1StringView kind) const
{
    QStringList pins;
    const auto collect = [&](const std::vector<LadderRung>& rungs) {
        for (const LadderRung& r : rungs)
            for (const LadderElement& e : r.elements) {
                if (up(e.kind) != kind)
                    continue;
                QString pin = e.parameter.trimmed();
                if (pin.isEmpty())
                    pin = InstructionSet::translation_default(e.kind, OperandField::Parameter);
                pin = _operand_cpp(pin);
                if (is_plain_pin(pin) && !pins.contains(pin))
                    pins << pin;
            }
    };
    collect(p->ladder);
    for (const LadderSubroutine& s : p->subroutines)
        if (s.enabled)
            collect(s.rungs);
    return pins;
}

QStringList ArduinoCodeGenerator::_raw_analog_pins() const
{
    QStringList pins = _element_pins(QLatin1StringView("ANALOG_READ"));
    pins.removeIf([&](const QString& pin) { return unscaled_ai_tag(p->variables, pin); });
    return pins;
}

QStringList ArduinoCodeGenerator::_pwm_pins() const
{
    return _element_pins(QLatin1StringView("PWM_WRITE"));
}

QString ArduinoCodeGenerator::_analog_image(const QString& pin) const
{
    if (!is_plain_pin(pin))
        return {};
    if (const Variable* tag = unscaled_ai_tag(p->variables, pin))
        return tag->name;
    return QStringLiteral("__kivo_ai_") + _safe_ident(pin);
}

QString ArduinoCodeGenerator::_read_inputs() const
{
    // The input image: every physical input is read once, here, at the start of the scan;
    // the logic and the link see these values for the whole scan.
    QStringList lines;
    const QStringList raw = _raw_analog_pins();
    for (const QString& pin : raw)
        lines << QStringLiteral("    __kivo_ai_%1 = analogRead(%2);").arg(_safe_ident(pin), pin);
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
            // A pin that Ladder also reads raw is converted once from its raw image.
            const QString reading =
                raw.contains(v.pin.trimmed())
                    ? QStringLiteral("__kivo_ai_") + _safe_ident(v.pin.trimmed())
                    : QStringLiteral("analogRead(%1)").arg(v.pin);
            lines << QStringLiteral("    %1 = (%2) + (((float)%3 - (%4)) * ((%5) - (%2)) / (%6));")
                         .arg(v.name, real_literal(e0), reading, real_literal(r0), real_literal(e1),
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
    for (const QString& pin : _raw_analog_pins())
        lines << QStringLiteral("int __kivo_ai_%1 = 0; // %2 leído una vez por scan")
                     .arg(_safe_ident(pin), pin);
    for (const QString& pin : _pwm_pins())
        lines << QStringLiteral("uint8_t __kivo_pwm_%1 = 0; // PWM %2 escrito al final del scan")
                     .arg(_safe_ident(pin), pin);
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
    for (const QString& pin : _pwm_pins())
        lines << QStringLiteral("    analogWrite(%1, __kivo_pwm_%2); // PWM_WRITE %1")
                     .arg(pin, _safe_ident(pin));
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

    _name_issues(result.errors);
    _board_pin_issues(result.errors);
    result.errors << modbus_build_errors(*p);
    result.errors << retain::retain_errors(*p);
    if (const retain::RetainLayout kept = retain::layout_of(*p); !kept.empty()) {
        if (const QString wear = retain::life_warning(kept); !wear.isEmpty())
            result.warnings << wear;
    }
    // Past the registry's capacity the bridge cannot hold every entry: refused here, not left
    // to the compiler's assertion (or to entries the board would never list).
    if (p->hmi.enabled) {
        const int entries = hmi_max_vars(*p, _instances());
        if (entries > HMI_MAX_REGISTRATIONS)
            result.errors << QStringLiteral("Enlace KIVO HMI: el proyecto registra %1 variables "
                                            "(tags, entradas de diagnóstico de temporizadores, "
                                            "contadores y flancos, y registros del código C++); "
                                            "el firmware admite como máximo %2. Reduce los tags "
                                            "o desactiva el enlace KIVO HMI.")
                                 .arg(entries)
                                 .arg(HMI_MAX_REGISTRATIONS);
    }
    for (const StDiagnostic& d : st_diagnostics())
        result.errors << d.describe();
    _double_coil_warnings(result.warnings);
    // Too large an image is left out of the sketch, which still builds; say so before the
    // upload rather than when a recovery from the board fails.
    if (p->hmi.enabled && p->embed_project) {
        const qsizetype n = project_archive().compressed.size();
        if (n > PROJECT_IMAGE_LIMIT)
            result.warnings << QStringLiteral("Imagen del proyecto: %1 bytes comprimidos (más de "
                                              "%2); no se incrusta en la placa y el proyecto no "
                                              "podrá recuperarse desde ella.")
                                   .arg(n)
                                   .arg(PROJECT_IMAGE_LIMIT);
    }

    // One physical pin, however it is written ("13", "LED_BUILTIN"); a driven pin shared
    // with any other tag is an error, two inputs on one pin only a warning.
    for (const TagTable::PinClash& clash : TagTable::pin_clashes(p->variables, p->fqbn)) {
        QStringList names;
        for (const int i : clash.tags) {
            const Variable& v = p->variables[static_cast<size_t>(i)];
            names << QStringLiteral("%1(%2)").arg(v.name, up(v.area));
        }
        const QString text = QStringLiteral("Pin %1 está asignado a múltiples tags: %2.")
                                 .arg(clash.pin, names.join(QStringLiteral(", ")));
        if (clash.output)
            result.errors << text + QStringLiteral(" Una salida no puede compartir su pin.");
        else
            result.warnings << text;
    }
    return result;
}

void ArduinoCodeGenerator::_board_pin_issues(QStringList& errors) const
{
    const BoardPins* board = BoardPins::find(p->fqbn);
    if (!board)
        return;
    const QString& bname = board->name;
    // A digital pin that exists and is not the link's serial port; false after an error.
    const auto digital_ok = [&](const QString& who, const QString& pin_text,
                                const BoardPins::Pin& pin) {
        if (pin.digital < 0) {
            errors << QStringLiteral("%1: el pin %2 de %3 es sólo entrada analógica; no sirve "
                                     "como E/S digital.")
                          .arg(who, pin_text, bname);
            return false;
        }
        if (p->hmi.enabled && board->is_serial(pin.digital)) {
            errors << QStringLiteral("%1: el pin %2 es %3 del puerto serie de %4, que usa el "
                                     "enlace KIVO HMI/ONLINE. Usa otro pin o desactiva el enlace.")
                          .arg(who, pin_text,
                               pin.digital == board->serial.front() ? QStringLiteral("RX")
                                                                    : QStringLiteral("TX"),
                               bname);
            return false;
        }
        return true;
    };
    const auto missing = [&](const QString& who, const QString& pin_text) {
        errors << QStringLiteral("%1: el pin %2 no existe en %3.").arg(who, pin_text, bname);
    };
    const auto check_analog = [&](const QString& who, const QString& pin_text) {
        bool known = false;
        const auto pin = board->pin(pin_text, &known);
        // analogRead() also takes a bare channel number: analogRead(2) reads A2.
        const int n = pin_text.trimmed().toInt();
        const bool bare_channel =
            known && n >= 0 && n < board->analog_count && pin_text.trimmed() == QString::number(n);
        if (known && !bare_channel && (!pin || pin->analog < 0))
            errors << QStringLiteral("%1: la entrada analógica %2 no existe en %3 (entradas "
                                     "analógicas: %4).")
                          .arg(who, pin_text, bname, board->analog_range());
    };
    const auto check_pwm = [&](const QString& who, const QString& pin_text) {
        bool known = false;
        const auto pin = board->pin(pin_text, &known);
        if (!known)
            return;
        if (!pin)
            missing(who, pin_text);
        else if (digital_ok(who, pin_text, *pin) && !board->has_pwm(pin->digital))
            errors << QStringLiteral("%1: el pin %2 no tiene PWM en %3 (PWM: %4).")
                          .arg(who, pin_text, bname, board->pwm_list());
    };

    for (const Variable& v : p->variables) {
        if (!has_pin(v))
            continue;
        const QString area = up(v.area);
        const QString pin_text = v.pin.trimmed();
        if (area == QLatin1String("I") || (area == QLatin1String("Q") && is_bool(v))) {
            bool known = false;
            const auto pin = board->pin(pin_text, &known);
            if (!known)
                continue;
            if (!pin)
                missing(v.name, pin_text);
            else
                digital_ok(v.name, pin_text, *pin);
        } else if (area == QLatin1String("AI")) {
            check_analog(v.name, pin_text);
        } else if (area == QLatin1String("AQ")) {
            check_pwm(v.name, pin_text);
        }
    }

    // Pins written into Ladder elements themselves.
    const auto check_rungs = [&](const std::vector<LadderRung>& rungs) {
        for (const LadderRung& r : rungs)
            for (const LadderElement& e : r.elements) {
                const QString kind = up(e.kind);
                if (kind != QLatin1String("PWM_WRITE") && kind != QLatin1String("ANALOG_READ"))
                    continue;
                const QString pin_text =
                    e.parameter.trimmed().isEmpty()
                        ? InstructionSet::translation_default(e.kind, OperandField::Parameter)
                        : e.parameter.trimmed();
                const QString who = QStringLiteral("%1: %2").arg(r.name, kind);
                if (kind == QLatin1String("PWM_WRITE"))
                    check_pwm(who, pin_text);
                else
                    check_analog(who, pin_text);
            }
    };
    check_rungs(p->ladder);
    for (const LadderSubroutine& s : p->subroutines)
        check_rungs(s.rungs);
}

void ArduinoCodeGenerator::_double_coil_warnings(QStringList& warnings) const
{
    // Two coils on one tag in different networks: the later one wins on every scan, so the
    // earlier network never shows on the output.
    struct First
    {
        QString where;
        const LadderRung* rung;
    };
    QHash<QString, First> first;
    QSet<QString> reported;
    const auto collect = [&](const std::vector<LadderRung>& rungs, const QString& block) {
        for (const LadderRung& r : rungs)
            for (const LadderElement& e : r.elements) {
                if (up(e.kind) != QLatin1String("COIL") || e.symbol.isEmpty())
                    continue;
                const QString where = block.isEmpty() ? r.name : block + QLatin1Char('/') + r.name;
                const auto it = first.constFind(e.symbol);
                if (it == first.constEnd()) {
                    first.insert(e.symbol, {where, &r});
                } else if (it->rung != &r && !reported.contains(e.symbol)) {
                    reported.insert(e.symbol);
                    warnings << QStringLiteral("%1: dos bobinas escriben el mismo tag (%2 y %3); "
                                               "en cada scan sólo cuenta la última.")
                                    .arg(e.symbol, it->where, where);
                }
            }
    };
    collect(p->ladder, QString());
    for (const LadderSubroutine& s : p->subroutines)
        collect(s.rungs, s.name);
}

std::vector<StDiagnostic> ArduinoCodeGenerator::st_diagnostics() const
{
    std::vector<StDiagnostic> all;
    for (const STBlock& b : p->st_blocks)
        if (b.enabled)
            _st_body(b, all);
    return all;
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

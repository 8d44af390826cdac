// Sketch assembly: the fixed skeleton around the generated sections, and the sketch folder.

#include "core/codegen/arduino_code_generator.h"
#include "core/model/operand_grammar.h"

#include "core/codegen/generated_text.h"
#include "core/codegen/generation_cache.h"
#include "core/codegen/modbus_sketch.h"
#include "core/codegen/retain_sketch.h"
#include "core/codegen/structured_text_compiler.h"
#include "core/model/json.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace kivo {

using codegen::comment_text;
using codegen::guard_comment_line;

ArduinoCodeGenerator::ArduinoCodeGenerator(Project& project) : p(&project)
{
    _index_project();
}

ArduinoCodeGenerator::ArduinoCodeGenerator(const Project& project) : owned_(project), p(&*owned_)
{
    _index_project();
}

void ArduinoCodeGenerator::set_cache(GenerationCache* cache)
{
    cache_ = cache;
    if (!cache_)
        return;
    // ANALOG_READ reads the AI tags' input image, so the analog tags key the kept networks
    // as the addresses do.
    QHash<QString, QString> key = address_map_;
    for (qsizetype i = 0; i < qsizetype(p->variables.size()); ++i) {
        const Variable& v = p->variables[size_t(i)];
        if (v.area.toUpper() == QLatin1String("AI"))
            key.insert(QStringLiteral("%1AI %2").arg(QChar(0)).arg(i),
                       QStringList{v.name, v.pin.trimmed(), v.source.toUpper(),
                                   v.analog_auto_scale ? QStringLiteral("1") : QStringLiteral("0")}
                           .join(QChar(0)));
    }
    cache_->use_addresses(key);
}

void ArduinoCodeGenerator::_index_project()
{
    for (const Variable& v : p->variables) {
        variables_.insert(v.name, v);
        const QString address = v.address.trimmed();
        if (!address.isEmpty())
            address_map_.insert(address, v.name);
    }
}

QString ArduinoCodeGenerator::sketch_name(const QString& project_name)
{
    // Arduino takes sketch names of at most 63 characters, and a longer one could pass the
    // file system's limit on a folder name.
    const qsizetype MAX_SKETCH_NAME = 63;
    QString name = codegen::ascii_name(project_name).left(MAX_SKETCH_NAME);
    while (name.endsWith(QLatin1Char('_')))
        name.chop(1);
    return name.isEmpty() ? QStringLiteral("KIVO_PLC") : name;
}

int ArduinoCodeGenerator::_scan_period() const
{
    return std::max(1, p->scan_ms);
}

QString ArduinoCodeGenerator::_include_list(const ProjectImageBlock* image) const
{
    QStringList lines{QStringLiteral("#include <Arduino.h>")};
    if (p->hmi.enabled) {
        lines << hmi_defines(*p, _instances()).split(QLatin1Char('\n'));
        // The image is a constant of the sketch: on AVR the bridge keeps none of it in RAM.
        if (image && image->emitted && is_avr_fqbn(p->fqbn))
            lines << QStringLiteral("#define KIVO_HMI_IMAGE_SIZE %1UL").arg(image->size)
                  << QStringLiteral("#define KIVO_HMI_IMAGE_CRC %1UL").arg(image->crc);
        lines << QStringLiteral("#include \"KIVO_HMI_Arduino.h\"");
    }
    if (modbus_in_sketch(*p)) {
        if (const QString defines = modbus_defines(*p); !defines.isEmpty())
            lines << defines;
        lines << QStringLiteral("#include \"KIVO_Modbus.h\"");
    }
    if (_retain())
        lines << QStringLiteral("#include \"KIVO_Retain.h\"");
    for (const QString& entry : p->libraries) {
        const QString lib = entry.trimmed();
        if (lib.isEmpty())
            continue;
        if (lib.startsWith(QLatin1String("#include")))
            lines << lib;
        else
            lines << QStringLiteral("#include <%1>")
                         .arg(lib.endsWith(QLatin1String(".h")) ? lib : lib + QStringLiteral(".h"));
    }
    lines.removeDuplicates();
    return lines.join(QLatin1Char('\n'));
}

QString ArduinoCodeGenerator::_header_comment() const
{
    const QString rule = QStringLiteral("// ") + QString(64, QLatin1Char('='));
    QStringList lines{
        rule,
        QStringLiteral("// KIVO PLC Arduino Studio - Generated sketch"),
        guard_comment_line(QStringLiteral("// Project: ") + comment_text(p->name)),
        guard_comment_line(QStringLiteral("// Target : ") + comment_text(p->fqbn)),
        QStringLiteral("// Scan   : %1 ms").arg(p->scan_ms),
        QStringLiteral("// KIVO HMI: ") +
            (p->hmi.enabled ? QStringLiteral("ENABLED") : QStringLiteral("DISABLED")),
        QStringLiteral("// Physical output map:"),
        physical_io_summary(),
        rule,
    };
    return lines.join(QLatin1Char('\n'));
}

QString ArduinoCodeGenerator::_block_prototypes() const
{
    QStringList names;
    for (const STBlock& b : p->st_blocks)
        if (b.enabled)
            names << codegen::word_name(b.name);
    for (const LadderSubroutine& s : p->subroutines)
        if (s.enabled)
            names << codegen::word_name(s.name);
    names.removeDuplicates();
    QStringList lines;
    for (const QString& n : names)
        lines << QStringLiteral("void %1();").arg(n);
    return lines.join(QLatin1Char('\n'));
}

bool ArduinoCodeGenerator::_retain() const
{
    if (!retain_)
        retain_ = retain_in_sketch(*p);
    return *retain_;
}

QString ArduinoCodeGenerator::_st_functions(QStringList* retain_globals) const
{
    if (cache_)
        cache_->use_st_context(_st_symbols(), _st_call_context());
    QStringList chunks;
    for (const STBlock& b : p->st_blocks) {
        if (!b.enabled)
            continue;
        QString head =
            QStringLiteral("// %1 %2 ").arg(comment_text(b.block_type), comment_text(b.name));
        if (!b.comment.isEmpty())
            head += QStringLiteral("- ") + comment_text(b.comment);
        QString body;
        if (const QString* kept = cache_ ? cache_->st_body(b.name, b.code) : nullptr) {
            body = *kept;
        } else {
            std::vector<StDiagnostic> ignored; // the build gate reports them
            body = _st_body(b, ignored);
            if (cache_)
                cache_->keep_st_body(b.name, b.code, body);
        }
        if (retain_globals)
            body = retain_st_body(b, body, *retain_globals);
        chunks << guard_comment_line(head) + QStringLiteral("\nvoid ") +
                      codegen::word_name(b.name) + QStringLiteral("() {\n") + body +
                      QStringLiteral("\n}");
    }
    return chunks.join(QStringLiteral("\n\n"));
}

QString ArduinoCodeGenerator::_setup_function(const QString& hmi_setup_lines) const
{
    // Retentive values are loaded before the user's set-up and the first scan's input image.
    const QString retain =
        _retain() ? retain_setup_line(*p) + QLatin1Char('\n') : QString();
    return QStringLiteral("void setup() {\n") + _io_setup() + QLatin1Char('\n') + retain +
           p->cpp_setup +
           QLatin1Char('\n') + hmi_setup_lines + QLatin1Char('\n') +
           (_retain() && p->hmi.enabled ? retain_link_lines() + QLatin1Char('\n') : QString()) +
           (modbus_in_sketch(*p) ? modbus_setup_lines(*p) + QLatin1Char('\n') : QString()) +
           QStringLiteral(
               "    // Drive every mapped Q to its declared initial PLC state immediately.\n"
               "    KIVO_syncPhysicalOutputs();\n"
               "}\n");
}

QString ArduinoCodeGenerator::_plc_scan_function(const QString& ob1_code) const
{
    const QString forces = p->hmi.enabled ? QStringLiteral("    KIVO_HMI.applyForces();")
                                          : QStringLiteral("    // HMI/forces disabled");
    const QStringList lines{
        QStringLiteral("void plcScan() {"),
        _read_inputs(),
        QStringLiteral(
            "    // FORCE is applied after physical input acquisition so forced inputs and"),
        QStringLiteral("    // memories are the values seen by the PLC program."),
        forces,
        QString(),
        ob1_code,
        QStringLiteral(
            "    // Apply again after logic so forced Q/M values cannot be overwritten by"),
        QStringLiteral("    // the user program during the scan."),
        forces,
        QStringLiteral(
            "    // HARD PHYSICAL OUTPUT COMMIT: every mapped Q is written on every PLC scan."),
        QStringLiteral("    KIVO_syncPhysicalOutputs();"),
        QStringLiteral("}"),
        QString(),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString ArduinoCodeGenerator::_loop_function() const
{
    // Forces hold for the user's loop code as well: applied before it runs and again after
    // it, so what it reads and what the link reports is the forced value.
    const bool forces = p->hmi.enabled && !p->cpp_loop_pre.trimmed().isEmpty();
    const QString user_loop = forces ? QStringLiteral("    KIVO_HMI.applyForces();\n") +
                                           p->cpp_loop_pre +
                                           QStringLiteral("\n    KIVO_HMI.applyForces();")
                                     : p->cpp_loop_pre;
    QStringList lines{
        QStringLiteral("void loop() {"),
        p->hmi.enabled ? QStringLiteral("    KIVO_HMI.poll();") : QString(),
        user_loop,
        QStringLiteral("    static unsigned long lastScan = 0;"),
        QStringLiteral("    const unsigned long now = millis();"),
        QStringLiteral("    if ((unsigned long)(now - lastScan) >= %1UL) {").arg(_scan_period()),
        QStringLiteral("        lastScan = now;"),
        QStringLiteral("        plcScan();"),
        QStringLiteral("    }"),
        QStringLiteral("}"),
    };
    if (modbus_in_sketch(*p))
        lines.insert(2, QStringLiteral("    KIVO_Modbus.poll();"));
    // Between two scans: a snapshot at the scan boundary, then one EEPROM byte per call.
    if (_retain())
        lines.insert(2, QStringLiteral("    KIVO_Retain.poll();"));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

RuntimeClasses ArduinoCodeGenerator::_runtime_classes() const
{
    return runtime_classes(_instances(), p->iec_timers);
}

std::vector<DiagEntry> ArduinoCodeGenerator::_runtime_diag_entries() const
{
    return runtime_diag_entries(*p, _instances());
}

QString ArduinoCodeGenerator::_hmi_setup(bool image_emitted) const
{
    return hmi_setup(*p, _instances(), image_emitted);
}

ProjectImageBlock ArduinoCodeGenerator::_project_image_cpp() const
{
    return project_image_cpp(*p, cache_);
}

ProjectArchive ArduinoCodeGenerator::project_archive() const
{
    return kivo::project_archive(*p);
}

JsonValue ArduinoCodeGenerator::hmi_catalog() const
{
    return kivo::hmi_catalog(*p);
}

QString ArduinoCodeGenerator::generate()
{
    // Text that is neither a checked name nor a literal never becomes code, checked or not.
    if (const QStringList issues = OperandGrammar::code_issues(*p); !issues.isEmpty()) {
        const qsizetype SHOWN = 10;
        QString message = QStringLiteral("El proyecto lleva texto que el sketch tomaría como "
                                         "código; no se genera nada:\n") +
                          issues.mid(0, SHOWN).join(QLatin1Char('\n'));
        if (issues.size() > SHOWN)
            message += QStringLiteral("\n(y %1 más)").arg(issues.size() - SHOWN);
        throw CodegenError(message);
    }
    // The image is taken before Ladder translation places unplaced elements, so the board
    // carries the project exactly as it was handed over.
    const ProjectImageBlock image = _project_image_cpp();
    const QString includes = _include_list(&image);
    const RuntimeClasses runtime = _runtime_classes();

    QString out;
    out += _header_comment() + QLatin1Char('\n');
    out += includes + QStringLiteral("\n\n");
    out += runtime.definitions + QStringLiteral("\n\n");
    out += image.text + QStringLiteral("\n\n");
    out += _var_declarations() + QLatin1Char('\n');
    out += runtime.declarations + QLatin1Char('\n');
    out += _io_shadow_declarations() + QStringLiteral("\n\n");
    if (modbus_in_sketch(*p))
        out += modbus_map_table(*p) + QStringLiteral("\n\n");
    QStringList retain_globals;
    const QString st_functions = _st_functions(_retain() ? &retain_globals : nullptr);
    if (_retain()) {
        if (!retain_globals.isEmpty())
            out += QStringLiteral("// VAR RETAIN variables of the Structured Text blocks.\n") +
                   retain_globals.join(QLatin1Char('\n')) + QStringLiteral("\n");
        out += retain_table(*p) + QStringLiteral("\n\n");
    }
    out += _block_prototypes() + QStringLiteral("\n\n");
    out += p->cpp_globals + QStringLiteral("\n\n");
    out += st_functions + QStringLiteral("\n\n");
    out += _subroutine_functions() + QStringLiteral("\n\n");
    out += _physical_output_function() + QStringLiteral("\n\n");
    out += _setup_function(_hmi_setup(image.emitted));
    const QString ob1 = _ladder_scan();
    out += _plc_scan_function(ob1);
    out += _loop_function();
    return out;
}

namespace {

void write_file(const QString& path, const QByteArray& data)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
        throw CodegenError(QStringLiteral("No se pudo escribir %1: %2").arg(path, f.errorString()));
}

} // namespace

QString ArduinoCodeGenerator::export_sketch(const QString& folder)
{
    const QString name = sketch_name(p->name);
    const QString dir = QDir(folder).filePath(name);
    if (!QDir().mkpath(dir))
        throw CodegenError(QStringLiteral("No se pudo crear la carpeta %1").arg(dir));
    const QString ino = QDir(dir).filePath(name + QStringLiteral(".ino"));
    write_file(ino, generate().toUtf8());
    if (p->hmi.enabled) {
        write_file(QDir(dir).filePath(QStringLiteral("KIVO_HMI_Arduino.h")),
                   bridge_header_text().toUtf8());
        write_file(QDir(dir).filePath(QStringLiteral("KIVO_HMI_tags.json")),
                   write_json_pretty(hmi_catalog()));
    }
    if (modbus_in_sketch(*p))
        write_file(QDir(dir).filePath(QStringLiteral("KIVO_Modbus.h")),
                   modbus_header_text().toUtf8());
    if (_retain())
        write_file(QDir(dir).filePath(QStringLiteral("KIVO_Retain.h")),
                   retain_header_text().toUtf8());
    return ino;
}

} // namespace kivo

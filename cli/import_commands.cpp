// Import commands: import-ldmicro (an LDmicro program as a new project), adapt (fold an
// Arduino sketch into a project).

#include "cli/command.h"
#include "core/importers/arduino_sketch_adapter.h"
#include "core/importers/ldmicro_importer.h"
#include "core/model/project.h"

#include <QFileInfo>

namespace kivo::cli {

namespace {

int run_import_ldmicro(const QStringList& arguments, Io& io)
{
    const QString usage =
        QStringLiteral("usage: kivoplc import-ldmicro [--full] FILE.ld OUT.kivoplc");
    QStringList args = arguments;
    const bool full = args.removeAll(QStringLiteral("--full")) > 0;
    if (reject_options(QStringLiteral("import-ldmicro"), args, usage, io))
        return 1;
    if (args.size() != 2)
        return fail(io, QStringLiteral("import-ldmicro: expected an LDmicro file and an output "
                                       "file (%1)")
                            .arg(usage));
    LdmicroImport result;
    try {
        result = import_ldmicro(args[0], full);
    } catch (const LdmicroImportError& e) {
        return fail(io, QStringLiteral("import-ldmicro: %1").arg(one_line(e.message())));
    }
    try {
        result.project.save(args[1]);
    } catch (const ProjectFileError& e) {
        return file_failure(io, QStringLiteral("import-ldmicro"), args[1], e);
    }
    io.out << "Importado LDmicro: " << args[0] << "\n";
    for (const QString& note : result.notes)
        io.err << "[REVISAR] " << one_line(note) << "\n";
    return 0;
}

int run_adapt(const QStringList& args, Io& io)
{
    const QString usage = QStringLiteral("usage: kivoplc adapt IN.kivoplc SKETCH.ino OUT.kivoplc");
    if (reject_options(QStringLiteral("adapt"), args, usage, io))
        return 1;
    if (args.size() != 3)
        return fail(io, QStringLiteral("adapt: expected a project, a sketch and an output file "
                                       "(%1)")
                            .arg(usage));
    std::optional<Project> loaded = load_project(QStringLiteral("adapt"), args[0], io);
    if (!loaded)
        return 1;
    Project& project = *loaded;
    QString source;
    try {
        source = ArduinoSketchAdapter::read_sketch(args[1]);
    } catch (const ArduinoSketchError& e) {
        return fail(io, QStringLiteral("adapt: %1").arg(one_line(e.message())));
    }
    if (source.trimmed().isEmpty())
        return fail(io, QStringLiteral("adapt: %1: the sketch is empty").arg(args[1]));
    const QStringList notes =
        ArduinoSketchAdapter::adapt(project, source, QFileInfo(args[1]).fileName());
    try {
        project.save(args[2]);
    } catch (const ProjectFileError& e) {
        return file_failure(io, QStringLiteral("adapt"), args[2], e);
    }
    for (const QString& note : notes)
        io.out << "[INFO] " << terminal_safe(note, true) << "\n";
    return 0;
}

const Registrar import_ldmicro_command(
    {QStringLiteral("import-ldmicro"),
     QStringLiteral("import-ldmicro [--full] FILE.ld OUT.kivoplc"),
     QStringLiteral("turn an LDmicro program into a new project (--full: convert every "
                    "instruction that has an equal, nested branches too)"),
     &run_import_ldmicro, 50});
const Registrar adapt_command({QStringLiteral("adapt"),
                               QStringLiteral("adapt IN.kivoplc SKETCH.ino OUT.kivoplc"),
                               QStringLiteral("fold an Arduino sketch into a project"), &run_adapt,
                               51});

} // namespace

} // namespace kivo::cli

// PLCopen TC6 XML commands: export-plcopen (a project as one XML file), import-plcopen (an
// XML file from another editor as a new project).

#include "cli/command.h"
#include "core/model/project.h"
#include "core/plcopen/plcopen_export.h"
#include "core/plcopen/plcopen_import.h"
#include "core/tags/logic_tag_synchronizer.h"

#include <QSaveFile>

namespace kivo::cli {

namespace {

// Converts between project files and PLCopen XML, with one function for each direction, both
// registered by the constants at the end. Each function checks its arguments, loads the input,
// converts it and writes the result, and stops with an error message at the first step that fails.
// Conversion notes go to io.err once the output is on disk and leave the exit code at 0, so a
// script has to read io.err to learn of them.
int run_export_plcopen(const QStringList& args, Io& io)
{
    const QString usage = QStringLiteral("usage: kivoplc export-plcopen IN.kivoplc OUT.xml");
    if (reject_options(QStringLiteral("export-plcopen"), args, usage, io))
        return 1;
    if (args.size() != 2)
        return fail(io, QStringLiteral("export-plcopen: expected a project and an output file "
                                       "(%1)")
                            .arg(usage));
    std::optional<Project> project = load_project(QStringLiteral("export-plcopen"), args[0], io);
    if (!project)
        return 1;
    const PlcopenExport result = export_plcopen(*project);
    QSaveFile file(args[1]);
    // The order open, write, commit matters. QSaveFile writes to a temporary file and commit()
    // puts it in place of the target, so an earlier failure leaves an existing output file as it
    // was. Comparing the returned count with the XML size catches a short write.
    if (!file.open(QIODevice::WriteOnly) || file.write(result.xml) != result.xml.size() ||
        !file.commit())
        return fail(
            io,
            QStringLiteral("export-plcopen: %1: %2").arg(args[1], one_line(file.errorString())));
    io.out << "Exportado PLCopen XML: " << args[1] << "\n";
    for (const QString& note : result.notes)
        io.err << "[REVISAR] " << one_line(note) << "\n";
    return 0;
}

int run_import_plcopen(const QStringList& args, Io& io)
{
    const QString usage = QStringLiteral("usage: kivoplc import-plcopen IN.xml OUT.kivoplc");
    if (reject_options(QStringLiteral("import-plcopen"), args, usage, io))
        return 1;
    if (args.size() != 2)
        return fail(io, QStringLiteral("import-plcopen: expected a PLCopen XML file and an "
                                       "output file (%1)")
                            .arg(usage));
    // Declared outside the try block because the tag sync, the save and the report below all use
    // it.
    PlcopenImport result;
    try {
        result = import_plcopen(args[0]);
    } catch (const PlcopenImportError& e) {
        return fail(io, QStringLiteral("import-plcopen: %1").arg(one_line(e.message())));
    }
    // As when a project is opened: symbols the logic uses become tags.
    LogicTagSynchronizer::synchronize(result.project);
    // Saving comes after the sync so that the tags it adds reach the file.
    try {
        result.project.save(args[1]);
    } catch (const ProjectFileError& e) {
        return file_failure(io, QStringLiteral("import-plcopen"), args[1], e);
    }
    io.out << "Importado PLCopen XML: " << args[0] << "\n";
    io.out << result.summary() << "\n";
    for (const QString& note : result.notes)
        io.err << "[REVISAR] " << one_line(note) << "\n";
    return 0;
}

// The argument text here is a separate copy of the one in the function's usage string; change both
// together.
const Registrar export_plcopen_command(
    {QStringLiteral("export-plcopen"), QStringLiteral("export-plcopen IN.kivoplc OUT.xml"),
     QStringLiteral("write the project as one PLCopen TC6 XML 2.01 file"), &run_export_plcopen,
     52});
const Registrar import_plcopen_command(
    {QStringLiteral("import-plcopen"), QStringLiteral("import-plcopen IN.xml OUT.kivoplc"),
     QStringLiteral("turn a PLCopen TC6 XML file (LD and ST POUs) into a new project"),
     &run_import_plcopen, 53});

} // namespace

} // namespace kivo::cli

// The Modbus map of a project as the CSV a SCADA or HMI tool imports.

#include "cli/command.h"
#include "core/modbus/modbus_map.h"

#include <QSaveFile>

namespace kivo::cli {

namespace {

// Validates the whole map before any output, so neither standard output nor the file receives a
// map with errors.
int run_modbus_map(const QStringList& args, Io& io)
{
    const QString usage = QStringLiteral("usage: kivoplc modbus-map IN.kivoplc [OUT.csv]");
    if (reject_options(QStringLiteral("modbus-map"), args, usage, io))
        return 1;
    if (args.isEmpty() || args.size() > 2)
        return fail(io, QStringLiteral("modbus-map: expected a project file and an optional CSV "
                                       "file (%1)")
                            .arg(usage));
    const std::optional<Project> project =
        load_project(QStringLiteral("modbus-map"), args[0], io);
    if (!project)
        return 1;

    const modbus::ModbusMap map = modbus::map_of(*project);
    if (!map.errors.isEmpty()) {
        // Every error is listed before the closing line, so the user can correct them in one go.
        for (const QString& e : map.errors)
            io.err << "modbus-map: " << one_line(e) << "\n";
        return fail(io, QStringLiteral("modbus-map: the map has %1 error(s); nothing written")
                            .arg(map.errors.size()));
    }
    // A remark rather than a failure. It goes to the error stream, because standard output may be
    // carrying the CSV itself.
    if (!project->modbus.enabled)
        io.err << "modbus-map: Modbus is disabled in this project; the map is what the board "
                  "would serve once it is enabled\n";

    const QByteArray csv = modbus::to_csv(map);
    if (args.size() == 1) {
        io.out << QString::fromUtf8(csv);
        return 0;
    }
    // The file is replaced only by commit(), after all bytes were accepted; a failure before that
    // keeps an earlier CSV intact.
    QSaveFile out(args[1]);
    if (!out.open(QIODevice::WriteOnly) || out.write(csv) != csv.size() || !out.commit())
        return fail(io, QStringLiteral("modbus-map: %1: %2").arg(args[1], out.errorString()));
    // With an output file, standard output is free for this confirmation, which the other branch
    // must not mix into the CSV.
    io.out << QStringLiteral("modbus-map: %1 entries written to %2\n")
                  .arg(map.entries.size())
                  .arg(args[1]);
    return 0;
}

const Registrar modbus_map_command(
    {QStringLiteral("modbus-map"), QStringLiteral("modbus-map IN.kivoplc [OUT.csv]"),
     QStringLiteral("write the project's Modbus map as CSV (stdout without OUT)"),
     &run_modbus_map, 43});

} // namespace

} // namespace kivo::cli

// Tag commands: sync (create tags from the logic), xref (cross references).

#include "cli/command.h"
#include "core/model/json.h"
#include "core/model/project.h"
#include "core/tags/cross_reference_analyzer.h"
#include "core/tags/logic_tag_synchronizer.h"

namespace kivo::cli {

namespace {

// Works on the symbols a project's logic uses: sync adds the tags that are missing, and xref lists
// where symbols appear. sync changes the loaded project in memory and saves it only if an output
// file is named. xref leaves the project unchanged: it builds the full index, narrows it with the
// filter from the command line and prints the rows as JSON or as a tab-separated table.
int run_sync(const QStringList& args, Io& io)
{
    const QString usage = QStringLiteral("usage: kivoplc sync IN.kivoplc [OUT.kivoplc]");
    // sync takes no options, so anything starting with "--" is refused before the count is
    // checked; a mistyped option is then named in the message.
    for (const QString& a : args) {
        if (a.startsWith(QLatin1String("--")))
            return fail(io, QStringLiteral("sync: unknown option '%1' (%2)").arg(a, usage));
    }
    if (args.isEmpty() || args.size() > 2)
        return fail(
            io,
            QStringLiteral("sync: expected an input and an optional output file (%1)").arg(usage));
    std::optional<Project> loaded = load_project(QStringLiteral("sync"), args[0], io);
    if (!loaded)
        return 1;
    // A reference, not a copy: synchronize edits this object and save() below writes the same one.
    Project& project = *loaded;
    const TagSyncResult result = LogicTagSynchronizer::synchronize(project);
    // With one argument this is a trial run: the report is printed and nothing is saved. Saving
    // comes before the report, so a failed save never announces new tags.
    if (args.size() == 2) {
        try {
            project.save(args[1]);
        } catch (const ProjectFileError& e) {
            return file_failure(io, QStringLiteral("sync"), args[1], e);
        }
    }
    if (!result.added.isEmpty())
        io.out << "[TAG SYNC] Nuevos tags enganchados desde la lógica: "
               << one_line(result.added.join(QStringLiteral(", "))) << "\n";
    for (const QString& message : result.messages)
        io.out << "[TAG SYNC / REVISAR] " << one_line(message) << "\n";
    // Both lists must be empty, since messages without new tags still mean there is something to
    // look at.
    if (result.added.isEmpty() && result.messages.isEmpty())
        io.out << "La tabla de tags ya está sincronizada con la lógica.\n";
    return 0;
}

// Scripts that read the --json output depend on these key names.
JsonValue to_json(const CrossReference& r)
{
    JsonObject o;
    o.insert(QStringLiteral("symbol"), r.symbol);
    o.insert(QStringLiteral("block"), r.block);
    o.insert(QStringLiteral("network"), r.network);
    o.insert(QStringLiteral("access"), r.access);
    o.insert(QStringLiteral("kind"), r.kind);
    o.insert(QStringLiteral("detail"), r.detail);
    return o;
}

// One table cell: tabs and line breaks would break the columns.
QString cell(QString text)
{
    // The text is taken by value, so the replacement works on a copy and the reference keeps its
    // tabs for the JSON form.
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return one_line(text);
}

int run_xref(const QStringList& args, Io& io)
{
    const QString usage = QStringLiteral(
        "usage: kivoplc xref IN.kivoplc [--writes] [--multiple] [--filter TEXT] [--json]");
    CrossReferenceFilter filter;
    bool json = false;
    QStringList positional;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--writes")) {
            filter.writes_only = true;
        } else if (a == QLatin1String("--multiple")) {
            filter.multiple_writes_only = true;
        } else if (a == QLatin1String("--json")) {
            json = true;
        } else if (a == QLatin1String("--filter")) {
            if (i + 1 >= args.size())
                return fail(io, QStringLiteral("xref: --filter needs a text (%1)").arg(usage));
            filter.query = args[++i];
        } else if (a.startsWith(QLatin1String("--filter="))) {
            // "--filter=" is nine characters long, so "--filter=motor" gives "motor". This branch
            // must stay ahead of the general "--" test, which would refuse it.
            filter.query = a.mid(9);
        } else if (a.startsWith(QLatin1String("--"))) {
            return fail(io, QStringLiteral("xref: unknown option '%1' (%2)").arg(a, usage));
        } else {
            positional << a;
        }
    }
    if (positional.size() != 1)
        return fail(io, QStringLiteral("xref: expected one project file (%1)").arg(usage));
    const std::optional<Project> project = load_project(QStringLiteral("xref"), positional[0], io);
    if (!project)
        return 1;

    const CrossReferenceAnalyzer analyzer(*project);
    const std::vector<CrossReference> index = analyzer.references();
    // Taken from the whole project, before filtering, and passed to the filter along with the
    // index.
    const std::vector<DestructiveWrite> multiple = analyzer.destructive_writes();
    const std::vector<CrossReference> shown = filter.apply(index, multiple);
    // Counts the index and the shown rows separately: with 120 references and 5 that pass the
    // filter, the JSON has "total" 120 and "shown" 5.
    const QString summary = cross_reference_summary(
        qsizetype(index.size()), qsizetype(multiple.size()), qsizetype(shown.size()));
    if (json) {
        JsonArray refs;
        for (const CrossReference& r : shown)
            refs.push_back(to_json(r));
        JsonArray symbols;
        // Lists the symbols with multiple writes for the whole project, even when the filter hides
        // their rows.
        for (const DestructiveWrite& d : multiple)
            symbols.push_back(d.symbol);
        JsonObject root;
        root.insert(QStringLiteral("references"), std::move(refs));
        root.insert(QStringLiteral("total"), static_cast<std::int64_t>(index.size()));
        root.insert(QStringLiteral("multiple_writes"), std::move(symbols));
        root.insert(QStringLiteral("shown"), static_cast<std::int64_t>(shown.size()));
        root.insert(QStringLiteral("summary"), summary);
        io.out << QString::fromUtf8(write_json_pretty(root)) << "\n";
        // Multiple writes do not change the exit code; a script has to look at "multiple_writes".
        return 0;
    }
    // The six headings must match the order of the fields in the loop below, which puts the access
    // before the block, unlike to_json.
    io.out << "Símbolo\tAcceso\tBloque / rutina\tNetwork / línea\tInstrucción\tDetalle\n";
    for (const CrossReference& r : shown) {
        io.out << cell(r.symbol) << '\t' << r.access << '\t' << cell(r.block) << '\t'
               << cell(r.network) << '\t' << cell(r.kind) << '\t' << cell(r.detail) << "\n";
    }
    io.out << summary << "\n";
    return 0;
}

const Registrar sync_command({QStringLiteral("sync"),
                              QStringLiteral("sync IN.kivoplc [OUT.kivoplc]"),
                              QStringLiteral("create the tags the logic uses (written to OUT)"),
                              &run_sync, 40});
const Registrar xref_command(
    {QStringLiteral("xref"),
     QStringLiteral("xref IN.kivoplc [--writes] [--multiple] [--filter TEXT] [--json]"),
     QStringLiteral("list the cross references of every symbol"), &run_xref, 41});

} // namespace

} // namespace kivo::cli

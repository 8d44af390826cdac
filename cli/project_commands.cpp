// Project file commands: new, normalize.

#include "cli/command.h"
#include "core/model/project.h"

namespace kivo::cli {

namespace {

// Splits options (words starting with "--") from positional arguments.
bool split_args(const QStringList& args, const QStringList& known, QStringList& options,
                QStringList& positional, QString& error)
{
    // The lists are appended to and never cleared, so callers pass in empty ones. The loop stops
    // at the first unknown option, and error is filled only in that case.
    for (const QString& a : args) {
        // The size test lets a bare "--" through as a positional argument, since it names no
        // option.
        if (a.startsWith(QLatin1String("--")) && a.size() > 2) {
            if (!known.contains(a)) {
                error = QStringLiteral("unknown option '%1'").arg(a);
                return false;
            }
            options << a;
        } else {
            positional << a;
        }
    }
    return true;
}

// The arguments are checked in full before a project is built or saved, so a usage error never
// reaches the output file.
int run_new(const QStringList& args, Io& io)
{
    const QString usage = QStringLiteral("usage: kivoplc new [--demo | --relay] OUT.kivoplc");
    QStringList options, positional;
    QString error;
    // Passing both texts to one arg call fills the two places in a single pass, so a "%2" typed by
    // the user inside the error is not replaced by the usage.
    if (!split_args(args, {QStringLiteral("--demo"), QStringLiteral("--relay")}, options,
                    positional, error))
        return fail(io, QStringLiteral("new: %1 (%2)").arg(error, usage));
    // Repeats count too: "--demo --demo" leaves two entries in options and is refused just like
    // "--demo --relay".
    if (options.size() > 1)
        return fail(io,
                    QStringLiteral("new: give at most one of --demo and --relay (%1)").arg(usage));
    if (positional.size() != 1 || positional.first().isEmpty())
        return fail(io, QStringLiteral("new: expected one output file (%1)").arg(usage));

    // At most one option is left by now, so the order of these tests cannot change the result;
    // with no option the project is blank.
    const Project project = options.contains(QLatin1String("--demo"))    ? Project::demo()
                            : options.contains(QLatin1String("--relay")) ? Project::relay_demo()
                                                                         : Project::blank();
    try {
        project.save(positional.first());
    } catch (const ProjectFileError& e) {
        return file_failure(io, QStringLiteral("new"), positional.first(), e);
    }
    return 0;
}

// Nothing is edited between loading and saving, so any difference between the two files comes from
// the round trip through Project.
int run_normalize(const QStringList& args, Io& io)
{
    QStringList options, positional;
    QString error;
    // The empty list of known options turns every word that starts with "--" and is longer than
    // that into an error.
    if (!split_args(args, {}, options, positional, error))
        return fail(io, QStringLiteral("normalize: %1").arg(error));
    if (positional.size() != 2)
        return fail(io, QStringLiteral("normalize: expected an input and an output file "
                                       "(usage: kivoplc normalize IN.kivoplc OUT.kivoplc)"));
    const std::optional<Project> project =
        load_project(QStringLiteral("normalize"), positional[0], io);
    if (!project)
        return 1;
    try {
        project->save(positional[1]);
    } catch (const ProjectFileError& e) {
        return file_failure(io, QStringLiteral("normalize"), positional[1], e);
    }
    return 0;
}

// Constructing this static object is what ties the command name to run_new; no other code here
// refers to the function.
const Registrar
    new_command({QStringLiteral("new"), QStringLiteral("new [--demo | --relay] OUT.kivoplc"),
                 QStringLiteral("write a blank (or sample) project file"), &run_new, 10});
const Registrar normalize_command(
    {QStringLiteral("normalize"), QStringLiteral("normalize IN.kivoplc OUT.kivoplc"),
     QStringLiteral("read a project file and write it back in canonical form"), &run_normalize,
     11});

} // namespace

} // namespace kivo::cli

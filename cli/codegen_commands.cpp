// Sketch commands: generate, export, check, st, compile, upload.

#include "cli/command.h"
#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/structured_text_compiler.h"
#include "core/model/project.h"
#include "core/tags/logic_tag_synchronizer.h"
#include "core/toolchain/arduino_cli.h"

#include <QFile>
#include <QSaveFile>
#include <QSet>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

namespace kivo::cli {

namespace {

// Prints the build gate's check (I/O and Structured Text) as the gate logs it; true when there
// are no errors.
bool print_io_check(const Project& project, QTextStream& out)
{
    const ArduinoCodeGenerator generator(project);
    const PhysicalIoIssues issues = generator.physical_io_issues();
    QSet<QString> st_errors;
    for (const StDiagnostic& d : generator.st_diagnostics())
        st_errors.insert(d.describe());
    for (const QString& e : issues.errors)
        out << (st_errors.contains(e) ? "[ST ERROR] " : "[I/O ERROR] ") << one_line(e) << "\n";
    for (const QString& w : issues.warnings)
        out << "[I/O AVISO] " << one_line(w) << "\n";
    QStringList map;
    for (const Variable& v : project.variables) {
        if (v.area.toUpper() != QLatin1String("Q"))
            continue;
        map << QStringLiteral("%1 -> pin %2 (%3)")
                   .arg(v.name, v.pin.isEmpty() ? QStringLiteral("SIN PIN") : v.pin,
                        v.inverted ? QStringLiteral("activo LOW") : QStringLiteral("activo HIGH"));
    }
    if (map.isEmpty())
        out << "[I/O MAP] No hay salidas Q físicas mapeadas.\n";
    else
        out << "[I/O MAP] " << one_line(map.join(QStringLiteral(" | "))) << "\n";
    out.flush();
    return issues.errors.isEmpty();
}

// Brings the loaded project up to date as the studio does before a build: symbols the logic
// uses without a tag get one, so the sketch declares them.
void sync_before_build(Project& project, QTextStream& out)
{
    const TagSyncResult result = LogicTagSynchronizer::synchronize(project);
    if (!result.added.isEmpty())
        out << "[TAG SYNC / BUILD] Agregados automáticamente: "
            << one_line(result.added.join(QStringLiteral(", "))) << "\n";
    for (const QString& message : result.messages)
        out << "[TAG SYNC / REVISAR] " << one_line(message) << "\n";
    out.flush();
}

int run_generate(const QStringList& args, Io& io)
{
    const QString usage = QStringLiteral("usage: kivoplc generate IN.kivoplc [-o FILE]");
    QString input, output;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("-o") || args[i] == QLatin1String("--output")) {
            if (i + 1 >= args.size() || !output.isEmpty())
                return fail(io, QStringLiteral("generate: -o needs one file (%1)").arg(usage));
            output = args[++i];
        } else if (args[i].startsWith(QLatin1Char('-')) && args[i].size() > 1) {
            return fail(io,
                        QStringLiteral("generate: unknown option '%1' (%2)").arg(args[i], usage));
        } else if (input.isEmpty()) {
            input = args[i];
        } else {
            return fail(io, QStringLiteral("generate: expected one input file (%1)").arg(usage));
        }
    }
    if (input.isEmpty())
        return fail(io, QStringLiteral("generate: expected one input file (%1)").arg(usage));
    std::optional<Project> project = load_project(QStringLiteral("generate"), input, io);
    if (!project)
        return 1;
    QString sketch;
    try {
        sketch = ArduinoCodeGenerator(*project).generate();
    } catch (const std::exception& e) {
        return fail(io, QStringLiteral("generate: %1").arg(one_line(QString::fromUtf8(e.what()))));
    }
    if (output.isEmpty()) {
        io.out << sketch;
        return 0;
    }
    QSaveFile f(output);
    const QByteArray data = sketch.toUtf8();
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
        return fail(io, QStringLiteral("generate: %1: %2").arg(output, f.errorString()));
    return 0;
}

int run_export(const QStringList& args, Io& io)
{
    if (args.size() != 2)
        return fail(io, QStringLiteral("export: expected a project file and a folder "
                                       "(usage: kivoplc export IN.kivoplc DIR)"));
    std::optional<Project> project = load_project(QStringLiteral("export"), args[0], io);
    if (!project)
        return 1;
    // Standard output carries only the .ino path.
    sync_before_build(*project, io.err);
    try {
        io.out << ArduinoCodeGenerator(*project).export_sketch(args[1]) << "\n";
    } catch (const std::exception& e) {
        return fail(io, QStringLiteral("export: %1").arg(one_line(QString::fromUtf8(e.what()))));
    }
    return 0;
}

int run_check(const QStringList& args, Io& io)
{
    if (args.size() != 1)
        return fail(io, QStringLiteral(
                            "check: expected one project file (usage: kivoplc check IN.kivoplc)"));
    std::optional<Project> project = load_project(QStringLiteral("check"), args[0], io);
    if (!project)
        return 1;
    return print_io_check(*project, io.out) ? 0 : 1;
}

int run_st(const QStringList& args, Io& io)
{
    if (args.size() > 1)
        return fail(io,
                    QStringLiteral("st: expected at most one file (usage: kivoplc st [FILE|-])"));
    QFile f;
    bool opened = false;
    if (args.isEmpty() || args.first() == QLatin1String("-")) {
        opened = f.open(stdin, QIODevice::ReadOnly);
    } else {
        f.setFileName(args.first());
        opened = f.open(QIODevice::ReadOnly);
    }
    if (!opened)
        return fail(
            io,
            QStringLiteral("st: %1: %2").arg(args.value(0, QStringLiteral("-")), f.errorString()));
    std::vector<StDiagnostic> diagnostics;
    const QString body = StructuredTextCompiler::translate(
        QString::fromUtf8(f.readAll()), args.value(0, QStringLiteral("-")), diagnostics);
    io.out << body;
    if (!body.isEmpty())
        io.out << "\n";
    // The translation is still printed; what it could not translate is named beside it.
    for (const StDiagnostic& d : diagnostics)
        io.err << "[ST ERROR] " << one_line(d.describe()) << "\n";
    return diagnostics.empty() ? 0 : 1;
}

// Runs a build through ArduinoCLI with its output streamed; the wrapper's own texts (tool not
// found, no port) reach stderr since they were not streamed.
// While alive, SIGINT and SIGTERM set the flag instead of ending the process.
class InterruptCancels
{
public:
    explicit InterruptCancels(std::atomic_bool* flag)
    {
        target = flag;
        old_int_ = std::signal(SIGINT, &InterruptCancels::raise_flag);
        old_term_ = std::signal(SIGTERM, &InterruptCancels::raise_flag);
    }
    ~InterruptCancels()
    {
        std::signal(SIGINT, old_int_);
        std::signal(SIGTERM, old_term_);
        target = nullptr;
    }
    InterruptCancels(const InterruptCancels&) = delete;
    InterruptCancels& operator=(const InterruptCancels&) = delete;

private:
    static inline std::atomic_bool* volatile target = nullptr;
    static void raise_flag(int)
    {
        if (target)
            target->store(true);
    }
    void (*old_int_)(int) = SIG_DFL;
    void (*old_term_)(int) = SIG_DFL;
};

int run_build(const QString& command, const QStringList& args, Io& io)
{
    const QString usage = command == QLatin1String("upload")
                              ? QStringLiteral("usage: kivoplc upload IN.kivoplc --port P")
                              : QStringLiteral("usage: kivoplc compile IN.kivoplc");
    QString input, port;
    bool port_given = false;
    for (int i = 0; i < args.size(); ++i) {
        if (command == QLatin1String("upload") &&
            (args[i] == QLatin1String("--port") || args[i] == QLatin1String("-p"))) {
            if (i + 1 >= args.size())
                return fail(io, QStringLiteral("%1: --port needs a port (%2)").arg(command, usage));
            port = args[++i];
            port_given = true;
        } else if (args[i].startsWith(QLatin1Char('-')) && args[i].size() > 1) {
            return fail(
                io, QStringLiteral("%1: unknown option '%2' (%3)").arg(command, args[i], usage));
        } else if (input.isEmpty()) {
            input = args[i];
        } else {
            return fail(io,
                        QStringLiteral("%1: expected one project file (%2)").arg(command, usage));
        }
    }
    if (input.isEmpty())
        return fail(io, QStringLiteral("%1: expected one project file (%2)").arg(command, usage));
    std::optional<Project> project = load_project(command, input, io);
    if (!project)
        return 1;
    if (port_given)
        project->port = port;
    sync_before_build(*project, io.out);
    if (!print_io_check(*project, io.out))
        return fail(
            io, QStringLiteral("%1: the build check has errors; nothing was built").arg(command));

    bool streamed = false;
    const ArduinoCLI::LineCallback echo = [&](const QString& line) {
        streamed = true;
        io.out << line << Qt::endl;
    };
    // An upload's tools run in a process group of their own (so that stopping it early reaches
    // them all), out of reach of a terminal's Ctrl+C: the signal cancels the run instead.
    ArduinoCLI cli;
    const CancelFlag cancel = std::make_shared<std::atomic_bool>(false);
    cli.set_cancel_flag(cancel);
    const InterruptCancels interrupt(cancel.get());
    int code = 0;
    QString text;
    try {
        if (command == QLatin1String("upload")) {
            const ToolResult r = cli.upload(*project, echo);
            code = r.code;
            text = r.text;
        } else {
            const CompileResult r = cli.compile(*project, echo);
            code = r.code;
            text = r.text;
            if (code == 0)
                io.out << "Sketch: " << r.sketch_folder << "\n";
        }
    } catch (const std::exception& e) {
        return fail(io,
                    QStringLiteral("%1: %2").arg(command, one_line(QString::fromUtf8(e.what()))));
    }
    if (code != 0 && !streamed)
        io.err << text.trimmed() << "\n";
    return code;
}

int run_compile(const QStringList& args, Io& io)
{
    return run_build(QStringLiteral("compile"), args, io);
}
int run_upload(const QStringList& args, Io& io)
{
    return run_build(QStringLiteral("upload"), args, io);
}

const Registrar generate_command({QStringLiteral("generate"),
                                  QStringLiteral("generate IN.kivoplc [-o FILE]"),
                                  QStringLiteral("print (or write) the generated Arduino sketch"),
                                  &run_generate, 20});
const Registrar export_command(
    {QStringLiteral("export"), QStringLiteral("export IN.kivoplc DIR"),
     QStringLiteral("write the sketch folder into DIR; prints the .ino path"), &run_export, 21});
const Registrar check_command(
    {QStringLiteral("check"), QStringLiteral("check IN.kivoplc"),
     QStringLiteral("build check (I/O, board pins, ST); exit 1 on errors"), &run_check, 22});
const Registrar st_command(
    {QStringLiteral("st"), QStringLiteral("st [FILE|-]"),
     QStringLiteral("translate a Structured Text body to C++; exit 1 on errors"), &run_st, 23});
const Registrar compile_command({QStringLiteral("compile"), QStringLiteral("compile IN.kivoplc"),
                                 QStringLiteral("export and compile through arduino-cli"),
                                 &run_compile, 24});
const Registrar
    upload_command({QStringLiteral("upload"), QStringLiteral("upload IN.kivoplc --port P"),
                    QStringLiteral("compile and upload through arduino-cli"), &run_upload, 25});

} // namespace

} // namespace kivo::cli

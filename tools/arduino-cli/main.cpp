// arduino-cli stand-in: answers the argument lists KIVO PLC Arduino Studio passes to
// arduino-cli, for the arduino:avr boards, with the toolchain Debian packages.

#include "tools/arduino-cli/stand_in.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace kivo::standin {

void print_line(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

int fail(const QString& what, const QString& message)
{
    print_line(QStringLiteral("Error during %1: %2").arg(what, message));
    return 1;
}

int run_streamed(const QString& program, const QStringList& args, QByteArray* copy)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return -1;
    auto forward = [&process, copy] {
        const QByteArray chunk = process.readAll();
        if (copy)
            copy->append(chunk);
        if (!chunk.isEmpty()) {
            std::fwrite(chunk.constData(), 1, static_cast<size_t>(chunk.size()), stdout);
            std::fflush(stdout);
        }
    };
    while (!process.waitForFinished(50))
        forward();
    forward();
    if (process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

void print_columns(const QList<QStringList>& rows)
{
    QList<int> widths;
    for (const QStringList& r : rows)
        for (int i = 0; i < r.size(); ++i) {
            if (widths.size() <= i)
                widths.append(0);
            widths[i] = std::max(widths[i], static_cast<int>(r[i].size()));
        }
    for (const QStringList& r : rows) {
        QString line;
        for (int i = 0; i < r.size(); ++i)
            line += i + 1 < r.size() ? r[i].leftJustified(widths[i] + 1) : r[i];
        print_line(line.trimmed());
    }
}

QString take_option(QStringList& args, const QStringList& names)
{
    for (int i = 0; i < args.size(); ++i) {
        for (const QString& name : names) {
            if (args[i] == name && i + 1 < args.size()) {
                const QString value = args[i + 1];
                args.remove(i, 2);
                return value;
            }
            if (args[i].startsWith(name + QLatin1Char('='))) {
                const QString value = args[i].mid(name.size() + 1);
                args.removeAt(i);
                return value;
            }
        }
    }
    return {};
}

bool take_flag(QStringList& args, const QStringList& names)
{
    for (const QString& name : names)
        if (args.removeAll(name) > 0)
            return true;
    return false;
}

} // namespace kivo::standin

namespace {

const char* HELP =
    "arduino-cli stand-in of KIVO PLC Arduino Studio (Debian AVR toolchain, virtual boards)\n"
    "\n"
    "Usage:\n"
    "  arduino-cli compile --fqbn FQBN [--export-binaries] SKETCH\n"
    "  arduino-cli upload -p PORT --fqbn FQBN SKETCH\n"
    "  arduino-cli board list [--json]\n"
    "  arduino-cli lib search QUERY | lib list [--all] [--json] | lib install NAME\n"
    "  arduino-cli core search QUERY | core list [--json] | core install NAME\n"
    "  arduino-cli version\n"
    "\n"
    "Only arduino:avr boards are built (arduino-builder, avr-gcc, avrdude). A port of a\n"
    "running kivo-vboard takes the firmware directly. Nothing is downloaded: installing a\n"
    "library or a core that is not already on this machine fails.\n";

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    using namespace kivo::standin;
    QStringList args = app.arguments().mid(1);
    // Global flags the real tool accepts anywhere; they change nothing here.
    take_flag(args,
              {QStringLiteral("--no-color"), QStringLiteral("-v"), QStringLiteral("--verbose")});
    take_option(args, {QStringLiteral("--config-file"), QStringLiteral("--log-level")});
    if (args.isEmpty() || args.first() == QLatin1String("help") ||
        args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        std::fputs(HELP, stdout);
        return args.isEmpty() ? 1 : 0;
    }
    const QString command = args.takeFirst();
    if (command == QLatin1String("version") || command == QLatin1String("--version")) {
        print_line(QStringLiteral("arduino-cli  Version: kivo-stand-in"));
        return 0;
    }
    if (command == QLatin1String("compile"))
        return compile_command(args);
    if (command == QLatin1String("upload"))
        return upload_command(args);
    if (command == QLatin1String("board")) {
        const QString sub = args.isEmpty() ? QString() : args.takeFirst();
        if (sub == QLatin1String("list"))
            return board_list_command(args);
        print_line(
            QStringLiteral("Error: unknown command \"%1\" for \"arduino-cli board\"").arg(sub));
        return 1;
    }
    if (command == QLatin1String("lib"))
        return lib_command(args);
    if (command == QLatin1String("core"))
        return core_command(args);
    print_line(QStringLiteral("Error: unknown command \"%1\" for \"arduino-cli\"").arg(command));
    return 1;
}

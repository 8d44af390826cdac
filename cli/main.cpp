#include "cli/command.h"
#include "core/version.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace kivo::cli {

std::vector<Command>& registry()
{
    static std::vector<Command> commands;
    return commands;
}

int fail(Io& io, const QString& message)
{
    io.err << "kivoplc: " << terminal_safe(message, true) << Qt::endl;
    return 1;
}

bool reject_options(const QString& command, const QStringList& args, const QString& usage, Io& io)
{
    for (const QString& a : args) {
        if (a.startsWith(QLatin1String("--"))) {
            fail(io, QStringLiteral("%1: unknown option '%2' (%3)").arg(command, a, usage));
            return true;
        }
    }
    return false;
}

QString one_line(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return terminal_safe(text);
}

QString terminal_safe(const QString& text, bool keep_line_feeds)
{
    const auto unsafe = [keep_line_feeds](char16_t u) {
        if (u == u'\n')
            return !keep_line_feeds;
        return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029 ||
               (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E ||
               u == 0x200F || u == 0x061C;
    };
    if (std::none_of(text.begin(), text.end(), [&](QChar c) { return unsafe(c.unicode()); }))
        return text;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!unsafe(u))
            out += c;
        else if (u < 0x100)
            out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
    }
    return out;
}

int file_failure(Io& io, const QString& command, const QString& path, const ProjectFileError& e)
{
    return fail(io, QStringLiteral("%1: %2: %3").arg(command, path, one_line(e.message())));
}

std::optional<Project> load_project(const QString& command, const QString& path, Io& io)
{
    try {
        return Project::load(path);
    } catch (const ProjectFileError& e) {
        file_failure(io, command, path, e);
    }
    return std::nullopt;
}

} // namespace kivo::cli

namespace {

constexpr int USAGE_WIDTH = 52;

void print_help(QTextStream& out)
{
    using namespace kivo::cli;
    auto commands = registry();
    std::stable_sort(commands.begin(), commands.end(),
                     [](const Command& a, const Command& b) { return a.order < b.order; });
    out << "kivoplc " << kivo::version() << " - KIVO PLC Arduino Studio, command line\n\n"
        << "Usage: kivoplc COMMAND [ARGS...]\n\nCommands:\n";
    for (const Command& c : commands)
        if (c.usage.size() > USAGE_WIDTH)
            out << "  " << c.usage << "\n  " << QString(USAGE_WIDTH, QLatin1Char(' ')) << " "
                << c.summary << "\n";
        else
            out << "  " << c.usage.leftJustified(USAGE_WIDTH) << " " << c.summary << "\n";
    out << "\nOptions of online, write, force, unforce, unforce-all and recover:\n"
        << "  " << QStringLiteral("--baud B").leftJustified(USAGE_WIDTH)
        << " the link's baud rate (default 115200, or the one of --project FILE)\n"
        << "  " << QStringLiteral("--reset").leftJustified(USAGE_WIDTH)
        << " restart the board when the port opens (drops DTR first)\n";
    out << "\n  " << QStringLiteral("--help").leftJustified(USAGE_WIDTH) << " this text\n"
        << "  " << QStringLiteral("--version").leftJustified(USAGE_WIDTH) << " the version\n";
    out.flush();
}

} // namespace

int main(int argc, char** argv)
{
    // Commands that draw need Qt's GUI layer; on a machine without a display they use the
    // offscreen platform, unless the user chose a platform.
    bool gui = false;
    if (argc > 1)
        for (const auto& command : kivo::cli::registry())
            gui = gui || (command.needs_gui && command.name == QLatin1String(argv[1]));
    if (gui && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> application;
    if (gui)
        application = std::make_unique<QGuiApplication>(argc, argv);
    else
        application = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("kivoplc"));
    QCoreApplication::setApplicationVersion(kivo::version());

    QTextStream out(stdout);
    QTextStream err(stderr);
    kivo::cli::Io io{out, err};

    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") ||
        args.first() == QLatin1String("-h") || args.first() == QLatin1String("help")) {
        print_help(out);
        return args.isEmpty() ? 1 : 0;
    }
    if (args.first() == QLatin1String("--version")) {
        out << "kivoplc " << kivo::version() << Qt::endl;
        return 0;
    }
    const QString name = args.takeFirst();
    for (const auto& command : kivo::cli::registry()) {
        if (command.name == name) {
            const int code = command.run(args, io);
            out.flush();
            err.flush();
            return code;
        }
    }
    return kivo::cli::fail(io,
                           QStringLiteral("unknown command '%1' (see kivoplc --help)").arg(name));
}

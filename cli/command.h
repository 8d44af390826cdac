#pragma once

// Subcommands of kivoplc. Each subcommand group lives in its own source file and
// registers its commands with a static Registrar, so adding a group touches no other file.

#include "core/model/project.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <optional>
#include <vector>

namespace kivo::cli {

struct Io
{
    QTextStream& out;
    QTextStream& err;
};

// Receives the arguments after the subcommand name; returns the exit code.
using Handler = std::function<int(const QStringList& args, Io& io)>;

struct Command
{
    QString name;
    QString usage;   // one line, e.g. "new [--demo | --relay] OUT.kivoplc"
    QString summary; // one line
    Handler run;
    int order = 100;        // position in --help
    bool needs_gui = false; // draws (fonts, painting): runs in a QGuiApplication
};

std::vector<Command>& registry();

struct Registrar
{
    explicit Registrar(Command command) { registry().push_back(std::move(command)); }
};

// Prints "kivoplc: <message>" on stderr and returns 1: the one clear line for bad input.
int fail(Io& io, const QString& message);

// For commands that take no options: the first "--…" argument is reported through fail()
// (true when it was).
bool reject_options(const QString& command, const QStringList& args, const QString& usage, Io& io);

// `text` with its line breaks made blanks, so that a failure stays one line, and every other
// control character escaped as terminal_safe() does.
QString one_line(QString text);

// Text from a file or a board made safe to print on a terminal: control characters (ESC,
// CR, BS, NUL, DEL, the C1 range), line and paragraph separators and bidirectional controls
// are written as escapes ("\x1b", "\u202e"), so a name can neither move the cursor, clear
// the screen, set the title nor hide what follows. With keep_line_feeds a line feed stays.
QString terminal_safe(const QString& text, bool keep_line_feeds = false);

// "<command>: <path>: <why>" through fail(), for a project file that could not be read or
// written.
int file_failure(Io& io, const QString& command, const QString& path, const ProjectFileError& e);

// The project at `path`; on failure reports it with file_failure() and returns nothing.
std::optional<Project> load_project(const QString& command, const QString& path, Io& io);

} // namespace kivo::cli

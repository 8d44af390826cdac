#pragma once

// Subcommands of kivoplc. Each subcommand group lives in its own source file and
// registers its commands with a static Registrar, so adding a group touches no other file.

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <vector>

namespace kivo::cli {

struct Io {
    QTextStream& out;
    QTextStream& err;
};

// Receives the arguments after the subcommand name; returns the exit code.
using Handler = std::function<int(const QStringList& args, Io& io)>;

struct Command {
    QString name;
    QString usage;   // one line, e.g. "new [--demo | --relay] OUT.kivoplc"
    QString summary; // one line
    Handler run;
    int order = 100; // position in --help
};

std::vector<Command>& registry();

struct Registrar {
    explicit Registrar(Command command) { registry().push_back(std::move(command)); }
};

// Prints "kivoplc: <message>" on stderr and returns 1: the one clear line for bad input.
int fail(Io& io, const QString& message);

} // namespace kivo::cli

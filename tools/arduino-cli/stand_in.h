#pragma once

// The arduino-cli stand-in: the commands the studio uses, answered with Debian's AVR
// toolchain (arduino-builder, arduino-core-avr, avr-gcc, avrdude) and the virtual boards.

#include <QString>
#include <QStringList>

namespace kivo::standin {

// Each command receives the arguments after its own words and returns the exit code.
int compile_command(const QStringList& args);
int upload_command(const QStringList& args);
int board_list_command(const QStringList& args);
int lib_command(const QStringList& args);
int core_command(const QStringList& args);

// Lines for the user. Everything goes to standard output, as one stream.
void print_line(const QString& line);
// Rows as the real tool's tables print them: every column but the last padded to its widest
// cell plus one blank.
void print_columns(const QList<QStringList>& rows);
// "Error during <what>: <message>" and exit code 1, the real tool's failure form.
int fail(const QString& what, const QString& message);

// Runs a program with its output merged and streamed to our standard output as it comes.
// Returns its exit code, or -1 when it could not be started or crashed. With `copy`, the
// output is also kept there.
int run_streamed(const QString& program, const QStringList& args, QByteArray* copy = nullptr);

// The value of "--name VALUE" / "--name=VALUE" (also the short form), removed from args.
QString take_option(QStringList& args, const QStringList& names);
bool take_flag(QStringList& args, const QStringList& names);

} // namespace kivo::standin

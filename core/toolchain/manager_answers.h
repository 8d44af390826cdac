#pragma once

// What the library and core managers read from arduino-cli's text answers. Only these few
// shapes are relied on; everything else of the output is shown to the user as it came.

#include <QString>
#include <QStringList>

namespace kivo {

// "lib search": the distinct names of the "Name:" lines ("Name: \"Servo\"" gives the rest of
// the line, trimmed), in the order first found.
QStringList library_names_from_search(const QString& output);

// "lib list" and "core list": the first blank-separated word of every non-blank line after
// the header line.
QStringList first_words_after_header(const QString& output);

// "core search": the core id ("arduino:avr") that starts a line and is followed by a blank;
// an id holds a ':' that is neither its first nor its last character. Repeats are kept.
QStringList core_ids_from_search(const QString& output);

// The last `count` characters of a text (all of it when shorter).
QString last_chars(const QString& text, qsizetype count);

} // namespace kivo

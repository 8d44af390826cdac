#pragma once

// Folds an ordinary Arduino sketch into the open project: include lines go to the library
// list, setup()/loop() are renamed so the generated sketch can call them, prototypes are
// added for functions defined further down, and compatible global scalars become tags backed
// by the sketch's own variables. Conservative text work, line by line; C++ is not parsed.

#include "core/importers/import_file.h"
#include "core/model/project.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace kivo {

// A sketch file could not be read.
class ArduinoSketchError : public ImportFileError
{
public:
    using ImportFileError::ImportFileError;
};

class ArduinoSketchAdapter
{
public:
    static const QString DEFAULT_SOURCE_NAME; // "PastedSketch.ino"
    static const QString SETUP_CALL;          // the call line placed in cpp_setup
    static const QString LOOP_CALL;           // the call line placed in cpp_loop_pre
    static const QString END_MARKER;          // closes the adapted block in cpp_globals
    // The rates the engineering link takes (a sketch's Serial.begin rate in this range becomes
    // the project's link rate).
    static constexpr qint64 MIN_LINK_BAUD = 1200;
    static constexpr qint64 MAX_LINK_BAUD = 2000000;
    // Largest sketch file read_sketch accepts.
    static constexpr qint64 MAX_FILE_BYTES = 64 * 1024 * 1024;

    // Declaration type words (lower case) and the tag data type each gives.
    static const std::vector<std::pair<QString, QString>>& TYPE_MAP();

    // The opening marker line of the adapted block.
    static QString begin_marker(const QString& source_name);

    // Adapts `source` into `project` in place, replacing an earlier adaptation; returns the
    // notes for the user, in order.
    static QStringList adapt(Project& project, const QString& source,
                             const QString& source_name = DEFAULT_SOURCE_NAME);

    // A sketch file's text, read as UTF-8 with undecodable bytes replaced. Throws
    // ArduinoSketchError when the file cannot be read.
    static QString read_sketch(const QString& path);
};

} // namespace kivo

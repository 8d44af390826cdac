#pragma once

// Turns an LDmicro ".ld" program into a new project: the I/O list becomes tags, each
// series-only rung of contacts, coils and on-delay timers becomes a network of OB1, and
// everything that cannot be converted is reported in notes.

#include "core/importers/import_file.h"
#include "core/model/project.h"

#include <QString>
#include <QStringList>

namespace kivo {

// The program file could not be read.
class LdmicroImportError : public ImportFileError
{
public:
    using ImportFileError::ImportFileError;
};

struct LdmicroImport
{
    Project project;
    QStringList notes; // in the order they arose
    // Filled by the full conversion: LDmicro instructions read and converted.
    int instructions = 0;
    int converted = 0;
};

// Largest file the importer reads; LDmicro programs are a few kilobytes.
inline constexpr qint64 LDMICRO_MAX_FILE_BYTES = 64 * 1024 * 1024;

// Throws LdmicroImportError when the file cannot be read.
LdmicroImport import_ldmicro(const QString& path);
// `full` selects the full conversion (import_ldmicro_full_text) instead of the shallow one.
LdmicroImport import_ldmicro(const QString& path, bool full);

// The import of a program already read (Latin-1 bytes); `file_name` gives the project name.
LdmicroImport import_ldmicro_text(const QByteArray& latin1, const QString& file_name);

// The full conversion: every LDmicro instruction with a meaning in our instruction set,
// nested PARALLEL/SERIES of any depth (split over internal BOOL tags where the branch model
// cannot hold it), integer variables, counters, pins of an ATmega328 28-PDIP and the cycle
// time. What cannot be converted stays a note and marks its network for review.
LdmicroImport import_ldmicro_full_text(const QByteArray& latin1, const QString& file_name);

// The Arduino pin ("2", "13", "A0" …) of a pin of the ATmega328 in its 28-pin DIP package,
// or empty when that package pin is no Arduino I/O pin (supply, reset, crystal).
QString atmega328_dip_arduino_pin(int package_pin);

// The preset in milliseconds for an LDmicro delay in microseconds (decimal digits of any
// length): divided by 1000, rounded half to even, at least 1.
QString ldmicro_delay_to_ms(const QString& microseconds);

} // namespace kivo

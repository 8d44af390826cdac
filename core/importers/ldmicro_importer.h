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
};

// Largest file the importer reads; LDmicro programs are a few kilobytes.
inline constexpr qint64 LDMICRO_MAX_FILE_BYTES = 64 * 1024 * 1024;

// Throws LdmicroImportError when the file cannot be read.
LdmicroImport import_ldmicro(const QString& path);

// The import of a program already read (Latin-1 bytes); `file_name` gives the project name.
LdmicroImport import_ldmicro_text(const QByteArray& latin1, const QString& file_name);

// The preset in milliseconds for an LDmicro delay in microseconds (decimal digits of any
// length): divided by 1000, rounded half to even, at least 1.
QString ldmicro_delay_to_ms(const QString& microseconds);

} // namespace kivo

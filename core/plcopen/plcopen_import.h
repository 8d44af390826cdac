#pragma once

// A PLCopen TC6 XML file from another editor as a new project. LD bodies are read as the graph
// their connections describe (connectionPointIn/refLocalId, never positions) and turned into
// networks with branch groups: series, parallel, nested parallel (split over internal BOOL
// tags where the branch model cannot hold it) and fan-out to several coils. ST bodies become
// Structured Text blocks checked by our parser; global and local variables become tags.
// What cannot be converted (SFC, FBD, IL, unknown blocks, user function blocks, operands that
// are neither names nor literals) becomes a network marked "REQUIERE REVISIÓN" and a note.
//
// The file is untrusted: no DTD or entity is accepted, size and nesting are bounded, and no
// text of it reaches the sketch except names and literals that were checked as such.

#include "core/importers/import_file.h"
#include "core/model/project.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kivo {

class PlcopenImportError : public ImportFileError
{
public:
    using ImportFileError::ImportFileError;
};

struct PlcopenImport
{
    Project project;
    QStringList notes; // what needs review, in the order it was found
    int elements = 0;  // LD objects (contacts, coils, blocks) and non-LD POUs read
    int converted = 0; // of those, the ones that became part of the project
    // "N de M elementos convertidos"
    QString summary() const;
};

inline constexpr qint64 PLCOPEN_MAX_FILE_BYTES = 32 * 1024 * 1024;
inline constexpr int PLCOPEN_MAX_DEPTH = 128;
inline constexpr qint64 PLCOPEN_MAX_NODES =
    1000 * 1000; // the large benchmark export has about 75 000

// Throws PlcopenImportError when the file cannot be read or is no PLCopen project.
PlcopenImport import_plcopen(const QString& path);
PlcopenImport import_plcopen_bytes(const QByteArray& xml, const QString& file_name);

} // namespace kivo

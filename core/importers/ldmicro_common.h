#pragma once

// Helpers the shallow LDmicro import and the full conversion share.

#include "core/importers/ldmicro_importer.h"

#include <QString>
#include <QStringList>

namespace kivo::ldmicro_detail {

// Lines of `text` split at LF, CR LF or CR.
QStringList split_lines(const QString& text);
// Tag area of an LDmicro name: X… inputs, Y… outputs, everything else memory.
QString area_of(const QString& name);
// The project name for a program file: its base name with every run of characters other
// than ASCII letters, digits and "_" made one "_"; "LDmicro_Import" when nothing is left.
QString project_name_from(const QString& file_name);
// The imported project, or LdmicroImportError when a name or operand of the program would
// reach the sketch as something other than a name or a literal.
LdmicroImport refuse_code_text(LdmicroImport result);

} // namespace kivo::ldmicro_detail

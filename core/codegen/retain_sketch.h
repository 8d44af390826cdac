#pragma once

// Retentive memory in the generated sketch: the record's table for KIVO_Retain.h, the load in
// setup() and the ST blocks' VAR RETAIN variables moved out of their functions so the store
// can reach them.

#include "core/model/project.h"

#include <QString>
#include <QStringList>

namespace kivo {

// Whether the sketch carries the store: retentive values on a board whose EEPROM holds the ring.
bool retain_in_sketch(const Project& p);

// The table KIVO_RETAIN_TABLE (PROGMEM, in record order), the layout's constants and the
// record buffer. Declared after the tags, the runtime objects and retain_st_globals().
QString retain_table(const Project& p);

// setup()'s line: the newest good record copied into the values.
QString retain_setup_line(const Project& p);
// Set-up lines after the link's: its note of a retentive reset and its restart hook.
QString retain_link_lines();

// The global that holds a VAR RETAIN variable of a Structured Text block.
QString retain_st_global(const QString& block, const QString& variable);

// A block's translated body with its VAR RETAIN variables bound to their globals, and the
// globals' definitions appended to `globals`; for a sketch that carries the store (the caller
// decides, once: retain_in_sketch walks the whole project).
QString retain_st_body(const STBlock& block, const QString& body,
                       QStringList& globals);

// The text of firmware/KIVO_Retain.h, written beside the sketch.
QString retain_header_text();

} // namespace kivo

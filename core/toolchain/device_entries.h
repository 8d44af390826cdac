#pragma once

// Board and port entries of the device lists: shown as "{name} — {id}" with the id (FQBN or
// device name) as item data, but editable, so a value may also be typed by hand.

#include <QString>

namespace kivo {

// "{first} — {second}" (a blank, an em dash, a blank between).
QString device_entry_text(const QString& first, const QString& second);

// The FQBN of a board list showing `text` whose current entry has `data`: the data when it is
// set and the text is an entry's text, else the part after the last " — ", else the trimmed
// text as typed.
QString fqbn_from_entry(const QString& text, const QString& data);

// The device of a port list showing `text` whose current entry has `data`: the data when it
// is set, else the text up to the first " — ", trimmed.
QString port_from_entry(const QString& text, const QString& data);

} // namespace kivo

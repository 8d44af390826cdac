#pragma once

// The check of a value the user wants to write or force, against the tag's type, before
// anything is sent: the board would otherwise read "abc" as 0, saturate 99999 to 32767 and
// cut 3.7 to 3 without a word. Used by kivoplc and by the studio's online monitor.

#include <QString>

namespace kivo {

class OnlineLink;

struct TagValueCheck
{
    bool ok = false;
    QString value;   // the text to send when ok: "1"/"0" for BOOL, a plain decimal for integers
    QString message; // why the value was refused, naming the tag, its type and the value
    // For a fraction given to an integer tag: the nearest whole value; a caller that asks the
    // user may send it instead. Empty otherwise.
    QString rounded;
};

// `data_type` as the tag table or the board names it (BOOL, BYTE, WORD, INT, DINT, DWORD,
// REAL, LREAL, compared in upper case); any other type is stored as a 32-bit signed integer
// and checked as DINT.
TagValueCheck check_tag_value(const QString& name, const QString& data_type, const QString& text);

// The type under which the board stores a name: the board's own catalog entry, else the
// tag of the link's project; empty when neither knows the name.
QString tag_type_on_link(const OnlineLink& link, const QString& name);

} // namespace kivo

#pragma once

// A project as one PLCopen TC6 XML 2.01 file: the tag table as global variables (I/O tags
// located, see plcopen_common.h), OB1 and the Ladder subroutines as LD bodies with power
// rails, contacts, coils and blocks wired by their connections, the Structured Text blocks as
// ST bodies, and the timer, counter and edge instances as local variables of the POU that
// uses them. What PLCopen has no place for (board, link settings, tag details) travels in
// addData, which other tools keep or drop.

#include "core/model/project.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>

namespace kivo {

struct PlcopenExport
{
    QByteArray xml;
    QStringList notes; // what the file does not carry, one line each
};

// `created` is the file header's creation time (current time when invalid).
PlcopenExport export_plcopen(const Project& project, const QDateTime& created = {});

} // namespace kivo

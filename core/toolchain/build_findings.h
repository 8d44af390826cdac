#pragma once

// The build gate's findings sorted by what causes them, each with the place to fix it: a
// Structured Text error at its block, line and column; an output element without a tag at its
// rung and element; an I/O mapping error at its tag row; a limit of the engineering link.

#include "core/model/project.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace kivo {

struct BuildFinding
{
    enum class Kind { StructuredText, Ladder, Io, Link };
    Kind kind = Kind::Io;
    QString text; // as the gate words it
    // Structured Text: the block and the 1-based line and column.
    QString block;
    int line = 0;
    int column = 0;
    // Ladder: "OB1" or the subroutine, and the indices in its rungs.
    QString routine;
    int rung = -1;
    int element = -1;
    // I/O: the tag named by the finding, when it names one.
    QString tag;
};

struct BuildGate
{
    std::vector<BuildFinding> errors; // in the gate's order
    QStringList warnings;

    // The errors of one kind, in order.
    std::vector<BuildFinding> of_kind(BuildFinding::Kind kind) const;
    // The kind the user should see first: Structured Text, then Ladder, I/O, the link.
    BuildFinding::Kind first_kind() const;
};

// Runs the physical I/O check over the project and sorts its errors.
BuildGate check_build(const Project& project);

// The message box title and closing advice for a kind of error.
QString finding_title(BuildFinding::Kind kind);
QString finding_intro(BuildFinding::Kind kind);
QString finding_advice(BuildFinding::Kind kind);

} // namespace kivo

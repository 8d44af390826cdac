#pragma once

// The lines that differ between two texts, as replacements of line ranges of the first:
// lets a view of a long generated text take a small change without being filled anew.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace kivo {

struct LineEdit
{
    qsizetype first = 0; // first line of the old text replaced (0-based)
    qsizetype count = 0; // old lines replaced; 0 inserts before `first`
    QStringList lines;   // the new lines in their place
    bool operator==(const LineEdit&) const = default;
};

// Edits in ascending order of `first`, not overlapping, that turn the lines of `before` into
// those of `after` (lines split at "\n"). Small insertions, deletions and changed lines give
// small edits; texts that differ everywhere give one edit of the whole.
std::vector<LineEdit> line_edits(QStringView before, QStringView after);

// The edits applied to the lines of `before` (the reference rule for the edits above).
QStringList apply_line_edits(const QStringList& before, const std::vector<LineEdit>& edits);

} // namespace kivo

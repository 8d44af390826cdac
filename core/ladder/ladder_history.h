#pragma once

// Undo and redo of the Ladder editor: deep copies of the whole rung list of the routine
// shown. A history belongs to one routine (its rung list and its name); it is emptied
// rather than ever restoring a snapshot into another routine's list.

#include "core/model/project.h"

#include <QString>

#include <vector>

namespace kivo {

class LadderHistory
{
public:
    static constexpr int MAX_UNDO = 60;

    // Records `rungs` (the state before an edit) for undo and empties redo.
    void push(const std::vector<LadderRung>& rungs, const QString& routine);
    // Restores the last snapshot into `rungs` (contents replaced, same list object) and
    // keeps the current state for the mirror operation; false when there is nothing to do.
    bool undo(std::vector<LadderRung>& rungs, const QString& routine);
    bool redo(std::vector<LadderRung>& rungs, const QString& routine);
    void clear();

    int undo_count() const { return static_cast<int>(undo_.size()); }
    int redo_count() const { return static_cast<int>(redo_.size()); }

private:
    // Empties both histories when they were recorded for another routine.
    void bind(const std::vector<LadderRung>& rungs, const QString& routine);

    std::vector<std::vector<LadderRung>> undo_;
    std::vector<std::vector<LadderRung>> redo_;
    const std::vector<LadderRung>* owner_ = nullptr;
    QString routine_;
};

} // namespace kivo

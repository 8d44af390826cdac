#include "core/ladder/ladder_history.h"

namespace kivo {

void LadderHistory::bind(const std::vector<LadderRung>& rungs, const QString& routine)
{
    if (owner_ == &rungs && routine_ == routine)
        return;
    clear();
    owner_ = &rungs;
    routine_ = routine;
}

void LadderHistory::push(const std::vector<LadderRung>& rungs, const QString& routine)
{
    bind(rungs, routine);
    undo_.push_back(rungs);
    if (undo_.size() > static_cast<size_t>(MAX_UNDO))
        undo_.erase(undo_.begin(), undo_.end() - MAX_UNDO);
    redo_.clear();
}

bool LadderHistory::undo(std::vector<LadderRung>& rungs, const QString& routine)
{
    bind(rungs, routine);
    if (undo_.empty())
        return false;
    redo_.push_back(rungs);
    rungs = std::move(undo_.back());
    undo_.pop_back();
    return true;
}

bool LadderHistory::redo(std::vector<LadderRung>& rungs, const QString& routine)
{
    bind(rungs, routine);
    if (redo_.empty())
        return false;
    undo_.push_back(rungs);
    if (undo_.size() > static_cast<size_t>(MAX_UNDO))
        undo_.erase(undo_.begin());
    rungs = std::move(redo_.back());
    redo_.pop_back();
    return true;
}

void LadderHistory::clear()
{
    undo_.clear();
    redo_.clear();
    owner_ = nullptr;
    routine_.clear();
}

} // namespace kivo

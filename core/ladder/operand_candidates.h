#pragma once

// The operands the element dialog's pickers offer: tag names and addresses, then the members
// of every timer and counter instance used in the project's Ladder logic.

#include "core/model/project.h"

#include <QStringList>

namespace kivo {

class OperandCandidates
{
public:
    // Variables in table order (name, then address when set); timer members sorted by
    // instance name, then counter members; repeats dropped, first place kept.
    static QStringList for_project(const Project& project);
};

} // namespace kivo

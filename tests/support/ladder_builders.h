#pragma once

// Small builders of Ladder records for the editor and power-flow tests.

#include "core/model/project.h"

namespace kivo::test {

inline LadderElement el(const char* kind, const char* symbol, int column, int lane = 0,
                        const char* branch = "", const char* parameter = "")
{
    LadderElement e;
    e.kind = QString::fromLatin1(kind);
    e.symbol = QString::fromUtf8(symbol);
    e.column = column;
    e.lane = lane;
    e.branch_id = QString::fromLatin1(branch);
    e.parameter = QString::fromUtf8(parameter);
    return e;
}

inline BranchRecord rec(const char* id, const char* group, int lane, int from, int to)
{
    return BranchRecord{
        {"id", id}, {"group", group}, {"lane", lane}, {"from_col", from}, {"to_col", to}};
}

} // namespace kivo::test

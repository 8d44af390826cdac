#include "core/ladder/rung_builder.h"

#include <algorithm>

namespace kivo {

LadderRung rung_from_parts(const std::vector<RungPart>& parts,
                           const std::vector<LadderElement>& outputs)
{
    LadderRung rung;
    int column = 0;
    int lane = 0;
    int group = 0;
    for (const RungPart& legs : parts) {
        if (legs.empty())
            continue;
        if (legs.size() == 1) {
            for (LadderElement e : legs[0]) {
                e.column = column++;
                rung.elements.push_back(e);
            }
            continue;
        }
        ++group;
        int width = 1;
        for (const auto& leg : legs)
            width = std::max(width, static_cast<int>(leg.size()));
        for (size_t i = 0; i < legs[0].size(); ++i) {
            LadderElement e = legs[0][i];
            e.column = column + static_cast<int>(i);
            rung.elements.push_back(e);
        }
        for (size_t j = 1; j < legs.size(); ++j) {
            ++lane;
            const QString id = QStringLiteral("B%1").arg(lane);
            BranchRecord record;
            record.insert(QStringLiteral("id"), id);
            record.insert(QStringLiteral("group"), QStringLiteral("G%1").arg(group));
            record.insert(QStringLiteral("lane"), lane);
            record.insert(QStringLiteral("from_col"), column);
            record.insert(QStringLiteral("to_col"), column + width - 1);
            rung.branches.push_back(record);
            for (size_t i = 0; i < legs[j].size(); ++i) {
                LadderElement e = legs[j][i];
                e.column = column + static_cast<int>(i);
                e.lane = lane;
                e.branch_id = id;
                rung.elements.push_back(e);
            }
        }
        column += width;
    }
    for (LadderElement e : outputs) {
        e.column = column;
        rung.elements.push_back(e);
    }
    return rung;
}

} // namespace kivo

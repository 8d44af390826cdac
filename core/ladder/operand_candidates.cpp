#include "core/ladder/operand_candidates.h"

#include "core/model/instruction_set.h"

#include <QSet>

#include <algorithm>
#include <set>

namespace kivo {

namespace {

void collect_instances(const std::vector<LadderRung>& rungs, std::set<QString>& timers,
                       std::set<QString>& counters)
{
    for (const LadderRung& rung : rungs)
        for (const LadderElement& e : rung.elements) {
            if (e.symbol.isEmpty())
                continue;
            if (InstructionSet::is_timer_kind(e.kind))
                timers.insert(InstructionSet::instance_name(e.symbol));
            else if (InstructionSet::is_counter_kind(e.kind))
                counters.insert(InstructionSet::instance_name(e.symbol));
        }
}

} // namespace

QStringList OperandCandidates::for_project(const Project& project)
{
    QStringList out;
    QSet<QString> seen;
    auto add = [&](const QString& item) {
        if (!seen.contains(item)) {
            seen.insert(item);
            out << item;
        }
    };
    for (const Variable& v : project.variables) {
        add(v.name);
        if (!v.address.isEmpty())
            add(v.address);
    }
    // std::set<QString> orders by UTF-16 code unit, which is character-code order.
    std::set<QString> timers;
    std::set<QString> counters;
    collect_instances(project.ladder, timers, counters);
    for (const LadderSubroutine& sub : project.subroutines)
        collect_instances(sub.rungs, timers, counters);
    for (const QString& t : timers)
        for (const QString& m : InstructionSet::picker_members(QStringLiteral("TON")))
            add(t + QLatin1Char('.') + m);
    for (const QString& c : counters)
        for (const QString& m : InstructionSet::picker_members(QStringLiteral("CTU")))
            add(c + QLatin1Char('.') + m);
    return out;
}

} // namespace kivo

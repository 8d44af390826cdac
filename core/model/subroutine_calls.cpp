#include "core/model/subroutine_calls.h"

namespace kivo {

namespace {

int rename_in(std::vector<LadderRung>& rungs, const QString& old_name, const QString& new_name)
{
    int changed = 0;
    for (LadderRung& rung : rungs)
        for (LadderElement& element : rung.elements)
            if (element.kind.toUpper() == QLatin1String("CALL_SUB") && element.symbol == old_name) {
                element.symbol = new_name;
                ++changed;
            }
    return changed;
}

} // namespace

int rename_subroutine_calls(Project& project, const QString& old_name, const QString& new_name)
{
    int changed = rename_in(project.ladder, old_name, new_name);
    for (LadderSubroutine& sub : project.subroutines)
        changed += rename_in(sub.rungs, old_name, new_name);
    return changed;
}

} // namespace kivo

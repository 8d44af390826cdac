#pragma once

// The editor's own view of the power flow of a rung while ONLINE: it works every element's
// state out again from the live tag values, with the same left-to-right series and
// parallel-OR structure as the generated scan. Timers, counters and edge detectors are not
// simulated; their output is the Q member the board publishes.

#include "core/model/project.h"
#include "core/online/online_value_map.h"

#include <QMap>
#include <QString>

#include <vector>

namespace kivo {

// The live state of one element: power at its left and right terminals, whether it is
// drawn active, and a short detail text.
struct ElementState
{
    bool power_in = false;
    bool power_out = false;
    bool active = false;
    QString detail;
    bool operator==(const ElementState&) const = default;
};

// How a rung splits into series sequences and parallel groups; shared by the evaluation and
// the overlay that draws it, so both walk the same legs in the same order.
struct FlowPlan
{
    struct Leg
    {
        int record = -1; // index into the rung's branches
        std::vector<int> elements;
    };
    struct Group
    {
        int span_start = 0;
        int span_end = 0;
        std::vector<int> before;   // main-line elements between the previous group and this
        std::vector<int> main_leg; // main-line elements inside the span
        std::vector<Leg> legs;     // in lane order
    };
    bool has_branches = false;
    std::vector<Group> groups;
    std::vector<int> tail;  // main-line elements left after the last group, in column order
    std::vector<int> loose; // elements in no sequence, each evaluated alone from true
};

FlowPlan flow_plan(const LadderRung& rung);

class LadderPowerFlow
{
public:
    // Both must outlive this object.
    LadderPowerFlow(const Project& project, const QMap<QString, QString>& online_values);

    static bool _truth(const QString& value);
    static bool _truth(bool value) { return value; }
    static bool _truth(double value) { return value != 0.0; }
    static QString _online_key(const QString& name);
    QString _value(const QString& name, const QString& fallback = QStringLiteral("0")) const;
    double _num(const QString& token) const;
    const Variable* _var(const QString& name) const;
    static QString _inst_name(const LadderElement& e, int ri);

    // (power out, active, detail) of one element for that power in; power_in is set too.
    ElementState _element_state(const LadderElement& e, bool power_in, int ri) const;
    // The states of every element of the rung, in element-list order.
    std::vector<ElementState> _states_for_rung(int ri, const LadderRung& rung) const;

private:
    const Project& project_;
    const QMap<QString, QString>& values_;
};

// %g with six significant digits, as the detail of a comparison shows its operands.
QString format_general(double v);

} // namespace kivo

#include "core/ladder/ladder_power_flow.h"

#include "core/ladder/ladder_grid.h"
#include "core/model/instruction_set.h"

#include <algorithm>
#include <climits>
#include <numeric>

namespace kivo {

namespace {

const QStringList DIAGNOSTIC_MEMBERS = {
    QStringLiteral("Q"),  QStringLiteral("DN"), QStringLiteral("TT"),
    QStringLiteral("EN"), QStringLiteral("IN"), QStringLiteral("ET"),
    QStringLiteral("PT"), QStringLiteral("CV"), QStringLiteral("PV")};

bool on_main_line(const LadderElement& e)
{
    return e.lane == 0 && e.branch_id.isEmpty();
}

QString bit(bool b)
{
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

QString format_general(double v)
{
    return QString::asprintf("%g", v);
}

FlowPlan flow_plan(const LadderRung& rung)
{
    FlowPlan plan;
    const auto& els = rung.elements;
    const int n = static_cast<int>(els.size());

    std::vector<int> main_line;
    for (int i = 0; i < n; ++i)
        if (on_main_line(els[static_cast<size_t>(i)]))
            main_line.push_back(i);
    std::stable_sort(main_line.begin(), main_line.end(), [&els](int a, int b) {
        return _element_col(els[static_cast<size_t>(a)], a) <
               _element_col(els[static_cast<size_t>(b)], b);
    });
    std::vector<bool> placed(static_cast<size_t>(n), false);

    plan.has_branches = !rung.branches.empty();
    if (plan.has_branches) {
        struct G
        {
            QString name;
            int start = INT_MAX, end = INT_MIN;
            std::vector<int> records;
        };
        std::vector<G> groups;
        std::vector<QString> ids;
        for (size_t r = 0; r < rung.branches.size(); ++r) {
            const BranchRecord& rec = rung.branches[r];
            QString id = rec_text(rec, QStringLiteral("id"));
            if (!rec.find(QStringLiteral("id")) || rec.value(QStringLiteral("id")).is_null())
                id = QStringLiteral("B%1").arg(r + 1);
            ids.push_back(id);
            const JsonValue& gv = rec.value(QStringLiteral("group"));
            const QString group = gv.is_null() ? id : rec_text(rec, QStringLiteral("group"));
            auto it = std::find_if(groups.begin(), groups.end(),
                                   [&group](const G& g) { return g.name == group; });
            if (it == groups.end()) {
                groups.push_back(G{group, INT_MAX, INT_MIN, {}});
                it = groups.end() - 1;
            }
            const int from = rec_int(rec, QStringLiteral("from_col"), 0);
            const int to = rec_int(rec, QStringLiteral("to_col"), from);
            it->start = std::min(it->start, from);
            it->end = std::max(it->end, to);
            it->records.push_back(static_cast<int>(r));
        }
        std::stable_sort(groups.begin(), groups.end(), [](const G& a, const G& b) {
            return std::pair(a.start, a.end) < std::pair(b.start, b.end);
        });

        long long cursor = LLONG_MIN;
        for (G& g : groups) {
            FlowPlan::Group out;
            out.span_start = g.start;
            out.span_end = g.end;
            for (int i : main_line) {
                const int col = _element_col(els[static_cast<size_t>(i)], i);
                if (placed[static_cast<size_t>(i)])
                    continue;
                if (col > cursor && col < g.start) {
                    out.before.push_back(i);
                    placed[static_cast<size_t>(i)] = true;
                }
            }
            for (int i : main_line) {
                const int col = _element_col(els[static_cast<size_t>(i)], i);
                if (!placed[static_cast<size_t>(i)] && col >= g.start && col <= g.end) {
                    out.main_leg.push_back(i);
                    placed[static_cast<size_t>(i)] = true;
                }
            }
            std::stable_sort(g.records.begin(), g.records.end(), [&rung](int a, int b) {
                return rec_int(rung.branches[static_cast<size_t>(a)], QStringLiteral("lane"), 1) <
                       rec_int(rung.branches[static_cast<size_t>(b)], QStringLiteral("lane"), 1);
            });
            for (int r : g.records) {
                FlowPlan::Leg leg;
                leg.record = r;
                const QString& id = ids[static_cast<size_t>(r)];
                for (int i = 0; i < n; ++i)
                    if (!els[static_cast<size_t>(i)].branch_id.isEmpty() &&
                        els[static_cast<size_t>(i)].branch_id == id)
                        leg.elements.push_back(i);
                const int start = g.start;
                std::stable_sort(leg.elements.begin(), leg.elements.end(),
                                 [&els, start](int a, int b) {
                                     return _element_col(els[static_cast<size_t>(a)], start) <
                                            _element_col(els[static_cast<size_t>(b)], start);
                                 });
                for (int i : leg.elements)
                    placed[static_cast<size_t>(i)] = true;
                out.legs.push_back(std::move(leg));
            }
            cursor = std::max<long long>(cursor, g.end);
            plan.groups.push_back(std::move(out));
        }
    }
    for (int i : main_line)
        if (!placed[static_cast<size_t>(i)]) {
            plan.tail.push_back(i);
            placed[static_cast<size_t>(i)] = true;
        }
    for (int i = 0; i < n; ++i)
        if (!placed[static_cast<size_t>(i)])
            plan.loose.push_back(i);
    return plan;
}

LadderPowerFlow::LadderPowerFlow(const Project& project,
                                 const QMap<QString, QString>& online_values)
    : project_(project), values_(online_values)
{
}

bool LadderPowerFlow::_truth(const QString& value)
{
    const QString t = value.trimmed().toUpper();
    return t == QLatin1String("1") || t == QLatin1String("TRUE") || t == QLatin1String("ON") ||
           t == QLatin1String("HIGH") || t == QLatin1String("YES");
}

QString LadderPowerFlow::_online_key(const QString& name)
{
    if (!name.contains(QLatin1Char('.')) || name.startsWith(QLatin1Char('@')))
        return name;
    const QString member = name.section(QLatin1Char('.'), -1);
    return DIAGNOSTIC_MEMBERS.contains(member) ? QStringLiteral("@") + name : name;
}

QString LadderPowerFlow::_value(const QString& name, const QString& fallback) const
{
    if (name.isEmpty())
        return fallback;
    auto it = values_.constFind(_online_key(name));
    if (it != values_.cend())
        return it.value();
    it = values_.constFind(name);
    return it != values_.cend() ? it.value() : fallback;
}

double LadderPowerFlow::_num(const QString& token) const
{
    QString text = token.trimmed();
    if (text.isEmpty())
        text = QStringLiteral("0");
    text = _value(text, text);
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (ok)
        return v;
    return _truth(text) ? 1.0 : 0.0;
}

const Variable* LadderPowerFlow::_var(const QString& name) const
{
    for (const Variable& v : project_.variables)
        if (v.name == name)
            return &v;
    return nullptr;
}

QString LadderPowerFlow::_inst_name(const LadderElement& e, int ri)
{
    if (e.symbol.isEmpty())
        return QStringLiteral("I%1").arg(ri + 1);
    return InstructionSet::instance_name(e.symbol);
}

ElementState LadderPowerFlow::_element_state(const LadderElement& e, bool power_in, int ri) const
{
    ElementState s;
    s.power_in = power_in;
    const QString k = e.kind.toUpper();
    if (k == QLatin1String("CONTACT")) {
        const bool raw = _truth(_value(e.symbol));
        s.power_out = power_in && (e.negated ? !raw : raw);
        s.active = s.power_out;
        s.detail = bit(raw);
    } else if (k == QLatin1String("PARALLEL_CONTACTS")) {
        bool a = _truth(_value(e.symbol));
        if (e.negated)
            a = !a;
        bool b = _truth(_value(e.parameter));
        const QString nc = e.parameter3.trimmed().toUpper();
        if (nc == QLatin1String("1") || nc == QLatin1String("TRUE") || nc == QLatin1String("NC"))
            b = !b;
        s.power_out = power_in && (a || b);
        s.active = s.power_out;
        s.detail = bit(a) + QStringLiteral(" | ") + bit(b);
    } else if (InstructionSet::is_output_kind(k)) {
        const QString v = _value(e.symbol);
        s.power_out = power_in;
        s.active = _truth(v);
        s.detail = bit(s.active);
    } else if (InstructionSet::is_instance_kind(k)) {
        const QString inst = _inst_name(e, ri);
        const bool q = _truth(_value(inst + QStringLiteral(".Q")));
        s.power_out = q;
        s.active = q;
        s.detail = QStringLiteral("Q=") + bit(q);
        if (InstructionSet::is_timer_kind(k))
            s.detail += QStringLiteral(" ET=") + _value(inst + QStringLiteral(".ET"));
        else if (InstructionSet::is_counter_kind(k))
            s.detail += QStringLiteral(" CV=") + _value(inst + QStringLiteral(".CV"));
    } else if (InstructionSet::is_comparator_kind(k)) {
        const double a = _num(e.symbol);
        const double b = _num(e.parameter);
        bool c = false;
        if (k == QLatin1String("EQ"))
            c = a == b;
        else if (k == QLatin1String("NE"))
            c = a != b;
        else if (k == QLatin1String("GT"))
            c = a > b;
        else if (k == QLatin1String("GE"))
            c = a >= b;
        else if (k == QLatin1String("LT"))
            c = a < b;
        else
            c = a <= b;
        s.power_out = power_in && c;
        s.active = s.power_out;
        s.detail = format_general(a) + QStringLiteral("/") + format_general(b);
    } else {
        s.power_out = power_in;
        s.active = power_in;
        s.detail = _value(e.symbol, QString());
    }
    return s;
}

std::vector<ElementState> LadderPowerFlow::_states_for_rung(int ri, const LadderRung& rung) const
{
    std::vector<ElementState> states(rung.elements.size());
    auto run = [&](const std::vector<int>& seq, bool power) {
        for (int i : seq) {
            ElementState s = _element_state(rung.elements[static_cast<size_t>(i)], power, ri);
            power = s.power_out;
            states[static_cast<size_t>(i)] = std::move(s);
        }
        return power;
    };
    const FlowPlan plan = flow_plan(rung);
    bool power = true; // the left rail is always powered
    for (const FlowPlan::Group& g : plan.groups) {
        power = run(g.before, power);
        const bool incoming = power;
        bool out = run(g.main_leg, incoming);
        for (const FlowPlan::Leg& leg : g.legs)
            out = run(leg.elements, incoming) || out;
        power = out;
    }
    run(plan.tail, power);
    for (int i : plan.loose)
        run({i}, true);
    return states;
}

} // namespace kivo

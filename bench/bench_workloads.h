#pragma once

// Deterministic workloads of the studio benchmark:
//   medium: 300 tags, 100 networks, 10 timers, 5 counters, 3 subroutines, 5 ST blocks;
//   large:  1000 tags, 400 networks of 8 elements (one in four with a parallel group),
//           40 timers, 20 counters, 10 subroutines of 20 networks, 20 ST blocks of 40 lines.
// `scale` multiplies every count, so that growth can be checked (2 = the project doubled).

#include "core/model/project.h"

#include <QString>

namespace kivo::bench {

struct WorkloadShape
{
    int tags = 0;
    int networks = 0;
    int timers = 0;
    int counters = 0;
    int subroutines = 0;
    int subroutine_networks = 0;
    int st_blocks = 0;
    int st_lines = 0;
};

inline WorkloadShape medium_shape()
{
    return {300, 100, 10, 5, 3, 5, 5, 10};
}

inline WorkloadShape large_shape(int scale = 1)
{
    return {1000 * scale, 400 * scale, 40 * scale, 20 * scale, 10 * scale, 20, 20 * scale, 40};
}

inline LadderElement element(const char* kind, const QString& symbol, int column,
                             const QString& parameter = {}, int lane = 0,
                             const QString& branch = {})
{
    LadderElement e;
    e.kind = QString::fromLatin1(kind);
    e.symbol = symbol;
    e.parameter = parameter;
    e.column = column;
    e.lane = lane;
    e.branch_id = branch;
    return e;
}

// Network n of a routine: 7 inputs and an output, 8 elements; every fourth network also has
// a contact in parallel with its first one.
inline LadderRung workload_rung(const WorkloadShape& s, int n, int& timers, int& counters)
{
    auto tag = [&](int i) { return QStringLiteral("M_%1").arg(i % s.tags); };
    LadderRung r;
    r.name = QStringLiteral("Network %1").arg(n + 1);
    r.comment = QStringLiteral("Red generada %1").arg(n + 1);
    int col = 0;
    r.elements.push_back(element("CONTACT", tag(n * 7), col++));
    r.elements.push_back(element("CONTACT", tag(n * 7 + 1), col++));
    r.elements.back().negated = true;
    r.elements.push_back(element("CONTACT", tag(n * 7 + 2), col++));
    r.elements.push_back(element("GT", tag(n * 7 + 3), col++, QStringLiteral("10")));
    r.elements.push_back(element("CONTACT", tag(n * 7 + 4), col++));
    if (timers < s.timers) {
        r.elements.push_back(element(n % 2 ? "TOF" : "TON", QStringLiteral("T_%1").arg(timers),
                                     col++, QStringLiteral("500")));
        ++timers;
    } else if (counters < s.counters) {
        r.elements.push_back(
            element("CTU", QStringLiteral("C_%1").arg(counters), col++, QStringLiteral("10")));
        r.elements.back().parameter2 = tag(n * 7 + 5);
        ++counters;
    } else {
        r.elements.push_back(element("CONTACT", tag(n * 7 + 5), col++));
    }
    r.elements.push_back(element("CONTACT", tag(n * 7 + 6), col++));
    r.elements.push_back(element("COIL", tag(n * 7 + 7), col++));
    if (n % 4 == 0) {
        const QString id = QStringLiteral("B%1").arg(n + 1);
        r.elements.push_back(element("CONTACT", tag(n * 7 + 8), 0, {}, 1, id));
        r.branches.push_back(BranchRecord{{"id", id},
                                          {"group", QStringLiteral("G%1").arg(n + 1)},
                                          {"lane", 1},
                                          {"from_col", 0},
                                          {"to_col", 0}});
    }
    return r;
}

inline QString workload_st(const WorkloadShape& s, int block)
{
    QString code;
    for (int line = 0; line < s.st_lines; line += 4) {
        const int t = block * 31 + line;
        code += QStringLiteral("IF M_%1 AND NOT M_%2 THEN\n  M_%3 := TRUE;\nEND_IF;\n")
                    .arg(t % s.tags)
                    .arg((t + 3) % s.tags)
                    .arg((t + 5) % s.tags);
        code += QStringLiteral("M_%1 := M_%2 OR M_%3;\n")
                    .arg((t + 7) % s.tags)
                    .arg((t + 9) % s.tags)
                    .arg((t + 11) % s.tags);
    }
    return code;
}

inline Project workload_project(const WorkloadShape& s, const QString& name)
{
    Project p;
    p.name = name;
    p.fqbn = QStringLiteral("arduino:avr:mega");
    for (int i = 0; i < s.tags; ++i) {
        Variable v;
        v.name = QStringLiteral("M_%1").arg(i);
        v.data_type = QStringLiteral("BOOL");
        v.area = QStringLiteral("M");
        v.comment = QStringLiteral("Marca %1").arg(i);
        p.variables.push_back(v);
    }
    int timers = 0;
    int counters = 0;
    for (int n = 0; n < s.networks; ++n)
        p.ladder.push_back(workload_rung(s, n, timers, counters));
    for (int i = 0; i < s.subroutines; ++i) {
        LadderSubroutine sub;
        sub.name = QStringLiteral("FC_Sub%1").arg(i + 1);
        for (int n = 0; n < s.subroutine_networks; ++n)
            sub.rungs.push_back(workload_rung(s, s.networks + i * 50 + n, timers, counters));
        p.subroutines.push_back(sub);
    }
    for (int i = 0; i < s.st_blocks; ++i) {
        STBlock b;
        b.name = QStringLiteral("FC_ST%1").arg(i + 1);
        b.code = workload_st(s, i);
        p.st_blocks.push_back(b);
    }
    return p;
}

inline Project medium_project()
{
    return workload_project(medium_shape(), QStringLiteral("Bench_Medium"));
}

inline Project large_project(int scale = 1)
{
    return workload_project(large_shape(scale), QStringLiteral("Bench_Large"));
}

} // namespace kivo::bench

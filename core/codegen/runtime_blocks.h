#pragma once

// The IEC function-block library written into a sketch: timers, counters and edge detectors
// as small C++ structures, and one global object per instance name.

#include <QString>
#include <QStringList>

namespace kivo {

// Instance names collected from the Ladder code, one list per kind of structure. Order and
// repeats do not matter: every text produced from them sorts by code point and drops repeats.
struct RuntimeInstances
{
    QStringList on_delay;           // TON  -> KIVO_TON
    QStringList off_delay;          // TOF  -> KIVO_TOF
    QStringList pulse;              // TP   -> KIVO_TP
    QStringList retentive_on_delay; // RTO -> KIVO_RTO
    QStringList counters;           // CTU, CTD -> KIVO_COUNTER
    QStringList edges;              // R_TRIG, F_TRIG -> KIVO_EDGE
};

struct RuntimeClasses
{
    QString definitions;  // one structure per line, only the kinds in use
    QString declarations; // one "KIVO_TON T_1;" line per instance
};

enum class RuntimeFamily { Timer, Counter, Edge };

// The bit that a flag member (Q, DN, TT, EN, IN of a timer; Q, DN of a counter; Q of an edge
// detector) has in the first byte of its runtime object; -1 for members that are no flag.
int runtime_flag_bit(RuntimeFamily family, const QString& member);

// Names sorted ascending by Unicode code point, each once.
QStringList sorted_instance_names(const QStringList& names);

// The union of the timer lists, sorted and unique (diagnostic order).
QStringList timer_instance_names(const RuntimeInstances& instances);

// iec_timers: the timers as IEC 61131-3 defines them (ET stops at PT, TP not retriggerable);
// otherwise ET keeps counting and a rising edge restarts a running TP.
RuntimeClasses runtime_classes(const RuntimeInstances& instances, bool iec_timers = false);

} // namespace kivo

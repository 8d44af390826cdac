#pragma once

// The two Uno projects that the board benchmark measures and the board tests run:
//   realistic: 24 tags (6 I, 6 Q, 2 AI, 1 AQ, 9 M), 6 timers, 4 counters, 2 edge detectors;
//   large:     200 tags of BOOL, INT, DINT and REAL with every Uno pin in use (4 digital
//              inputs, 2 digital outputs, 6 PWM outputs, 6 analog inputs), 16 timers,
//              8 counters, 4 edge detectors and one Structured Text block.
// Both with the engineering link and the project image on, for arduino:avr:uno.

#include "core/model/project.h"

#include <QString>

#include <vector>

namespace kivo::bench {

inline Variable tag(const QString& name, const char* type, const char* area, const QString& pin,
                    const char* access = "RW")
{
    Variable v;
    v.name = name;
    v.data_type = QString::fromLatin1(type);
    v.area = QString::fromLatin1(area);
    v.pin = pin;
    v.hmi_access = QString::fromLatin1(access);
    v.initial = QStringLiteral("0");
    v.comment = QStringLiteral("Etiqueta ") + name;
    return v;
}

inline LadderElement el(const char* kind, const QString& symbol, const QString& parameter = {},
                        bool negated = false, const QString& parameter2 = {})
{
    LadderElement e;
    e.kind = QString::fromLatin1(kind);
    e.symbol = symbol;
    e.parameter = parameter;
    e.negated = negated;
    e.parameter2 = parameter2;
    return e;
}

inline LadderRung rung(int n, std::vector<LadderElement> elements)
{
    LadderRung r;
    r.name = QStringLiteral("Network %1").arg(n);
    r.title = QStringLiteral("Red de prueba %1").arg(n);
    r.elements = std::move(elements);
    return r;
}

inline Project realistic_project()
{
    Project p;
    p.name = QStringLiteral("KIVO_Memory_Bench");
    p.fqbn = QStringLiteral("arduino:avr:uno");
    // Pin 3 is the PWM output's: the second input reads A2 (a digital pin on an Uno).
    const char* inputs[] = {"2", "A2", "4", "5", "6", "7"};
    const int outputs[] = {8, 9, 10, 11, 12, 13};
    for (int i = 0; i < 6; ++i)
        p.variables.push_back(tag(QStringLiteral("X_In%1").arg(i + 1), "BOOL", "I",
                                  QString::fromLatin1(inputs[i]), "RO"));
    for (int i = 0; i < 6; ++i)
        p.variables.push_back(
            tag(QStringLiteral("Y_Out%1").arg(i + 1), "BOOL", "Q", QString::number(outputs[i])));
    p.variables.push_back(tag(QStringLiteral("AI_Nivel"), "INT", "AI", QStringLiteral("A0"), "RO"));
    p.variables.push_back(tag(QStringLiteral("AI_Temp"), "INT", "AI", QStringLiteral("A1"), "RO"));
    p.variables.push_back(tag(QStringLiteral("AQ_Valvula"), "INT", "AQ", QStringLiteral("3")));
    const char* mem_types[] = {"BOOL", "BOOL", "BOOL", "INT", "INT",
                               "DINT", "DINT", "REAL", "REAL"};
    for (int i = 0; i < 9; ++i)
        p.variables.push_back(tag(QStringLiteral("M_%1").arg(i + 1), mem_types[i], "M", {}));

    int n = 0;
    const char* timer_kinds[] = {"TON", "TON", "TOF", "TOF", "TP", "TP"};
    for (int i = 0; i < 6; ++i) {
        p.ladder.push_back(rung(++n, {el("CONTACT", QStringLiteral("X_In%1").arg(i + 1)),
                                      el(timer_kinds[i], QStringLiteral("T_%1").arg(i + 1),
                                         QString::number(500 * (i + 1))),
                                      el("COIL", QStringLiteral("Y_Out%1").arg(i + 1))}));
    }
    p.ladder.push_back(rung(++n, {el("CONTACT", QStringLiteral("X_In1")),
                                  el("CTU", QStringLiteral("C_1"), QStringLiteral("10"), false,
                                     QStringLiteral("X_In2")),
                                  el("COIL", QStringLiteral("M_1"))}));
    p.ladder.push_back(rung(++n, {el("CONTACT", QStringLiteral("X_In3")),
                                  el("CTU", QStringLiteral("C_2"), QStringLiteral("5"), false,
                                     QStringLiteral("X_In4"))}));
    p.ladder.push_back(rung(++n, {el("CONTACT", QStringLiteral("X_In5")),
                                  el("CTD", QStringLiteral("C_3"), QStringLiteral("3"), false,
                                     QStringLiteral("X_In6"))}));
    p.ladder.push_back(rung(++n, {el("CONTACT", QStringLiteral("M_1")),
                                  el("CTD", QStringLiteral("C_4"), QStringLiteral("7"), false,
                                     QStringLiteral("M_2"))}));
    p.ladder.push_back(
        rung(++n, {el("CONTACT", QStringLiteral("X_In1")), el("R_TRIG", QStringLiteral("E_1")),
                   el("SET", QStringLiteral("M_2"))}));
    p.ladder.push_back(
        rung(++n, {el("CONTACT", QStringLiteral("X_In2")), el("F_TRIG", QStringLiteral("E_2")),
                   el("RESET", QStringLiteral("M_2"))}));
    p.ladder.push_back(
        rung(++n, {el("ANALOG_READ", QStringLiteral("AI_Nivel"), QStringLiteral("A0")),
                   el("MOVE", QStringLiteral("AQ_Valvula"), QStringLiteral("AI_Nivel"))}));
    p.ladder.push_back(rung(
        ++n, {el("GT", QStringLiteral("AI_Temp"), QStringLiteral("M_4")),
              el("ADD", QStringLiteral("M_6"), QStringLiteral("M_6"), false, QStringLiteral("1")),
              el("COIL", QStringLiteral("M_3"))}));
    return p;
}

// Memory tags of the large project: MB_<n> BOOL, MI_<n> INT, MD_<n> DINT, MR_<n> REAL, taken
// in turn, 182 in all (46, 46, 45, 45).
inline QString large_memory_tag(int i)
{
    static const char* const prefixes[] = {"MB_", "MI_", "MD_", "MR_"};
    return QString::fromLatin1(prefixes[i % 4]) + QString::number(i / 4 + 1);
}

inline Project large_project()
{
    Project p;
    p.name = QStringLiteral("KIVO_Large_Bench");
    p.fqbn = QStringLiteral("arduino:avr:uno");
    const int inputs[] = {2, 4, 7, 8};
    const int outputs[] = {12, 13};
    const int pwm[] = {3, 5, 6, 9, 10, 11};
    for (int i = 0; i < 4; ++i)
        p.variables.push_back(tag(QStringLiteral("X_In%1").arg(i + 1), "BOOL", "I",
                                  QString::number(inputs[i]), "RO"));
    for (int i = 0; i < 2; ++i)
        p.variables.push_back(
            tag(QStringLiteral("Y_Out%1").arg(i + 1), "BOOL", "Q", QString::number(outputs[i])));
    for (int i = 0; i < 6; ++i)
        p.variables.push_back(
            tag(QStringLiteral("AQ_%1").arg(i + 1), "INT", "AQ", QString::number(pwm[i])));
    for (int i = 0; i < 6; ++i)
        p.variables.push_back(tag(QStringLiteral("AI_%1").arg(i + 1), "INT", "AI",
                                  QStringLiteral("A%1").arg(i), "RO"));
    static const char* const types[] = {"BOOL", "INT", "DINT", "REAL"};
    static const char* const access[] = {"RW", "RW", "RO", "NONE"};
    for (int i = 0; i < 182; ++i)
        p.variables.push_back(
            tag(large_memory_tag(i), types[i % 4], "M", {}, access[(i + i / 4) % 4]));

    int n = 0;
    auto add = [&](std::vector<LadderElement> elements) {
        p.ladder.push_back(rung(++n, std::move(elements)));
    };
    // 16 timers: each input or a memory bit starts one, its output sets a memory bit.
    static const char* const timer_kinds[] = {"TON", "TOF", "TP"};
    for (int i = 0; i < 16; ++i) {
        const QString in = i < 4 ? QStringLiteral("X_In%1").arg(i + 1) : large_memory_tag(4 * i);
        add({el("CONTACT", in),
             el(timer_kinds[i % 3], QStringLiteral("T_%1").arg(i + 1),
                QString::number(100 * (i + 1))),
             el("COIL", large_memory_tag(4 * (i + 16)))});
    }
    add({el("CONTACT", QStringLiteral("T_1.Q")), el("COIL", QStringLiteral("Y_Out1"))});
    add({el("CONTACT", QStringLiteral("T_2.Q")), el("COIL", QStringLiteral("Y_Out2"))});
    // 8 counters, up and down.
    for (int i = 0; i < 8; ++i)
        add({el("CONTACT", QStringLiteral("X_In%1").arg(i % 4 + 1)),
             el(i % 2 ? "CTD" : "CTU", QStringLiteral("C_%1").arg(i + 1), QString::number(5 + i),
                false, large_memory_tag(4 * (i + 32))),
             el("COIL", large_memory_tag(4 * (i + 38)))});
    // 4 edge detectors.
    for (int i = 0; i < 4; ++i)
        add({el("CONTACT", QStringLiteral("X_In%1").arg(i + 1)),
             el(i % 2 ? "F_TRIG" : "R_TRIG", QStringLiteral("E_%1").arg(i + 1)),
             el(i % 2 ? "RESET" : "SET", large_memory_tag(4 * (i + 1)))});
    // Every analog input to a PWM output, and arithmetic over the other types.
    for (int i = 0; i < 6; ++i)
        add({el("MOVE", QStringLiteral("AQ_%1").arg(i + 1), QStringLiteral("AI_%1").arg(i + 1))});
    for (int i = 0; i < 10; ++i)
        add({el("GT", QStringLiteral("AI_%1").arg(i % 6 + 1), large_memory_tag(4 * i + 1)),
             el("ADD", large_memory_tag(4 * i + 2), large_memory_tag(4 * i + 2), false,
                QStringLiteral("1")),
             el("COIL", large_memory_tag(4 * (i + 10)))});
    add({el("CALL_ST", QStringLiteral("FC_Calculo"))});

    STBlock st;
    st.name = QStringLiteral("FC_Calculo");
    st.comment = QStringLiteral("Promedio y limites");
    st.code = QStringLiteral("MR_1 := (AI_1 + AI_2 + AI_3) / 3.0;\n"
                             "IF MR_1 > MR_2 THEN\n"
                             "  MD_1 := MD_1 + 1;\n"
                             "  MB_2 := TRUE;\n"
                             "ELSE\n"
                             "  MB_2 := FALSE;\n"
                             "END_IF;\n"
                             "MI_3 := AI_4 / 4;\n");
    p.st_blocks.push_back(st);
    return p;
}

} // namespace kivo::bench

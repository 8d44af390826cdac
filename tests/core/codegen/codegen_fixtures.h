#pragma once

// Small project builders shared by the generator tests.

#include "core/model/project.h"

#include <QString>
#include <QStringList>

#include <ostream>

// Readable failure messages for Qt strings (found by argument-dependent lookup from gtest).
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace kivo::test {

inline Variable tag(const QString& name, const QString& type, const QString& area, const QString& pin = {})
{
    Variable v;
    v.name = name;
    v.data_type = type;
    v.area = area;
    v.pin = pin;
    return v;
}

inline LadderElement element(const QString& kind, const QString& symbol = {}, const QString& parameter = {},
                             bool negated = false)
{
    LadderElement e;
    e.kind = kind;
    e.symbol = symbol;
    e.parameter = parameter;
    e.negated = negated;
    return e;
}

inline LadderRung rung(const QString& name, std::vector<LadderElement> elements, const QString& comment = {})
{
    LadderRung r;
    r.name = name;
    r.comment = comment;
    r.elements = std::move(elements);
    return r;
}

// The demonstration project as the factory describes it, built by hand so these tests do not
// depend on the project file code.
inline Project demo_project()
{
    Project p;
    p.name = QStringLiteral("KIVO_Arduino_PLC");
    auto in = [](const char* n, const char* pin, const char* comment) {
        Variable v = tag(QString::fromUtf8(n), QStringLiteral("BOOL"), QStringLiteral("I"), QString::fromUtf8(pin));
        v.comment = QString::fromUtf8(comment);
        v.hmi_access = QStringLiteral("RO");
        v.io_mode = QStringLiteral("INPUT_PULLUP");
        v.inverted = true;
        return v;
    };
    p.variables.push_back(in("X_Start", "2", "Pulsador de marcha"));
    p.variables.push_back(in("X_Stop", "3", "Pulsador de paro"));
    Variable led = tag(QStringLiteral("Y_LED"), QStringLiteral("BOOL"), QStringLiteral("Q"), QStringLiteral("13"));
    led.comment = QStringLiteral("Salida LED");
    led.io_mode = QStringLiteral("OUTPUT");
    p.variables.push_back(led);
    Variable run = tag(QStringLiteral("M_Run"), QStringLiteral("BOOL"), QStringLiteral("M"));
    run.comment = QStringLiteral("Memoria de marcha");
    p.variables.push_back(run);
    Variable counter = tag(QStringLiteral("Counter"), QStringLiteral("DINT"), QStringLiteral("M"));
    counter.initial = QStringLiteral("0");
    counter.comment = QStringLiteral("Contador libre");
    p.variables.push_back(counter);
    Variable sp = tag(QStringLiteral("Setpoint"), QStringLiteral("INT"), QStringLiteral("M"));
    sp.initial = QStringLiteral("100");
    sp.comment = QStringLiteral("Setpoint HMI");
    p.variables.push_back(sp);

    p.ladder.push_back(rung(QStringLiteral("Network 1"),
                            {element(QStringLiteral("CONTACT"), QStringLiteral("X_Start")),
                             element(QStringLiteral("CONTACT"), QStringLiteral("X_Stop"), {}, true),
                             element(QStringLiteral("COIL"), QStringLiteral("Y_LED"))},
                            QStringLiteral("Marcha y paro")));
    p.ladder.push_back(rung(QStringLiteral("Network 2"),
                            {element(QStringLiteral("CONTACT"), QStringLiteral("Y_LED")),
                             element(QStringLiteral("TON"), QStringLiteral("T_Proceso"), QStringLiteral("1000")),
                             element(QStringLiteral("COIL"), QStringLiteral("M_Run"))},
                            QStringLiteral("Temporizador IEC")));
    p.ladder.push_back(rung(QStringLiteral("Network 3"),
                            {element(QStringLiteral("CONTACT"), QStringLiteral("M_Run")),
                             element(QStringLiteral("CALL_ST"), QStringLiteral("FC_Calculo"))},
                            QStringLiteral("Llamada a bloque ST")));
    STBlock st;
    st.name = QStringLiteral("FC_Calculo");
    st.comment = QString::fromUtf8("Bloque de cálculo de ejemplo");
    st.code = QStringLiteral("// Structured Text IEC\nIF M_Run THEN\n    Counter := Counter + 1;\nEND_IF;");
    p.st_blocks.push_back(st);
    return p;
}

} // namespace kivo::test

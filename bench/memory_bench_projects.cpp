// Writes the sketch folders of the memory benchmark: the benchmark project (24 tags: 6 I,
// 6 Q, 2 AI, 1 AQ, 9 M; 6 timers, 4 counters, 2 edge detectors; link and project image on)
// and the demonstration project, both for arduino:avr:uno.

#include "core/codegen/arduino_code_generator.h"
#include "core/model/project.h"

#include <QString>

#include <cstdio>

using namespace kivo;

namespace {

Variable tag(const QString& name, const char* type, const char* area, const QString& pin,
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

LadderElement el(const char* kind, const QString& symbol, const QString& parameter = {},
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

LadderRung rung(int n, std::vector<LadderElement> elements)
{
    LadderRung r;
    r.name = QStringLiteral("Network %1").arg(n);
    r.title = QStringLiteral("Red de prueba %1").arg(n);
    r.elements = std::move(elements);
    return r;
}

Project bench_project()
{
    Project p;
    p.name = QStringLiteral("KIVO_Memory_Bench");
    p.fqbn = QStringLiteral("arduino:avr:uno");
    const int inputs[] = {2, 3, 4, 5, 6, 7};
    const int outputs[] = {8, 9, 10, 11, 12, 13};
    for (int i = 0; i < 6; ++i)
        p.variables.push_back(tag(QStringLiteral("X_In%1").arg(i + 1), "BOOL", "I",
                                  QString::number(inputs[i]), "RO"));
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    try {
        for (const Project& p : {bench_project(), Project::demo()}) {
            ArduinoCodeGenerator generator(p);
            std::printf("%s\n", qPrintable(generator.export_sketch(folder)));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

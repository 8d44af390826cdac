#include "core/toolchain/build_findings.h"

#include "core/codegen/arduino_code_generator.h"

#include <QRegularExpression>

namespace kivo {

namespace {

using Kind = BuildFinding::Kind;

// Where an output element of `kind` on `symbol` sits in a rung named `rung_name`.
bool find_output(const Project& project, const QString& rung_name, const QString& kind,
                 const QString& symbol, BuildFinding& finding)
{
    const auto search = [&](const QString& routine, const std::vector<LadderRung>& rungs) {
        for (size_t r = 0; r < rungs.size(); ++r) {
            if (rungs[r].name != rung_name)
                continue;
            const auto& elements = rungs[r].elements;
            for (size_t e = 0; e < elements.size(); ++e)
                if (elements[e].kind.toUpper() == kind && elements[e].symbol == symbol) {
                    finding.routine = routine;
                    finding.rung = static_cast<int>(r);
                    finding.element = static_cast<int>(e);
                    return true;
                }
        }
        return false;
    };
    if (search(QStringLiteral("OB1"), project.ladder))
        return true;
    for (const LadderSubroutine& sub : project.subroutines)
        if (search(sub.name, sub.rungs))
            return true;
    return false;
}

} // namespace

std::vector<BuildFinding> BuildGate::of_kind(Kind kind) const
{
    std::vector<BuildFinding> found;
    for (const BuildFinding& f : errors)
        if (f.kind == kind)
            found.push_back(f);
    return found;
}

Kind BuildGate::first_kind() const
{
    for (Kind kind : {Kind::StructuredText, Kind::Ladder, Kind::Io, Kind::Link})
        if (!of_kind(kind).empty())
            return kind;
    return Kind::Io;
}

BuildGate check_build(const Project& project)
{
    const ArduinoCodeGenerator generator(project);
    const PhysicalIoIssues issues = generator.physical_io_issues();
    const std::vector<StDiagnostic> st = generator.st_diagnostics();
    static const QRegularExpression no_tag(
        QStringLiteral("^(.*): (\\w+) (.+) no tiene tag definido\\.$"));
    BuildGate gate;
    gate.warnings = issues.warnings;
    for (const QString& text : issues.errors) {
        BuildFinding f;
        f.text = text;
        bool placed = false;
        for (const StDiagnostic& d : st)
            if (d.describe() == text) {
                f.kind = Kind::StructuredText;
                f.block = d.block;
                f.line = d.line;
                f.column = d.column;
                placed = true;
                break;
            }
        if (!placed) {
            const QRegularExpressionMatch m = no_tag.match(text);
            if (m.hasMatch() && find_output(project, m.captured(1), m.captured(2),
                                            m.captured(3), f)) {
                f.kind = Kind::Ladder;
                placed = true;
            }
        }
        if (!placed && text.startsWith(QLatin1String("Enlace KIVO HMI"))) {
            f.kind = Kind::Link;
            placed = true;
        }
        if (!placed) {
            f.kind = Kind::Io;
            const QString who = text.section(QStringLiteral(": "), 0, 0);
            for (const Variable& v : project.variables)
                if (v.name == who) {
                    f.tag = v.name;
                    break;
                }
        }
        gate.errors.push_back(f);
    }
    return gate;
}

QString finding_title(Kind kind)
{
    switch (kind) {
    case Kind::StructuredText:
        return QStringLiteral("Error de Structured Text");
    case Kind::Ladder:
        return QStringLiteral("Error en el programa Ladder");
    case Kind::Io:
        return QStringLiteral("Mapeo de E/S inválido");
    case Kind::Link:
        return QStringLiteral("Enlace KIVO HMI");
    }
    return {};
}

QString finding_intro(Kind kind)
{
    switch (kind) {
    case Kind::StructuredText:
        return QStringLiteral("No se puede compilar/cargar: hay errores en Structured Text:");
    case Kind::Ladder:
        return QStringLiteral("No se puede compilar/cargar: hay elementos Ladder sin tag:");
    case Kind::Io:
        return QStringLiteral("No se puede compilar/cargar con este mapeo de E/S:");
    case Kind::Link:
        return QStringLiteral("No se puede compilar/cargar con este enlace KIVO HMI:");
    }
    return {};
}

QString finding_advice(Kind kind)
{
    switch (kind) {
    case Kind::StructuredText:
        return QStringLiteral("Corrige el bloque en la pestaña Bloques [ST]; el cursor queda en "
                              "la línea del primer error.");
    case Kind::Ladder:
        return QStringLiteral("El elemento queda seleccionado en el Ladder: corrige su operando "
                              "o crea el tag en Tags / Variables.");
    case Kind::Io:
        return QStringLiteral("Corrige Área y Pin en Tags / Variables.");
    case Kind::Link:
        return QStringLiteral("Reduce los tags o desactiva el enlace en la pestaña KIVO HMI "
                              "Online.");
    }
    return {};
}

} // namespace kivo

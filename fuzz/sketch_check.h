#pragma once

// What every generated sketch must hold, whatever the project: the Ladder code carries
// operands only as names, members and literals, and no line of it is a preprocessor
// directive other than the sketch's own. Aborts otherwise.

#include "core/model/operand_grammar.h"
#include "core/model/project.h"

#include <QString>
#include <QStringList>

#include <cstdlib>

namespace kivo::fuzz {

// The characters of a Ladder code line: names (Unicode letters included, as instance names
// keep them), numbers and the operators the translation writes.
inline bool ladder_code_char(QChar c)
{
    if (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char(' '))
        return true;
    return QStringLiteral(".,;()!=&|<>+-*/%").contains(c);
}

inline void check_sketch(const Project& project, const QString& sketch)
{
    // The generator emitted a sketch, so every operand it translated passed the grammar.
    const QSet<QString> addresses = OperandGrammar::addresses(project);
    const auto check_rungs = [&](const std::vector<LadderRung>& rungs) {
        for (const LadderRung& r : rungs)
            for (const LadderElement& e : r.elements)
                for (const QString& field : OperandGrammar::code_fields(e.kind))
                    if (!OperandGrammar::problem(OperandGrammar::field_value(e, field), addresses)
                             .isEmpty())
                        std::abort();
    };
    check_rungs(project.ladder);
    for (const LadderSubroutine& s : project.subroutines)
        check_rungs(s.rungs);

    for (const QString& raw : sketch.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // A directive can only be one the sketch writes itself.
        if (line.startsWith(QLatin1Char('#')) &&
            !(line.startsWith(QLatin1String("#include ")) ||
              line.startsWith(QLatin1String("#define ")) || line.startsWith(QLatin1String("#if")) ||
              line == QLatin1String("#endif") || line == QLatin1String("#else")))
            std::abort();
        // Every line of rung code works on a power variable; its code part is names,
        // numbers and operators only, with no comment opener that would hide the rest.
        if (!line.contains(QLatin1String("__rung_")) || line.startsWith(QLatin1String("//")))
            continue;
        if (line.contains(QLatin1String("//")) || line.contains(QLatin1String("/*")))
            std::abort();
        for (const QChar c : line)
            if (!ladder_code_char(c))
                std::abort();
    }
}

} // namespace kivo::fuzz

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

inline Variable tag(const QString& name, const QString& type, const QString& area,
                    const QString& pin = {})
{
    Variable v;
    v.name = name;
    v.data_type = type;
    v.area = area;
    v.pin = pin;
    return v;
}

inline LadderElement element(const QString& kind, const QString& symbol = {},
                             const QString& parameter = {}, bool negated = false)
{
    LadderElement e;
    e.kind = kind;
    e.symbol = symbol;
    e.parameter = parameter;
    e.negated = negated;
    return e;
}

inline LadderRung rung(const QString& name, std::vector<LadderElement> elements,
                       const QString& comment = {})
{
    LadderRung r;
    r.name = name;
    r.comment = comment;
    r.elements = std::move(elements);
    return r;
}

} // namespace kivo::test

#pragma once

// Small builders for projects used by the tag and cross-reference tests.

#include "../codegen/codegen_fixtures.h" // PrintTo for QString
#include "core/model/project.h"

#include <QString>

#include <initializer_list>

namespace kivo::tags_test {

inline LadderElement el(const char* kind, const QString& symbol = {}, const QString& parameter = {},
                        const QString& parameter2 = {}, const QString& parameter3 = {},
                        const QString& parameter4 = {}, const QString& parameter5 = {})
{
    LadderElement e;
    e.kind = QString::fromLatin1(kind);
    e.symbol = symbol;
    e.parameter = parameter;
    e.parameter2 = parameter2;
    e.parameter3 = parameter3;
    e.parameter4 = parameter4;
    e.parameter5 = parameter5;
    return e;
}

inline LadderRung rung(std::initializer_list<LadderElement> elements, const QString& name = {})
{
    LadderRung r;
    r.name = name;
    r.elements = elements;
    return r;
}

inline STBlock st(const QString& name, const QString& code)
{
    STBlock b;
    b.name = name;
    b.code = code;
    return b;
}

inline Variable tag(const QString& name, const QString& type = QStringLiteral("BOOL"),
                    const QString& address = {})
{
    Variable v;
    v.name = name;
    v.data_type = type;
    v.address = address;
    return v;
}

inline const Variable* find_tag(const Project& p, const QString& name)
{
    for (const Variable& v : p.variables) {
        if (v.name == name)
            return &v;
    }
    return nullptr;
}

} // namespace kivo::tags_test

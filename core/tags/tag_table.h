#pragma once

// The rules of the tag table that hold without a window: the editor's fixed choices, how the
// number cells read and show, the ready-made rows of the add buttons, the summary line and
// the digital-output mapping.

#include "core/model/project.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace kivo {

class TagTable
{
public:
    // The items of the table's combo boxes, in their order.
    static const QStringList& DATA_TYPES();
    static const QStringList& AREAS();
    static const QStringList& HMI_ACCESS();
    static const QStringList& SOURCES();

    // A number cell: commas count as decimal points; text that is no finite number gives
    // `fallback`.
    static double parse_number(const QString& text, double fallback);
    // The shortest decimal that reads back to the same value, whole values with ".0".
    static QString number_text(double value);

    // The row "+ M" appends as its k-th row.
    static Variable memory_tag(int k);
    // The row "+ DI" ("I"), "+ DO" ("Q"), "+ AI" ("AI") or "+ AO/PWM" (any other area)
    // appends as its k-th row.
    static Variable io_tag(const QString& area, int k);

    // "<n> tag(s) · <a> detectado(s) desde lógica", or the hint for an empty table.
    static QString summary(const std::vector<Variable>& variables);

    // Makes `tag` a physical digital output on `pin`, active LOW when `active_low`.
    static void map_to_output(Variable& tag, const QString& pin, bool active_low);
};

} // namespace kivo

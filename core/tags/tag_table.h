#pragma once

// The rules of the tag table that hold without a window: the editor's fixed choices, how the
// number cells read and show, the ready-made rows of the add buttons, the summary line and
// the digital-output mapping.

#include "core/model/project.h"

#include <QHash>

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
    static const QStringList& IO_MODES();

    // A number cell: commas count as decimal points; text that is no finite number gives
    // `fallback`.
    static double parse_number(const QString& text, double fallback);
    // The shortest decimal that reads back to the same value, whole values with ".0".
    static QString number_text(double value);

    // The row "+ M" appends as its k-th row.
    static Variable memory_tag(int k);
    // The row "+ DI" ("I"), "+ DO" ("Q"), "+ AI" ("AI") or "+ AO/PWM" (any other area)
    // appends as its k-th row. A digital input is INPUT_PULLUP and active LOW: a button to
    // ground reads TRUE while pressed, the only wiring a pull-up input has.
    static Variable io_tag(const QString& area, int k);
    // The same, with a digital pin the other tags of the board `fqbn` leave free.
    static Variable io_tag(const QString& area, int k, const std::vector<Variable>& tags,
                           const QString& fqbn);

    // The next digital pin of the board (an Uno when `fqbn` is none the table knows) that no
    // I/O tag uses: inputs count up from 2, outputs down from 13, the serial link's pins
    // and, for inputs, the LED's pin last of all. Empty when every pin is taken.
    static QString next_free_pin(const std::vector<Variable>& tags, const QString& fqbn,
                                 bool output);

    // Tags on one physical pin: their indices in `tags`, in order; `output` when one of
    // them drives the pin (area Q or AQ).
    struct PinClash
    {
        QString pin; // the first tag's pin text
        std::vector<int> tags;
        bool output = false;
    };
    static std::vector<PinClash> pin_clashes(const std::vector<Variable>& tags,
                                             const QString& fqbn);
    // Whether the tag is a physical I/O tag with a pin (areas I, Q, AI, AQ).
    static bool uses_pin(const Variable& tag);
    // Whether "Activo LOW" applies to the tag: BOOL in area I or Q.
    static bool may_invert(const QString& data_type, const QString& area);

    // "<n> tag(s) · <a> detectado(s) desde lógica", or the hint for an empty table.
    static QString summary(const std::vector<Variable>& variables);

    // Makes `tag` a physical digital output on `pin`, active LOW when `active_low`.
    static void map_to_output(Variable& tag, const QString& pin, bool active_low);
};

} // namespace kivo

#pragma once

// The Ladder vocabulary shared by the palette, the element dialog, the canvas, the tag
// synchroniser, the cross references, the importers and the generator.
// Every query upper-cases the kind it is given.

#include "core/model/project.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace kivo {

enum class KindClass { Output, Instance, InLine };

// The operand fields of an element, in the order the element dialog shows them.
enum class OperandField { Symbol, Parameter, Parameter2, Parameter3, Parameter4, Parameter5 };

struct PaletteEntry
{
    QString label;
    QString kind;
    bool negated = false;
};

struct PaletteGroup
{
    QString title;
    std::vector<PaletteEntry> entries;
};

class InstructionSet
{
public:
    // The 32 kinds, in palette order.
    static const QStringList& kinds();
    static bool is_known_kind(const QString& kind);

    static KindClass kind_class(const QString& kind);
    static bool is_output_kind(const QString& kind);     // COIL, SET, RESET
    static bool is_instance_kind(const QString& kind);   // timers, counters, edges
    static bool is_timer_kind(const QString& kind);      // TON, TOF, TP, RTO
    static bool is_counter_kind(const QString& kind);    // CTU, CTD
    static bool is_edge_kind(const QString& kind);       // R_TRIG, F_TRIG
    static bool is_comparator_kind(const QString& kind); // EQ NE GT GE LT LE
    static bool is_arithmetic_kind(const QString& kind); // ADD SUB MUL DIV MOD

    // Members of an instance of this kind usable as operands ("Q", "DN", ...); empty for
    // kinds without an instance.
    static QStringList instance_members(const QString& kind);
    // Members the operand picker offers: timers Q DN TT EN ET PT; counters Q DN CV PV.
    static QStringList picker_members(const QString& kind);

    // The 7 groups with their 33 entries.
    static const std::vector<PaletteGroup>& palette();

    // Help text of the kind, empty when the kind has none.
    static QString help_text(const QString& kind);
    // The palette entry's tool tip: the help text or "Doble clic para insertar".
    static QString palette_tooltip(const QString& kind);
    // The element dialog's description: the help text or the generic description.
    static QString dialog_description(const QString& kind);

    // Value an empty operand field takes when translated ("1000" for a timer's PT, "false"
    // for a contact's symbol, ...); empty when the kind has no default for that field.
    static QString translation_default(const QString& kind, OperandField field);

    // A new element of `kind` (stored in upper case) as the editor inserts it into `routine`
    // (the rungs of the routine being edited) of `project`, with the initial operands of its
    // kind.
    static LadderElement new_element(const QString& kind, bool negated, const Project& project,
                                     const std::vector<LadderRung>& routine);

    // Instance name as used in operands: every run of characters other than letters,
    // digits and underscore replaced by one underscore.
    static QString instance_name(const QString& symbol);
};

} // namespace kivo

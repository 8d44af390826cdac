#pragma once

// The editing operations on the rungs of one routine, without any widget: networks added
// and deleted, elements placed by the insertion rules, parallel branches created and
// widened, elements moved and deleted, and the clipboard text of a copied element.
// The caller normalises the rung first where an operation places elements, records its undo
// snapshot once a refusal check has passed, and handles selection and repainting.

#include "core/model/project.h"

#include <QString>

#include <optional>
#include <vector>

namespace kivo {

class LadderEdit
{
public:
    static inline const QString CLIPBOARD_PREFIX = QStringLiteral("KIVO_LADDER_ELEMENT:");

    static inline const QString NEED_BRANCH_SELECTION =
        QStringLiteral("Seleccione primero el contacto/bloque que desea puentear con una rama.");
    static inline const QString NO_BRANCH_ON_OUTPUT =
        QStringLiteral("La rama se crea antes de la salida, no sobre la bobina.");
    static inline const QString NEED_ELEMENT_IN_BRANCH =
        QStringLiteral("Seleccione un elemento que esté dentro de una rama.");
    static inline const QString OUTPUT_STEP_REFUSED =
        QStringLiteral("La bobina/salida está anclada al riel derecho.");
    static inline const QString OUTPUT_MOVE_REFUSED =
        QStringLiteral("Las bobinas/salidas permanecen ancladas al riel derecho.");
    static inline const QString NO_BRANCH_AT_CELL = QStringLiteral(
        "No hay una rama eléctrica en esa línea/columna. Cree o extienda una rama primero.");
    // An element whose branch_id names no record: only a damaged file makes one.
    static inline const QString BRANCH_RECORD_MISSING =
        QStringLiteral("La rama de este elemento no existe en el Network. Muévalo a una línea "
                       "válida o elimínelo.");

    // "Network {n}" with nothing in it.
    static LadderRung new_rung(int number);
    // Removes rung `ri`, keeps at least one rung and renames all by position; returns the
    // selected rung index afterwards.
    static int delete_rung(std::vector<LadderRung>& rungs, int ri);

    // Moves everything at or right of from_col by delta columns (main line, branch spans,
    // branch elements).
    static void shift_main_columns(LadderRung& rung, int from_col, int delta);

    // Places a new element by the insertion rules (after the selected element, on its branch
    // or on the main line; outputs at the end) and appends it; returns its index.
    static int insert_element(LadderRung& rung, LadderElement element, int selected);
    // Places a pasted element by the insertion rules; returns its index.
    static int paste_element(LadderRung& rung, LadderElement element, int selected);

    // Whether a non-output element other than `except` stands in (lane, column).
    static bool cell_taken(const LadderRung& rung, int lane, int column, int except = -1);
    // Frees (lane, column) on the main line (lane 0) or on the branch leg `branch`: what
    // stands there and right of it on that line moves one column right; a leg that outgrows
    // its group's span widens the group and moves everything right of the group along.
    static void open_cell(LadderRung& rung, const QString& branch, int lane, int column);
    // One step left (delta < 0) or right along the element's own line, changing places with
    // a neighbour standing there; empty on success, else the refusal.
    static QString step_element(LadderRung& rung, int selected, int delta);
    // What is wrong with the rung's layout, one text per fault: two elements in one cell, an
    // element off its branch leg or left of the rail. Empty for a sound rung.
    static QStringList layout_faults(const LadderRung& rung);

    // Empty when a parallel leg can be added around element `selected`, else the refusal.
    static QString parallel_branch_refusal(const LadderRung& rung, int selected);
    // Adds the leg and its empty contact; returns the contact's index.
    static int add_parallel_branch(LadderRung& rung, int selected);

    static QString extend_branch_refusal(const LadderRung& rung, int selected);
    // Widens the selected element's group one column left (direction < 0) or right and puts
    // an empty contact there; returns the contact's index.
    static int extend_branch(LadderRung& rung, int selected, int direction);

    // Empty when element `selected` may move to (lane, column), else the refusal.
    static QString move_refusal(const LadderRung& rung, int selected, int lane, int column);
    // Moves it there; an element standing in the cell moves right with the rest of its line.
    static void move_element(LadderRung& rung, int selected, int lane, int column);

    // Removes the element and every branch record no element uses any more.
    static void delete_element(LadderRung& rung, int index);

    // The one-line clipboard text of a copied element, and back; nothing for any other text.
    static QString clipboard_text(const LadderElement& element);
    static std::optional<LadderElement> from_clipboard(const QString& text);
};

} // namespace kivo

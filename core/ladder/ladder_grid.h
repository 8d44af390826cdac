#pragma once

// The grid every Ladder rung is drawn and edited on: the normal form that repairs any rung
// (hand-made, imported, loaded or half-edited), the look-ups on branch records, and the
// pixel geometry that drawing, the online display, editing and mouse handling share.
// No widget here: the canvas forwards to these.

#include "core/model/project.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace kivo {

// The old synchroniser's comment on tags it created; never shown under an element.
inline const QString LEGACY_AUTO_COMMENT = QStringLiteral(
    "Detectado automáticamente desde la lógica; revisar clasificación, dirección/pin y "
    "comentario.");

// The part of a symbol before the first "." (the tag of "T_1.Q" is T_1).
QString base_tag(const QString& symbol);
// The comment line under an element: its own comment, else its tag's (inherited = true);
// the old synchroniser's automatic comment is never shown. Empty text for none.
std::pair<QString, bool> display_comment(const Project& project, const LadderElement& e);

// COIL, SET, RESET (any case).
bool is_output_element(const LadderElement& e);

// A branch record's value as a whole number (numbers and numeric texts), else the fallback.
int rec_int(const BranchRecord& rec, const QString& key, int fallback);
// A branch record's value as text (numbers in decimal); empty when absent or null.
QString rec_text(const BranchRecord& rec, const QString& key);
// The record's group, or its id when it has none.
QString rec_group(const BranchRecord& rec);

// Brings the rung into normal form in place; running it twice changes nothing.
void _normalize_rung(LadderRung& rung);
// The column the grid puts an output in: one past everything else.
int terminal_column(const LadderRung& rung);

// The first record whose id equals `id` (as text), or null.
BranchRecord* _branch_rec(LadderRung& rung, const QString& id);
const BranchRecord* _branch_rec(const LadderRung& rung, const QString& id);
// Indices of the records of a group (a record without a group counts under its id).
std::vector<int> _group_recs(const LadderRung& rung, const QString& group);
// Drops the records no element of the rung names.
void _cleanup_branches(LadderRung& rung);

int _max_lane(const LadderRung& rung);
int _rung_height(const LadderRung& rung);
// A rung's outputs share the terminal column; each is drawn on a line of its own (the first
// on the main line, the next ones below it, in list order) as coils in parallel.
int _output_slot(const LadderRung& rung, int ei);
int _output_count(const LadderRung& rung);
int _element_col(const LadderElement& e, int fallback = 0);

// What a point hits: a field key ("symbol", "parameter", ..., "comment", "network_title",
// "network_comment"), the rung and the element (-1 for a network field).
struct LadderHit
{
    QString field;
    int rung = -1;
    int element = -1;
    bool operator==(const LadderHit&) const = default;
};

struct LadderCell
{
    int rung = -1;
    int lane = 0;
    int column = 0;
    bool operator==(const LadderCell&) const = default;
};

// Text fields of one element, in hit order: the comment first, then the kind's fields.
using LadderFields = std::vector<std::pair<QString, QRect>>;

// Pixel geometry of a rung list shown in a widget of a given width. Built for one use (a
// paint, a hit test): it keeps the rung tops and must not outlive a change of the list.
class LadderGeometry
{
public:
    static constexpr int BASE_RUNG_H = 252;
    static constexpr int LANE_H = 112;
    static constexpr int COL_W = 250;
    static constexpr int X0 = 165;
    static constexpr int FIRST_TOP = 40;
    static constexpr int LINE_OFFSET = 132;
    static constexpr int LEFT_RAIL = 48;
    static constexpr int MIN_RIGHT_RAIL = 645;
    static constexpr int OUTPUT_INSET = 92;
    static constexpr int BOX_W = 140;
    static constexpr int BOX_H = 84;
    static constexpr int MIN_W = 700;
    static constexpr int MIN_H = 540;

    LadderGeometry(const std::vector<LadderRung>& rungs, int width);

    int width() const { return width_; }
    int _top(int ri) const;
    int _line_y(int ri, int lane = 0) const;
    int _right_rail() const;
    static int _col_x(int col);
    // x of a branch leg's vertical at a column's left (right = false) or right side.
    int _branch_x(int col, bool right) const;
    // The element box; an empty rectangle for indices out of range.
    QRect _rect(int ri, int ei) const;
    // x where the lines of a rung's parallel outputs leave the main line.
    int _output_split_x() const;
    QRect _network_title_rect(int ri) const;
    QRect _network_comment_rect(int ri) const;
    QRect _element_comment_rect(int ri, int ei) const;
    QRect _online_detail_rect(int ri, int ei) const;
    LadderFields _field_rects(int ri, int ei, const LadderElement& e) const;
    // Where a field's text is drawn: the field, kept right of the left rail and, where an
    // element stands in the next cell of the lane, inside the element's own column, so that
    // the pin texts of two neighbouring blocks never run into each other.
    QRect text_rect(int ri, int ei, const QRect& field) const;
    // Where the online detail line is drawn: _online_detail_rect unless text would land on
    // text there (the name under a timer's box, the symbol of an element on the lane below).
    QRect online_detail_place(int ri, int ei) const;

    std::optional<LadderHit> _hit(const QPoint& pos) const;
    int _rung_at_y(int y) const;
    std::optional<LadderCell> _grid_cell(const QPoint& pos) const;

private:
    const std::vector<LadderRung>& rungs_;
    int width_;
    std::vector<int> tops_; // tops_[i] = _top(i); one more entry for the end
};

// The size the canvas takes for these rungs: as wide as the widest network needs (its
// columns, then room for the outputs before the right rail), at least MIN_W; normalises
// every rung first.
QSize ladder_size_hint(std::vector<LadderRung>& rungs);

} // namespace kivo

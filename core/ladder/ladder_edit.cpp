#include "core/ladder/ladder_edit.h"

#include "core/ladder/ladder_grid.h"
#include "core/model/json.h"

#include <QHash>
#include <QPair>

#include <algorithm>
#include <limits>

namespace kivo {

namespace {

const QString ID = QStringLiteral("id");
const QString GROUP = QStringLiteral("group");
const QString LANE = QStringLiteral("lane");
const QString FROM = QStringLiteral("from_col");
const QString TO = QStringLiteral("to_col");

bool is_output(const LadderElement& e)
{
    return is_output_element(e);
}

// The records of a group, to change in place.
std::vector<BranchRecord*> group_records(LadderRung& rung, const QString& group)
{
    std::vector<BranchRecord*> out;
    for (int i : _group_recs(rung, group))
        out.push_back(&rung.branches[static_cast<size_t>(i)]);
    return out;
}

bool valid(const LadderRung& rung, int index)
{
    return index >= 0 && index < static_cast<int>(rung.elements.size());
}

// The number a name's decimal digits form ("G12" → 12, "Gx" → 0).
long long digits_number(const QString& name)
{
    QString digits;
    for (const QChar c : name)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    // A run of digits too long for a number is cut rather than read as nothing.
    bool ok = false;
    const long long n = digits.left(15).toLongLong(&ok);
    return ok ? n : 0;
}

int largest_lane0_column(const LadderRung& rung)
{
    int best = -1;
    for (const LadderElement& e : rung.elements)
        if (e.lane == 0)
            best = std::max(best, e.column);
    return best;
}

int largest_main_column(const LadderRung& rung)
{
    int best = -1;
    for (const LadderElement& e : rung.elements)
        if (e.lane == 0 && e.branch_id.isEmpty() && !is_output(e))
            best = std::max(best, e.column);
    return best;
}

LadderElement empty_contact(int column, int lane, const QString& branch)
{
    LadderElement e;
    e.kind = QStringLiteral("CONTACT");
    e.column = column;
    e.lane = lane;
    e.branch_id = branch;
    return e;
}

// The first record on `lane` whose span holds the column.
const BranchRecord* leg_at(const LadderRung& rung, int lane, int column)
{
    for (const BranchRecord& r : rung.branches) {
        const int from = rec_int(r, FROM, 0);
        if (rec_int(r, LANE, 0) == lane && from <= column && column <= rec_int(r, TO, from))
            return &r;
    }
    return nullptr;
}

int append(LadderRung& rung, LadderElement e)
{
    rung.elements.push_back(std::move(e));
    return static_cast<int>(rung.elements.size()) - 1;
}

} // namespace

LadderRung LadderEdit::new_rung(int number)
{
    LadderRung r;
    r.name = QStringLiteral("Network %1").arg(number);
    return r;
}

int LadderEdit::delete_rung(std::vector<LadderRung>& rungs, int ri)
{
    if (ri >= 0 && ri < static_cast<int>(rungs.size()))
        rungs.erase(rungs.begin() + ri);
    if (rungs.empty())
        rungs.push_back(new_rung(1));
    // Names are positional: Network 1, Network 2, ...
    for (size_t i = 0; i < rungs.size(); ++i)
        rungs[i].name = QStringLiteral("Network %1").arg(i + 1);
    return std::clamp(ri, 0, static_cast<int>(rungs.size()) - 1);
}

void LadderEdit::shift_main_columns(LadderRung& rung, int from_col, int delta)
{
    for (LadderElement& e : rung.elements)
        if (e.lane == 0 && !is_output(e) && e.column >= from_col && e.branch_id.isEmpty())
            e.column += delta;
    for (BranchRecord& r : rung.branches) {
        const int from = rec_int(r, FROM, 0);
        const int to = rec_int(r, TO, from);
        if (from >= from_col)
            r.insert(FROM, from + delta);
        if (to >= from_col)
            r.insert(TO, to + delta);
    }
    for (LadderElement& e : rung.elements)
        if (!e.branch_id.isEmpty() && e.column >= from_col)
            e.column += delta;
}

int LadderEdit::insert_element(LadderRung& rung, LadderElement element, int selected)
{
    const bool has_sel = valid(rung, selected);
    if (is_output(element)) {
        element.lane = 0;
        element.branch_id.clear();
        element.column = largest_lane0_column(rung) + 1;
        return append(rung, std::move(element));
    }
    if (has_sel) {
        const LadderElement& sel = rung.elements[static_cast<size_t>(selected)];
        const BranchRecord* rec =
            sel.branch_id.isEmpty() ? nullptr : _branch_rec(rung, sel.branch_id);
        // An element whose record is missing is treated as standing on the main line, so
        // that the damage does not spread to the new element.
        if (rec) {
            element.lane = sel.lane;
            element.branch_id = sel.branch_id;
            element.column = sel.column + 1;
            open_cell(rung, element.branch_id, element.lane, element.column);
            return append(rung, std::move(element));
        }
    }
    const int target = has_sel ? rung.elements[static_cast<size_t>(selected)].column + 1
                               : largest_main_column(rung) + 1;
    shift_main_columns(rung, target, 1);
    element.column = target;
    element.lane = 0;
    element.branch_id.clear();
    return append(rung, std::move(element));
}

int LadderEdit::paste_element(LadderRung& rung, LadderElement element, int selected)
{
    // Where it came from means nothing here.
    element.lane = 0;
    element.branch_id.clear();
    return insert_element(rung, std::move(element), selected);
}

bool LadderEdit::cell_taken(const LadderRung& rung, int lane, int column, int except)
{
    for (size_t i = 0; i < rung.elements.size(); ++i) {
        const LadderElement& e = rung.elements[i];
        if (static_cast<int>(i) != except && !is_output(e) && e.lane == lane && e.column == column)
            return true;
    }
    return false;
}

void LadderEdit::open_cell(LadderRung& rung, const QString& branch, int lane, int column)
{
    const BranchRecord* rec = branch.isEmpty() ? nullptr : _branch_rec(rung, branch);
    if (!rec || lane <= 0) {
        if (cell_taken(rung, 0, column))
            shift_main_columns(rung, column, 1);
        return;
    }
    const QString group = rec_group(*rec);
    int old_to = std::numeric_limits<int>::min();
    for (const BranchRecord* r : group_records(rung, group))
        old_to = std::max(old_to, rec_int(*r, TO, rec_int(*r, FROM, 0)));
    // The leg's cells from `column` on, each one further right.
    const bool taken = cell_taken(rung, lane, column);
    int needed = column;
    if (taken)
        for (const LadderElement& e : rung.elements)
            if (!is_output(e) && e.lane == lane && e.column >= column)
                needed = std::max(needed, e.column + 1);
    if (needed > old_to) {
        // Everything right of the group moves along, so the wider span takes nothing in.
        shift_main_columns(rung, old_to + 1, needed - old_to);
        for (BranchRecord* r : group_records(rung, group))
            r->insert(TO, needed);
    }
    if (taken)
        for (LadderElement& e : rung.elements)
            if (!is_output(e) && e.lane == lane && e.column >= column && e.column <= old_to)
                e.column += 1;
}

QString LadderEdit::step_element(LadderRung& rung, int selected, int delta)
{
    if (!valid(rung, selected))
        return QString();
    LadderElement& moved = rung.elements[static_cast<size_t>(selected)];
    if (is_output(moved))
        return OUTPUT_STEP_REFUSED;
    const int target = moved.column + (delta < 0 ? -1 : 1);
    if (target < 0)
        return QString();
    if (moved.lane > 0) {
        const BranchRecord* leg = leg_at(rung, moved.lane, target);
        if (!leg || rec_text(*leg, ID) != moved.branch_id)
            return NO_BRANCH_AT_CELL;
    }
    for (size_t i = 0; i < rung.elements.size(); ++i) {
        LadderElement& other = rung.elements[i];
        if (static_cast<int>(i) != selected && !is_output(other) && other.lane == moved.lane &&
            other.column == target) {
            other.column = moved.column;
            break;
        }
    }
    moved.column = target;
    return QString();
}

QStringList LadderEdit::layout_faults(const LadderRung& rung)
{
    QStringList faults;
    QHash<QPair<int, int>, int> cells;
    for (size_t i = 0; i < rung.elements.size(); ++i) {
        const LadderElement& e = rung.elements[i];
        const int n = static_cast<int>(i);
        if (e.column < 0)
            faults << QStringLiteral("#%1 left of the rail (column %2)").arg(n).arg(e.column);
        if (is_output(e)) {
            if (e.lane != 0 || !e.branch_id.isEmpty())
                faults << QStringLiteral("#%1: output off the main line").arg(n);
            continue;
        }
        const QPair<int, int> cell{e.lane, e.column};
        if (cells.contains(cell))
            faults << QStringLiteral("#%1 and #%2 share lane %3 column %4")
                          .arg(cells.value(cell))
                          .arg(n)
                          .arg(e.lane)
                          .arg(e.column);
        else
            cells.insert(cell, n);
        if (e.branch_id.isEmpty()) {
            if (e.lane != 0)
                faults << QStringLiteral("#%1 on lane %2 without a branch").arg(n).arg(e.lane);
            continue;
        }
        const BranchRecord* rec = _branch_rec(rung, e.branch_id);
        if (!rec) {
            faults << QStringLiteral("#%1: branch %2 has no record").arg(n).arg(e.branch_id);
            continue;
        }
        const int from = rec_int(*rec, FROM, 0);
        const int to = rec_int(*rec, TO, from);
        if (e.lane != rec_int(*rec, LANE, 1) || e.column < from || e.column > to)
            faults << QStringLiteral("#%1 off its leg %2 (lane %3, column %4, span %5..%6)")
                          .arg(n)
                          .arg(e.branch_id)
                          .arg(e.lane)
                          .arg(e.column)
                          .arg(from)
                          .arg(to);
    }
    return faults;
}

QString LadderEdit::parallel_branch_refusal(const LadderRung& rung, int selected)
{
    if (!valid(rung, selected))
        return NEED_BRANCH_SELECTION;
    const LadderElement& e = rung.elements[static_cast<size_t>(selected)];
    if (!e.branch_id.isEmpty())
        return _branch_rec(rung, e.branch_id) ? QString() : BRANCH_RECORD_MISSING;
    if (e.lane > 0)
        return BRANCH_RECORD_MISSING;
    if (is_output(e))
        return NO_BRANCH_ON_OUTPUT;
    return QString();
}

int LadderEdit::add_parallel_branch(LadderRung& rung, int selected)
{
    const LadderElement& e = rung.elements[static_cast<size_t>(selected)];
    QString group;
    int from = e.column;
    int to = e.column;
    if (const BranchRecord* rec =
            e.branch_id.isEmpty() ? nullptr : _branch_rec(rung, e.branch_id)) {
        // One more leg of the same width in the same group.
        group = rec_group(*rec);
        from = rec_int(*rec, FROM, e.column);
        to = rec_int(*rec, TO, e.column);
    } else {
        long long best = 0;
        for (const BranchRecord& r : rung.branches)
            best = std::max(best, digits_number(rec_text(r, GROUP)));
        group = QStringLiteral("G%1").arg(best + 1);
    }
    int lane = 0;
    long long best_id = 0;
    for (const BranchRecord& r : rung.branches) {
        lane = std::max(lane, rec_int(r, LANE, 0));
        best_id = std::max(best_id, digits_number(rec_text(r, ID)));
    }
    lane += 1;
    const QString id = QStringLiteral("B%1").arg(best_id + 1);
    rung.branches.push_back(
        BranchRecord{{ID, id}, {GROUP, group}, {LANE, lane}, {FROM, from}, {TO, to}});
    return append(rung, empty_contact(from, lane, id));
}

QString LadderEdit::extend_branch_refusal(const LadderRung& rung, int selected)
{
    if (!valid(rung, selected))
        return QString();
    const LadderElement& e = rung.elements[static_cast<size_t>(selected)];
    if (e.branch_id.isEmpty())
        return NEED_ELEMENT_IN_BRANCH;
    return _branch_rec(rung, e.branch_id) ? QString() : BRANCH_RECORD_MISSING;
}

int LadderEdit::extend_branch(LadderRung& rung, int selected, int direction)
{
    const QString branch = rung.elements[static_cast<size_t>(selected)].branch_id;
    const BranchRecord* rec = _branch_rec(rung, branch);
    const int lane = rec_int(*rec, LANE, 1);
    const QString id = rec_text(*rec, ID);
    const std::vector<BranchRecord*> recs = group_records(rung, rec_group(*rec));
    int newcol = 0;
    if (direction < 0) {
        int lo = std::numeric_limits<int>::max();
        for (const BranchRecord* r : recs)
            lo = std::min(lo, rec_int(*r, FROM, 0));
        if (lo <= 0) {
            // At the rail already: the whole rung makes room for the new first column.
            shift_main_columns(rung, 0, 1 - lo);
            lo = 1;
        }
        newcol = lo - 1;
        for (BranchRecord* r : recs)
            r->insert(FROM, newcol);
    } else {
        int hi = std::numeric_limits<int>::min();
        for (const BranchRecord* r : recs)
            hi = std::max(hi, rec_int(*r, TO, rec_int(*r, FROM, 0)));
        newcol = hi + 1;
        for (BranchRecord* r : recs)
            r->insert(TO, newcol);
    }
    return append(rung, empty_contact(newcol, lane, id));
}

QString LadderEdit::move_refusal(const LadderRung& rung, int selected, int lane, int column)
{
    if (!valid(rung, selected))
        return QString();
    if (is_output(rung.elements[static_cast<size_t>(selected)]))
        return OUTPUT_MOVE_REFUSED;
    if (lane > 0 && !leg_at(rung, lane, column))
        return NO_BRANCH_AT_CELL;
    return QString();
}

void LadderEdit::move_element(LadderRung& rung, int selected, int lane, int column)
{
    LadderElement& moved = rung.elements[static_cast<size_t>(selected)];
    const QString old_branch = moved.branch_id;
    if (moved.lane == lane && moved.column == column)
        return;
    // Out of its cell first, so that the line it lands on shifts without it.
    moved.column = std::numeric_limits<int>::min() / 2;
    QString target_id;
    if (lane > 0)
        target_id = rec_text(*leg_at(rung, lane, column), ID);
    open_cell(rung, target_id, lane, column);
    LadderElement& placed = rung.elements[static_cast<size_t>(selected)];
    placed.column = column;
    placed.lane = lane;
    placed.branch_id = target_id;
    if (!old_branch.isEmpty() && old_branch != target_id)
        _cleanup_branches(rung);
}

void LadderEdit::delete_element(LadderRung& rung, int index)
{
    if (!valid(rung, index))
        return;
    rung.elements.erase(rung.elements.begin() + index);
    _cleanup_branches(rung);
}

QString LadderEdit::clipboard_text(const LadderElement& e)
{
    const JsonObject o{{"kind", e.kind},
                       {"symbol", e.symbol},
                       {"parameter", e.parameter},
                       {"negated", e.negated},
                       {"parameter2", e.parameter2},
                       {"parameter3", e.parameter3},
                       {"parameter4", e.parameter4},
                       {"parameter5", e.parameter5},
                       {"comment", e.comment},
                       {"column", e.column},
                       {"lane", e.lane},
                       {"branch_id", e.branch_id}};
    return CLIPBOARD_PREFIX + QString::fromUtf8(write_json_line(o));
}

std::optional<LadderElement> LadderEdit::from_clipboard(const QString& text)
{
    if (!text.startsWith(CLIPBOARD_PREFIX))
        return std::nullopt;
    try {
        const JsonValue v = parse_json(text.mid(CLIPBOARD_PREFIX.size()).toUtf8());
        if (!v.is_object())
            return std::nullopt;
        // The project reader builds the element with the file's own defaults and checks
        // (a new CONTACT underneath, unknown keys ignored).
        const JsonValue wrapped =
            JsonObject{{"ladder", JsonArray{JsonObject{{"elements", JsonArray{v}}}}}};
        const Project p = Project::from_dict(wrapped);
        if (p.ladder.size() != 1 || p.ladder[0].elements.size() != 1)
            return std::nullopt;
        return p.ladder[0].elements[0];
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace kivo

#include "core/ladder/ladder_grid.h"

#include "core/model/instruction_set.h"

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

const QString K_ID = QStringLiteral("id");
const QString K_GROUP = QStringLiteral("group");
const QString K_LANE = QStringLiteral("lane");
const QString K_FROM = QStringLiteral("from_col");
const QString K_TO = QStringLiteral("to_col");

bool present(const BranchRecord& rec, const QString& key)
{
    const JsonValue* v = rec.find(key);
    return v && !v->is_null();
}

// Half-way cases go to the even neighbour, as the grid's cell mapping wants.
int round_half_even(double v)
{
    return static_cast<int>(std::nearbyint(v));
}

} // namespace

QString base_tag(const QString& symbol)
{
    return symbol.section(QLatin1Char('.'), 0, 0);
}

std::pair<QString, bool> display_comment(const Project& project, const LadderElement& e)
{
    const QString own = e.comment.trimmed();
    if (!own.isEmpty())
        return {own, false};
    const QString tag = base_tag(e.symbol);
    for (const Variable& v : project.variables) {
        if (v.name != tag)
            continue;
        const QString c = v.comment.trimmed();
        if (c.isEmpty() || c == LEGACY_AUTO_COMMENT ||
            c.startsWith(QStringLiteral("Detectado automáticamente desde la lógica;")))
            return {QString(), false};
        return {c, true};
    }
    return {QString(), false};
}

bool is_output_element(const LadderElement& e)
{
    return InstructionSet::is_output_kind(e.kind);
}

int rec_int(const BranchRecord& rec, const QString& key, int fallback)
{
    const JsonValue& v = rec.value(key);
    if (v.is_int())
        return static_cast<int>(v.as_int());
    if (v.is_real() && std::isfinite(v.as_real()))
        return static_cast<int>(v.as_real());
    if (v.is_string()) {
        bool ok = false;
        const int n = v.as_string().trimmed().toInt(&ok);
        if (ok)
            return n;
    }
    return fallback;
}

QString rec_text(const BranchRecord& rec, const QString& key)
{
    const JsonValue& v = rec.value(key);
    if (v.is_string())
        return v.as_string();
    if (v.is_int())
        return QString::number(v.as_int());
    if (v.is_real())
        return QString::number(v.as_real());
    if (v.is_bool())
        return v.as_bool() ? QStringLiteral("True") : QStringLiteral("False");
    return QString();
}

QString rec_group(const BranchRecord& rec)
{
    return present(rec, K_GROUP) ? rec_text(rec, K_GROUP) : rec_text(rec, K_ID);
}

int _element_col(const LadderElement& e, int fallback)
{
    return e.column >= 0 ? e.column : fallback;
}

int _max_lane(const LadderRung& rung)
{
    int m = 0;
    for (const LadderElement& e : rung.elements)
        m = std::max(m, e.lane);
    for (const BranchRecord& rec : rung.branches)
        m = std::max(m, rec_int(rec, K_LANE, 0));
    return m;
}

int _output_count(const LadderRung& rung)
{
    return static_cast<int>(
        std::count_if(rung.elements.begin(), rung.elements.end(),
                      [](const LadderElement& e) { return is_output_element(e); }));
}

int _output_slot(const LadderRung& rung, int ei)
{
    int slot = 0;
    for (int i = 0; i < ei && i < static_cast<int>(rung.elements.size()); ++i)
        if (is_output_element(rung.elements[static_cast<size_t>(i)]))
            ++slot;
    return slot;
}

int _rung_height(const LadderRung& rung)
{
    const int lanes = std::max(_max_lane(rung), _output_count(rung) - 1);
    return LadderGeometry::BASE_RUNG_H + lanes * LadderGeometry::LANE_H;
}

int terminal_column(const LadderRung& rung)
{
    int last = -1;
    for (const LadderElement& e : rung.elements)
        if (!is_output_element(e))
            last = std::max(last, _element_col(e, 0));
    for (const BranchRecord& rec : rung.branches)
        last = std::max(last, rec_int(rec, K_TO, rec_int(rec, K_FROM, 0)));
    return last + 1;
}

void _normalize_rung(LadderRung& rung)
{
    // Placement: unplaced elements take the next main column in list order (outputs too,
    // before they move to the terminal column below).
    int next_main = 0;
    for (LadderElement& e : rung.elements) {
        if (e.column < 0) {
            e.column = next_main++;
        } else if (e.lane == 0) {
            next_main = std::max(next_main, e.column + 1);
        }
        if (is_output_element(e)) {
            e.lane = 0;
            e.branch_id.clear();
        }
    }

    // Record defaults, filled in key order; present keys are left as they are.
    for (size_t i = 0; i < rung.branches.size(); ++i) {
        BranchRecord& rec = rung.branches[i];
        const int n = static_cast<int>(i) + 1;
        if (!present(rec, K_ID))
            rec.insert(K_ID, QStringLiteral("B%1").arg(n));
        if (!present(rec, K_GROUP))
            rec.insert(K_GROUP, rec_text(rec, K_ID));
        if (!present(rec, K_LANE))
            rec.insert(K_LANE, n);
        if (!present(rec, K_FROM))
            rec.insert(K_FROM, 0);
        if (!present(rec, K_TO))
            rec.insert(K_TO, rec_int(rec, K_FROM, 0));
    }

    // Membership: an element of a leg sits on the leg's lane, inside its span.
    for (LadderElement& e : rung.elements) {
        if (e.branch_id.isEmpty())
            continue;
        BranchRecord* rec = _branch_rec(rung, e.branch_id);
        if (!rec)
            continue;
        e.lane = rec_int(*rec, K_LANE, 1);
        const int from = rec_int(*rec, K_FROM, 0);
        const int to = rec_int(*rec, K_TO, from);
        if (e.column < from)
            rec->insert(K_FROM, e.column);
        if (e.column > to)
            rec->insert(K_TO, e.column);
    }

    const int terminal = terminal_column(rung);
    for (LadderElement& e : rung.elements) {
        if (is_output_element(e)) {
            e.lane = 0;
            e.branch_id.clear();
            e.column = terminal;
        }
    }
}

BranchRecord* _branch_rec(LadderRung& rung, const QString& id)
{
    for (BranchRecord& rec : rung.branches)
        if (rec_text(rec, K_ID) == id)
            return &rec;
    return nullptr;
}

const BranchRecord* _branch_rec(const LadderRung& rung, const QString& id)
{
    return _branch_rec(const_cast<LadderRung&>(rung), id);
}

std::vector<int> _group_recs(const LadderRung& rung, const QString& group)
{
    std::vector<int> out;
    for (size_t i = 0; i < rung.branches.size(); ++i)
        if (rec_group(rung.branches[i]) == group)
            out.push_back(static_cast<int>(i));
    return out;
}

void _cleanup_branches(LadderRung& rung)
{
    std::erase_if(rung.branches, [&rung](const BranchRecord& rec) {
        const QString id = rec_text(rec, K_ID);
        return std::none_of(rung.elements.begin(), rung.elements.end(),
                            [&id](const LadderElement& e) { return e.branch_id == id; });
    });
}

LadderGeometry::LadderGeometry(const std::vector<LadderRung>& rungs, int width)
    : rungs_(rungs), width_(width)
{
    tops_.reserve(rungs.size() + 1);
    int top = FIRST_TOP;
    for (const LadderRung& r : rungs) {
        tops_.push_back(top);
        top += _rung_height(r);
    }
    tops_.push_back(top);
}

int LadderGeometry::_top(int ri) const
{
    const int n = static_cast<int>(rungs_.size());
    return tops_[static_cast<size_t>(std::clamp(ri, 0, n))];
}

int LadderGeometry::_line_y(int ri, int lane) const
{
    return _top(ri) + LINE_OFFSET + lane * LANE_H;
}

int LadderGeometry::_right_rail() const
{
    return std::max(MIN_RIGHT_RAIL, width_ - 55);
}

int LadderGeometry::_col_x(int col)
{
    return X0 + std::max(0, col) * COL_W;
}

int LadderGeometry::_branch_x(int col, bool right) const
{
    const int x = _col_x(col) + (right ? COL_W / 2 : -COL_W / 2);
    return std::clamp(x, 62, _right_rail() - 145);
}

QRect LadderGeometry::_rect(int ri, int ei) const
{
    if (ri < 0 || ri >= static_cast<int>(rungs_.size()) || ei < 0 ||
        ei >= static_cast<int>(rungs_[static_cast<size_t>(ri)].elements.size()))
        return QRect(); // a stale index (an element just deleted) has no box
    const LadderElement& e = rungs_[static_cast<size_t>(ri)].elements[static_cast<size_t>(ei)];
    const bool output = is_output_element(e) && e.lane == 0;
    const int x = output ? _right_rail() - OUTPUT_INSET : _col_x(_element_col(e, ei));
    const int y = _line_y(ri, output ? _output_slot(rungs_[static_cast<size_t>(ri)], ei) : e.lane);
    return QRect(x - BOX_W / 2, y - BOX_H / 2, BOX_W, BOX_H);
}

int LadderGeometry::_output_split_x() const
{
    return _right_rail() - OUTPUT_INSET - BOX_W / 2 - 14;
}

QRect LadderGeometry::_network_title_rect(int ri) const
{
    return QRect(180, _top(ri) + 5, std::max(260, width_ - 440), 22);
}

QRect LadderGeometry::_network_comment_rect(int ri) const
{
    return QRect(72, _top(ri) + 31, std::max(500, width_ - 175), 21);
}

QRect LadderGeometry::_element_comment_rect(int ri, int ei) const
{
    const QRect r = _rect(ri, ei);
    const int w = std::min(COL_W - 18, 232);
    const int x = std::clamp(r.center().x() - w / 2, 55, std::max(55, _right_rail() - w - 6));
    if (r.isNull())
        return QRect(x, r.bottom() + 34, w, 18);
    // Under a branch the comment would sit between the element and the leg below it (and
    // on the title of the box there): it goes under the lowest lane of its column instead,
    // the comments of one column stacked from the bottom up.
    const LadderRung& rung = rungs_[static_cast<size_t>(ri)];
    const LadderElement& e = rung.elements[static_cast<size_t>(ei)];
    if (is_output_element(e))
        return QRect(x, r.bottom() + 34, w, 18);
    const int col = _element_col(e, ei);
    int lowest = e.lane;
    int below = 0;
    for (int i = 0; i < static_cast<int>(rung.elements.size()); ++i) {
        const LadderElement& o = rung.elements[static_cast<size_t>(i)];
        if (i == ei || is_output_element(o) || _element_col(o, i) != col || o.lane <= e.lane)
            continue;
        lowest = std::max(lowest, o.lane);
        ++below;
    }
    for (const BranchRecord& rec : rung.branches) {
        const int from = rec_int(rec, K_FROM, 0);
        const int lane = rec_int(rec, K_LANE, 0);
        if (lane > e.lane && from <= col && col <= rec_int(rec, K_TO, from))
            lowest = std::max(lowest, lane);
    }
    if (lowest == e.lane)
        return QRect(x, r.bottom() + 34, w, 18);
    return QRect(x, _line_y(ri, lowest) + BOX_H / 2 + 34 + 18 * below, w, 18);
}

QRect LadderGeometry::_online_detail_rect(int ri, int ei) const
{
    const QRect r = _rect(ri, ei);
    const int w = std::min(COL_W - 22, 220);
    const int x = std::clamp(r.center().x() - w / 2, 55, std::max(55, _right_rail() - w - 6));
    return QRect(x, r.bottom() + 10, w, 17);
}

LadderFields LadderGeometry::_field_rects(int ri, int ei, const LadderElement& e) const
{
    const QRect r = _rect(ri, ei);
    const int L = r.left(), T = r.top(), R = r.right(), B = r.bottom();
    const QRect above(L - 25, T - 25, 190, 21);
    const QRect left(L - 74, T + 38, 70, 20);
    const QRect right(R + 4, T + 38, 78, 20);
    const QRect centre(L + 7, T + 37, 126, 20);

    LadderFields f;
    f.emplace_back(QStringLiteral("comment"), _element_comment_rect(ri, ei));
    auto add = [&f](const char* key, const QRect& rect) {
        f.emplace_back(QString::fromLatin1(key), rect);
    };
    const QString k = e.kind.toUpper();
    auto is = [&k](std::initializer_list<const char*> kinds) {
        for (const char* x : kinds)
            if (k == QLatin1String(x))
                return true;
        return false;
    };
    if (is({"CONTACT", "COIL", "SET", "RESET"})) {
        add("symbol", above);
    } else if (is({"TON", "TOF", "TP", "RTO", "CTU", "CTD", "R_TRIG", "F_TRIG"})) {
        add("symbol", QRect(L + 5, B + 2, 130, 20));
        add("parameter", left);
        if (is({"CTU", "CTD", "RTO"}))
            add("parameter2", QRect(L - 74, T + 60, 70, 20));
    } else if (is({"EQ", "NE", "GT", "GE", "LT", "LE"})) {
        add("symbol", left);
        add("parameter", right);
    } else if (is({"MOVE", "ANALOG_READ"})) {
        add("parameter", left);
        add("symbol", right);
    } else if (is({"ADD", "SUB", "MUL", "DIV", "MOD"})) {
        add("parameter", QRect(L - 74, T + 25, 70, 20));
        add("parameter2", QRect(L - 74, T + 53, 70, 20));
        add("symbol", right);
    } else if (k == QLatin1String("LIMIT")) {
        add("parameter", QRect(L - 74, T + 14, 70, 20));
        add("parameter2", QRect(L - 74, T + 39, 70, 20));
        add("parameter3", QRect(L - 74, T + 64, 70, 20));
        add("symbol", right);
    } else if (k == QLatin1String("SCALE")) {
        add("parameter", QRect(L - 80, T + 6, 76, 20));
        add("parameter2", QRect(L - 80, T + 31, 37, 20));
        add("parameter3", QRect(L - 41, T + 31, 37, 20));
        add("symbol", QRect(R + 4, T + 6, 82, 20));
        add("parameter4", QRect(R + 4, T + 31, 39, 20));
        add("parameter5", QRect(R + 46, T + 31, 40, 20));
    } else if (k == QLatin1String("PWM_WRITE")) {
        add("symbol", left);
        add("parameter", right);
    } else if (k == QLatin1String("PARALLEL_CONTACTS")) {
        add("symbol", QRect(L + 6, T + 10, 128, 20));
        add("parameter", QRect(L + 6, T + 47, 128, 20));
    } else {
        add("symbol", centre); // CALL_ST, CALL_SUB, NOP and anything unknown
    }
    return f;
}

QRect LadderGeometry::text_rect(int ri, int ei, const QRect& field) const
{
    QRect r = field;
    r.setLeft(std::max(r.left(), LEFT_RAIL + 4));
    // A field left of a box in the first column has little room before the rail: it is
    // written above the box instead of being cut to a few letters.
    const QRect box = _rect(ri, ei);
    if (field.right() < box.left() && r.width() < field.width() * 3 / 4)
        return QRect(box.left() - 20, box.top() - 22, box.width() + 40, 20);
    const LadderRung& rung = rungs_[static_cast<size_t>(ri)];
    const LadderElement& e = rung.elements[static_cast<size_t>(ei)];
    if (is_output_element(e))
        return r;
    const int col = _element_col(e, ei);
    const int cx = _col_x(col);
    bool left_neighbour = false, right_neighbour = false;
    for (int i = 0; i < static_cast<int>(rung.elements.size()); ++i) {
        const LadderElement& o = rung.elements[static_cast<size_t>(i)];
        if (i == ei || o.lane != e.lane || is_output_element(o))
            continue;
        const int c = _element_col(o, i);
        left_neighbour = left_neighbour || c == col - 1;
        right_neighbour = right_neighbour || c == col + 1;
    }
    if (left_neighbour)
        r.setLeft(std::max(r.left(), cx - COL_W / 2 + 2));
    if (right_neighbour)
        r.setRight(std::min(r.right(), cx + COL_W / 2 - 2));
    return r;
}

QRect LadderGeometry::online_detail_place(int ri, int ei) const
{
    const LadderRung& rung = rungs_[static_cast<size_t>(ri)];
    const LadderElement& e = rung.elements[static_cast<size_t>(ei)];
    const QRect base = _online_detail_rect(ri, ei);
    const QRect box = _rect(ri, ei);
    const QString k = e.kind.toUpper();
    if (InstructionSet::is_instance_kind(k)) // between the name under the box and the comment
        return QRect(base.x(), box.bottom() + 22, base.width(), 14);
    const bool glyph = k == QLatin1String("CONTACT") || InstructionSet::is_output_kind(k);
    if (!glyph)
        return base;
    for (int other = 0; other < static_cast<int>(rung.elements.size()); ++other) {
        if (other == ei)
            continue;
        for (const auto& [key, rect] :
             _field_rects(ri, other, rung.elements[static_cast<size_t>(other)])) {
            if (key != QLatin1String("comment") && rect.intersects(base))
                // The strip under the glyph, inside the element's own box.
                return QRect(box.left() + 2, box.bottom() - 14, box.width() - 4, 14);
        }
    }
    return base;
}

std::optional<LadderHit> LadderGeometry::_hit(const QPoint& pos) const
{
    for (int ri = 0; ri < static_cast<int>(rungs_.size()); ++ri) {
        const LadderRung& rung = rungs_[static_cast<size_t>(ri)];
        // Every field of a rung whose lanes are all >= 0 lies inside the rung's own band,
        // so the others cannot match; this keeps a hit cheap in a long routine.
        const bool in_band = pos.y() >= tops_[static_cast<size_t>(ri)] &&
                             pos.y() < tops_[static_cast<size_t>(ri) + 1];
        if (!in_band && std::none_of(rung.elements.begin(), rung.elements.end(),
                                     [](const LadderElement& e) { return e.lane < 0; }))
            continue;
        if (_network_title_rect(ri).contains(pos))
            return LadderHit{QStringLiteral("network_title"), ri, -1};
        if (_network_comment_rect(ri).contains(pos))
            return LadderHit{QStringLiteral("network_comment"), ri, -1};
        for (int ei = 0; ei < static_cast<int>(rung.elements.size()); ++ei) {
            for (const auto& [key, rect] :
                 _field_rects(ri, ei, rung.elements[static_cast<size_t>(ei)]))
                if (rect.adjusted(-3, -3, 3, 3).contains(pos))
                    return LadderHit{key, ri, ei};
            if (_rect(ri, ei).adjusted(-9, -9, 9, 26).contains(pos))
                return LadderHit{QStringLiteral("symbol"), ri, ei};
        }
    }
    return std::nullopt;
}

int LadderGeometry::_rung_at_y(int y) const
{
    const int n = static_cast<int>(rungs_.size());
    if (n == 0)
        return -1;
    // tops_ is ascending: the rung holding y is the last one whose top is <= y.
    const auto it = std::upper_bound(tops_.begin(), tops_.end() - 1, y);
    const int ri = static_cast<int>(it - tops_.begin()) - 1;
    if (ri >= 0 && y < tops_[static_cast<size_t>(ri) + 1])
        return ri;
    return n - 1;
}

std::optional<LadderCell> LadderGeometry::_grid_cell(const QPoint& pos) const
{
    const int ri = _rung_at_y(pos.y());
    if (ri < 0)
        return std::nullopt;
    const double lane_f = double(pos.y() - _line_y(ri, 0)) / LANE_H;
    const int lane =
        std::clamp(round_half_even(lane_f), 0, _max_lane(rungs_[static_cast<size_t>(ri)]));
    const int col = std::max(0, round_half_even(double(pos.x() - X0) / COL_W));
    return LadderCell{ri, lane, col};
}

QSize ladder_size_hint(std::vector<LadderRung>& rungs)
{
    int maxcol = 0;
    int height = 0;
    for (LadderRung& r : rungs) {
        _normalize_rung(r);
        maxcol = std::max(maxcol, terminal_column(r) - 1);
        height += _rung_height(r);
    }
    // The last column's box and branch junction, a gap, the output box and the rail.
    constexpr int TAIL = 270;
    return QSize(std::max(LadderGeometry::MIN_W, TAIL + (maxcol + 1) * LadderGeometry::COL_W),
                 std::max(560, height + 100));
}

} // namespace kivo

#include "core/ladder/ladder_grid.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {

LadderElement el(const char* kind, int column = -1, int lane = 0, const char* branch = "")
{
    LadderElement e;
    e.kind = QString::fromLatin1(kind);
    e.column = column;
    e.lane = lane;
    e.branch_id = QString::fromLatin1(branch);
    return e;
}

// "KIND@col/lane[branch]" per element, then "| id:group:lane:from..to" per record.
std::string describe(const LadderRung& r)
{
    QStringList parts;
    for (const LadderElement& e : r.elements)
        parts << QStringLiteral("%1@%2/%3%4")
                     .arg(e.kind)
                     .arg(e.column)
                     .arg(e.lane)
                     .arg(e.branch_id.isEmpty() ? QString()
                                                : QStringLiteral("[%1]").arg(e.branch_id));
    for (const BranchRecord& b : r.branches)
        parts << QStringLiteral("| %1:%2:%3:%4..%5")
                     .arg(rec_text(b, QStringLiteral("id")), rec_text(b, QStringLiteral("group")),
                          rec_text(b, QStringLiteral("lane")),
                          rec_text(b, QStringLiteral("from_col")),
                          rec_text(b, QStringLiteral("to_col")));
    return parts.join(QLatin1Char(' ')).toStdString();
}

struct NormalCase
{
    const char* name;
    LadderRung rung;
    const char* expected;
};

} // namespace

namespace kivo {
void PrintTo(const LadderHit& h, std::ostream* os)
{
    *os << h.field.toStdString() << " " << h.rung << " " << h.element;
}
void PrintTo(const LadderCell& c, std::ostream* os)
{
    *os << c.rung << " L" << c.lane << " C" << c.column;
}
} // namespace kivo

TEST(LadderNormalForm, RepairsRungsIntoTheGrid)
{
    const std::vector<NormalCase> cases = {
        {"unplaced get the counter, outputs too before moving to the terminal column",
         LadderRung{.elements = {el("COIL"), el("CONTACT")}}, "COIL@2/0 CONTACT@1/0"},
        {"placed main elements push the counter, other lanes do not",
         LadderRung{.elements = {el("CONTACT", 3), el("CONTACT", 7, 2), el("CONTACT")}},
         "CONTACT@3/0 CONTACT@7/2 CONTACT@4/0"},
        {"output left of a contact goes to the terminal column",
         LadderRung{.elements = {el("CONTACT", 3), el("coil", 0)}}, "CONTACT@3/0 coil@4/0"},
        {"an output leaves its lane and branch",
         LadderRung{.elements = {el("CONTACT", 0), el("SET", 1, 2, "B1")}}, "CONTACT@0/0 SET@1/0"},
        {"record defaults in key order",
         LadderRung{.branches = {BranchRecord{}, BranchRecord{{"from_col", 2}}}},
         "| B1:B1:1:0..0 | B2:B2:2:2..2"},
        {"present keys stay, membership widens the span and sets the lane",
         LadderRung{
             .elements = {el("CONTACT", 2), el("CONTACT", 5, 0, "B1"), el("COIL", 1)},
             .branches = {BranchRecord{
                 {"id", "B1"}, {"group", "G1"}, {"lane", 3}, {"from_col", 2}, {"to_col", 2}}}},
         "CONTACT@2/0 CONTACT@5/3[B1] COIL@6/0 | B1:G1:3:2..5"},
        {"membership widens to the left too; ids compare as text",
         LadderRung{
             .elements = {el("CONTACT", 0, 1, "7")},
             .branches = {BranchRecord{{"id", 7}, {"lane", 1}, {"from_col", 2}, {"to_col", 3}}}},
         "CONTACT@0/1[7] | 7:7:1:0..3"},
        {"an element of a missing record keeps its lane and branch",
         LadderRung{.elements = {el("CONTACT", 1, 2, "B9"), el("COIL", 0)}},
         "CONTACT@1/2[B9] COIL@2/0"},
        {"a record's span pushes the terminal column",
         LadderRung{
             .elements = {el("CONTACT", 0), el("COIL", 1)},
             .branches = {BranchRecord{{"id", "B1"}, {"lane", 1}, {"from_col", 0}, {"to_col", 4}}}},
         "CONTACT@0/0 COIL@5/0 | B1:B1:1:0..4"},
    };
    for (const NormalCase& c : cases) {
        LadderRung r = c.rung;
        _normalize_rung(r);
        EXPECT_EQ(describe(r), c.expected) << c.name;
        LadderRung again = r;
        _normalize_rung(again);
        EXPECT_EQ(again, r) << "second run changed: " << c.name;
    }
    LadderRung empty;
    _normalize_rung(empty);
    EXPECT_EQ(terminal_column(empty), 0);
    EXPECT_EQ(_rung_height(empty), 252);
}

TEST(LadderNormalForm, BranchLookUps)
{
    LadderRung r{
        .elements = {el("CONTACT", 0), el("CONTACT", 0, 1, "B1"), el("CONTACT", 0, 3, "3")},
        .branches = {BranchRecord{{"id", "B1"}, {"group", "G1"}},
                     BranchRecord{{"id", "B2"}, {"group", "G1"}}, BranchRecord{{"id", 3}},
                     BranchRecord{{"id", "B4"}, {"group", "G2"}}}};
    ASSERT_NE(_branch_rec(r, QStringLiteral("3")), nullptr);
    EXPECT_EQ(_branch_rec(r, QStringLiteral("3")), &r.branches[2]);
    EXPECT_EQ(_branch_rec(r, QStringLiteral("B5")), nullptr);
    EXPECT_EQ(_group_recs(r, QStringLiteral("G1")), (std::vector<int>{0, 1}));
    EXPECT_EQ(_group_recs(r, QStringLiteral("3")), (std::vector<int>{2}));
    _cleanup_branches(r);
    ASSERT_EQ(r.branches.size(), 2u);
    EXPECT_EQ(rec_text(r.branches[0], QStringLiteral("id")), QStringLiteral("B1"));
    EXPECT_EQ(rec_text(r.branches[1], QStringLiteral("id")), QStringLiteral("3"));
}

TEST(LadderGeometry, RailsBoxesAndHeights)
{
    std::vector<LadderRung> rungs(2);
    rungs[0].elements = {el("CONTACT", 0), el("COIL", 1)};
    rungs[1].elements = {el("CONTACT", 0), el("CONTACT", 0, 2, "B1"), el("COIL", 1)};
    rungs[1].branches = {BranchRecord{{"id", "B1"}, {"lane", 2}}};
    for (LadderRung& r : rungs)
        _normalize_rung(r);

    struct WidthCase
    {
        int width, right_rail, coil_left, coil_right, branch_x_left_max;
    };
    for (const WidthCase& c :
         {WidthCase{1250, 1195, 1033, 1172, 1050}, WidthCase{900, 845, 683, 822, 700}}) {
        const LadderGeometry g(rungs, c.width);
        EXPECT_EQ(g._right_rail(), c.right_rail) << c.width;
        EXPECT_EQ(g._rect(0, 1).left(), c.coil_left) << c.width;
        EXPECT_EQ(g._rect(0, 1).right(), c.coil_right) << c.width;
        EXPECT_EQ(g._branch_x(0, false), 62) << c.width;
        EXPECT_EQ(g._branch_x(1, true), 165 + 250 + 125) << c.width;
        EXPECT_EQ(g._branch_x(9, true), c.branch_x_left_max) << c.width;
    }
    const LadderGeometry g(rungs, 1250);
    EXPECT_EQ(g._top(0), 40);
    EXPECT_EQ(g._top(1), 40 + 252);
    EXPECT_EQ(_rung_height(rungs[1]), 476);
    EXPECT_EQ(g._line_y(1, 2), 292 + 132 + 224);
    EXPECT_EQ(g._rect(1, 1), QRect(165 - 70, 648 - 42, 140, 84));
    EXPECT_EQ(g._rect(0, 0), QRect(95, 130, 140, 84));
    EXPECT_EQ(g._element_comment_rect(0, 0), QRect(55, 130 + 83 + 34, 232, 18));
    EXPECT_EQ(g._element_comment_rect(0, 1), QRect(1195 - 232 - 6, 247, 232, 18));
    EXPECT_EQ(g._online_detail_rect(0, 0), QRect(55, 130 + 83 + 10, 220, 17));

    std::vector<LadderRung> none;
    // As wide as the content needs: no fixed minimum beyond the titles' room.
    EXPECT_EQ(ladder_size_hint(none), QSize(700, 560));
    std::vector<LadderRung> wide(1);
    wide[0].elements = {el("CONTACT", 3), el("COIL", 0)};
    EXPECT_EQ(ladder_size_hint(wide), QSize(270 + 4 * 250, 560)) << "the coil does not count";
    wide[0].elements.push_back(el("CONTACT", 4, 1, "B1"));
    wide[0].branches = {BranchRecord{{"id", "B1"}, {"lane", 1}, {"from_col", 4}, {"to_col", 6}}};
    EXPECT_EQ(ladder_size_hint(wide), QSize(270 + 7 * 250, 560));
    wide.push_back(wide[0]);
    EXPECT_EQ(ladder_size_hint(wide), QSize(270 + 7 * 250, 2 * (252 + 112) + 100));
    EXPECT_EQ(wide[0].elements[1].column, 7) << "size hint normalises";
}

// Outputs share the terminal column: each gets a line of its own (coils in parallel), so no
// coil is ever drawn over another one, and a click finds each of them.
TEST(LadderGeometry, ParallelOutputsStackOnLinesOfTheirOwn)
{
    std::vector<LadderRung> rungs(2);
    rungs[0].elements = {el("CONTACT", 0), el("COIL", 1), el("CONTACT", 0, 1, "B1"), el("SET"),
                         el("RESET")};
    rungs[0].branches = {BranchRecord{{"id", "B1"}, {"lane", 1}}};
    rungs[1].elements = {el("CONTACT", 0), el("COIL", 1)};
    for (LadderRung& r : rungs)
        _normalize_rung(r);
    EXPECT_EQ(_output_count(rungs[0]), 3);
    EXPECT_EQ(_rung_height(rungs[0]), 252 + 2 * 112) << "three outputs need two lines more";

    const LadderGeometry g(rungs, 1250);
    const QRect coil = g._rect(0, 1), set = g._rect(0, 3), reset = g._rect(0, 4);
    EXPECT_EQ(coil.left(), set.left());
    EXPECT_EQ(set.left(), reset.left());
    EXPECT_EQ(coil.top() + LadderGeometry::BOX_H / 2, g._line_y(0, 0));
    EXPECT_EQ(set.top() + LadderGeometry::BOX_H / 2, g._line_y(0, 1));
    EXPECT_EQ(reset.top() + LadderGeometry::BOX_H / 2, g._line_y(0, 2));
    EXPECT_FALSE(coil.intersects(set));
    EXPECT_FALSE(set.intersects(reset));
    for (int ei : {1, 3, 4}) {
        const auto hit = g._hit(g._rect(0, ei).center());
        ASSERT_TRUE(hit.has_value()) << ei;
        EXPECT_EQ(hit->element, ei);
    }
    EXPECT_LT(g._output_split_x(), coil.left());
    EXPECT_GT(g._output_split_x(), g._rect(0, 0).right());
    // The next network starts below the last output.
    EXPECT_GT(g._top(1), reset.bottom());
}

TEST(LadderGeometry, CellsRoundHalfToEven)
{
    std::vector<LadderRung> rungs(2);
    rungs[1].branches = {BranchRecord{{"id", "B1"}, {"lane", 2}}};
    _normalize_rung(rungs[1]);
    const LadderGeometry g(rungs, 1250);
    const int y0 = g._line_y(0), y1 = g._line_y(1);
    struct CellCase
    {
        QPoint pos;
        LadderCell cell;
    };
    const std::vector<CellCase> cases = {
        {{165, y0}, {0, 0, 0}},
        {{165 + 125, y0}, {0, 0, 0}},       // half a column: to even 0
        {{165 + 375, y0}, {0, 0, 2}},       // one and a half: to even 2
        {{0, y0}, {0, 0, 0}},               // left of column 0 stays 0
        {{165 + 250 * 12, y0}, {0, 0, 12}}, // no upper bound
        {{165, y0 + 56}, {0, 0, 0}},        // half a lane, lane 0 is the most rung 0 has
        {{165, y1 + 56}, {1, 0, 0}},        // half a lane: to even 0
        {{165, y1 + 168}, {1, 2, 0}},       // one and a half lanes: 2
        {{165, y1 + 100000}, {1, 2, 0}},    // below everything: last rung, clamped
        {{165, 0}, {1, 0, 0}},              // above the first rung: last rung too
    };
    for (const CellCase& c : cases) {
        const auto cell = g._grid_cell(c.pos);
        ASSERT_TRUE(cell.has_value());
        EXPECT_EQ(*cell, c.cell) << c.pos.x() << "," << c.pos.y();
    }
    EXPECT_EQ(g._rung_at_y(40 + 252), 1);
    EXPECT_EQ(g._rung_at_y(40 + 251), 0);
    std::vector<LadderRung> none;
    EXPECT_EQ(LadderGeometry(none, 1250)._rung_at_y(100), -1);
    EXPECT_FALSE(LadderGeometry(none, 1250)._grid_cell({100, 100}).has_value());
}

TEST(LadderGeometry, HitsFieldsBeforeTheSymbol)
{
    std::vector<LadderRung> rungs(2);
    rungs[0].elements = {el("CONTACT", 0), el("TON", 1), el("SCALE", 2), el("COIL", 3)};
    rungs[1].elements = {el("CTU", 0)};
    for (LadderRung& r : rungs)
        _normalize_rung(r);
    const LadderGeometry g(rungs, 1250);
    const QRect c = g._rect(0, 0);
    const QRect t = g._rect(0, 1);
    const QRect s = g._rect(0, 2);
    const QRect u = g._rect(1, 0);
    struct HitCase
    {
        QPoint pos;
        std::optional<LadderHit> hit;
    };
    using H = LadderHit;
    const std::vector<HitCase> cases = {
        {{300, g._top(0) + 10}, H{"network_title", 0, -1}},
        {{100, g._top(0) + 40}, H{"network_comment", 0, -1}},
        {{300, g._top(1) + 10}, H{"network_title", 1, -1}},
        {c.center(), H{"symbol", 0, 0}},
        {{c.center().x(), c.bottom() + 40}, H{"comment", 0, 0}},
        {{c.center().x(), c.bottom() + 20}, H{"symbol", 0, 0}}, // grown box
        {{c.center().x(), c.top() - 20}, H{"symbol", 0, 0}},    // field above the glyph
        {{c.right() + 8, c.center().y()}, H{"symbol", 0, 0}},
        {{t.left() - 30, t.top() + 45}, H{"parameter", 0, 1}},  // TON preset, left pin
        {{t.center().x(), t.bottom() + 10}, H{"symbol", 0, 1}}, // name under the box
        {{s.left() - 60, s.top() + 40}, H{"parameter2", 0, 2}},
        {{s.left() - 30, s.top() + 40}, H{"parameter3", 0, 2}},
        {{s.right() + 60, s.top() + 40}, H{"parameter5", 0, 2}},
        {{u.left() - 30, u.top() + 68}, H{"parameter2", 1, 0}}, // counter reset
        {{c.center().x(), c.bottom() + 60}, std::nullopt},
        {{20, 20}, std::nullopt},
    };
    for (const HitCase& h : cases)
        EXPECT_EQ(g._hit(h.pos), h.hit) << h.pos.x() << "," << h.pos.y();
}

TEST(LadderGeometry, DrawnTextsKeepClearOfTheirNeighbours)
{
    std::vector<LadderRung> rungs(1);
    rungs[0].elements = {el("GT", 0),
                         el("ANALOG_READ", 1),
                         el("PWM_WRITE", 2),
                         el("CONTACT", 3),
                         el("CONTACT", 3, 1, "B1"),
                         el("TON", 4),
                         el("MOVE", 6),
                         el("COIL", 7)};
    rungs[0].branches = {BranchRecord{{"id", "B1"}, {"lane", 1}, {"from_col", 3}, {"to_col", 3}}};
    const LadderGeometry g(rungs, ladder_size_hint(rungs).width());
    auto field_of = [&](int ei, const char* key) {
        for (const auto& [k, r] : g._field_rects(0, ei, rungs[0].elements[size_t(ei)]))
            if (k == QLatin1String(key))
                return r;
        return QRect();
    };
    struct TextCase
    {
        const char* name;
        int ei;
        const char* key;
        int left, right;
    };
    const int c1 = 165 + 250, c2 = 165 + 500;
    const std::vector<TextCase> cases = {
        // Too little room before the rail: written above the box rather than cut short.
        {"left pin of column 0 goes above its box", 0, "symbol", 95 - 20, 95 + 140 + 19},
        {"right pin before a neighbour ends at the column's edge", 1, "symbol", c1 + 73, c1 + 123},
        {"left pin after a neighbour starts at the column's edge", 2, "symbol", c2 - 123, c2 - 75},
        {"a block without neighbours keeps its whole fields", 6, "parameter", 165 + 1500 - 144,
         165 + 1500 - 75},
    };
    for (const TextCase& c : cases) {
        const QRect r = g.text_rect(0, c.ei, field_of(c.ei, c.key));
        EXPECT_EQ(r.left(), c.left) << c.name;
        EXPECT_EQ(r.right(), c.right) << c.name;
    }
    // Neighbouring pin texts never share a pixel.
    EXPECT_FALSE(g.text_rect(0, 1, field_of(1, "symbol"))
                     .intersects(g.text_rect(0, 2, field_of(2, "symbol"))));

    // Detail lines: where the standard detail rect is free it is used; a timer's detail goes under
    // its name; a contact with a leg element below it keeps its detail inside its own box.
    EXPECT_EQ(g.online_detail_place(0, 0), g._online_detail_rect(0, 0));
    EXPECT_EQ(g.online_detail_place(0, 7), g._online_detail_rect(0, 7));
    const QRect ton = g._rect(0, 5);
    EXPECT_EQ(g.online_detail_place(0, 5).top(), ton.bottom() + 22);
    EXPECT_FALSE(g.online_detail_place(0, 5).intersects(field_of(5, "symbol")));
    const QRect contact = g._rect(0, 3);
    const QRect inside = g.online_detail_place(0, 3);
    EXPECT_TRUE(contact.contains(inside));
    EXPECT_FALSE(inside.intersects(field_of(4, "symbol")));
    EXPECT_TRUE(g._online_detail_rect(0, 3).intersects(field_of(4, "symbol")));
}

TEST(LadderDrawing, CommentLineUnderAnElement)
{
    Project project;
    project.variables = {
        Variable{.name = QStringLiteral("A"), .comment = QStringLiteral(" Marcha ")},
        Variable{.name = QStringLiteral("Old"), .comment = LEGACY_AUTO_COMMENT},
        Variable{.name = QStringLiteral("Old2"),
                 .comment = QStringLiteral("Detectado automáticamente desde la "
                                           "lógica; revisar.")},
        Variable{.name = QStringLiteral("T_1"), .comment = QStringLiteral("Retardo")},
        Variable{.name = QStringLiteral("Blank")}};
    struct CommentCase
    {
        const char* symbol;
        const char* own;
        const char* text;
        bool inherited;
    };
    for (const CommentCase& c :
         {CommentCase{"A", "  Propio ", "Propio", false}, CommentCase{"A", "", "Marcha", true},
          CommentCase{"T_1.Q", "", "Retardo", true}, CommentCase{"Old", "", "", false},
          CommentCase{"Old2", "", "", false}, CommentCase{"Old", "Mío", "Mío", false},
          CommentCase{"Blank", "", "", false}, CommentCase{"Nadie", "", "", false},
          CommentCase{"a", "", "", false}}) {
        LadderElement e;
        e.symbol = QString::fromUtf8(c.symbol);
        e.comment = QString::fromUtf8(c.own);
        const auto [text, inherited] = display_comment(project, e);
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.symbol << "/" << c.own;
        EXPECT_EQ(inherited, c.inherited) << c.symbol << "/" << c.own;
    }
}

TEST(LadderGeometry, CommentsOfABranchedColumnGoUnderItsLowestLane)
{
    std::vector<LadderRung> rungs(1);
    rungs[0].elements = {el("EQ", 0), el("EQ", 0, 1, "B1"), el("CONTACT", 1), el("COIL", 2)};
    rungs[0].branches = {BranchRecord{{"id", "B1"}, {"lane", 1}, {"from_col", 0}, {"to_col", 0}}};
    _normalize_rung(rungs[0]);
    const LadderGeometry g(rungs, ladder_size_hint(rungs).width());
    const QRect upper = g._element_comment_rect(0, 0);
    const QRect lower = g._element_comment_rect(0, 1);
    // Neither lands on the box or title below, nor on each other.
    EXPECT_GT(upper.top(), g._rect(0, 1).bottom());
    EXPECT_GT(lower.top(), g._rect(0, 1).bottom());
    EXPECT_FALSE(upper.intersects(lower));
    EXPECT_FALSE(upper.intersects(g._rect(0, 1)));
    // A column without a branch keeps its comment under its own box.
    EXPECT_EQ(g._element_comment_rect(0, 2).top(), g._rect(0, 2).bottom() + 34);
    // Every comment stays inside its network's band.
    EXPECT_LT(upper.bottom(), g._top(0) + _rung_height(rungs[0]));
}

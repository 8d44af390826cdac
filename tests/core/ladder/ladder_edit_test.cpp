#include "core/ladder/ladder_edit.h"
#include "core/ladder/ladder_grid.h"
#include "core/ladder/ladder_history.h"
#include "tests/support/ladder_builders.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace kivo;
using kivo::test::el;
using kivo::test::rec;

namespace {

// "a@0:1" (lane:column), "x@1:2/B1" on a branch.
QString layout(const LadderRung& r)
{
    QStringList out;
    for (const LadderElement& e : r.elements)
        out << QStringLiteral("%1@%2:%3%4")
                   .arg(e.symbol.isEmpty() ? QStringLiteral("_") : e.symbol)
                   .arg(e.lane)
                   .arg(e.column)
                   .arg(e.branch_id.isEmpty() ? QString() : QLatin1Char('/') + e.branch_id);
    return out.join(QLatin1Char(' '));
}

// "B1/G1/1:2..2" (id/group/lane:from..to).
QString branches(const LadderRung& r)
{
    QStringList out;
    for (const BranchRecord& b : r.branches)
        out << QStringLiteral("%1/%2/%3:%4..%5")
                   .arg(rec_text(b, "id"), rec_text(b, "group"))
                   .arg(rec_int(b, "lane", -9))
                   .arg(rec_int(b, "from_col", -9))
                   .arg(rec_int(b, "to_col", -9));
    return out.join(QLatin1Char(' '));
}

LadderRung three_contacts_and_coil()
{
    LadderRung r;
    r.elements = {el("CONTACT", "a", 0), el("CONTACT", "b", 1), el("CONTACT", "c", 2),
                  el("COIL", "q", 3)};
    return r;
}

} // namespace

TEST(LadderEdit, InsertionPlacesByTheThreeRules)
{
    struct Case
    {
        const char* name;
        LadderRung rung;
        LadderElement added;
        int selected;
        QString layout;
        QString branches;
    };
    LadderRung grouped = three_contacts_and_coil();
    grouped.branches = {rec("B1", "G1", 1, 1, 2), rec("B2", "G2", 2, 0, 1)};
    grouped.elements.push_back(el("CONTACT", "p", 1, 1, "B1"));
    grouped.elements.push_back(el("CONTACT", "s", 0, 2, "B2"));

    LadderRung on_branch;
    on_branch.elements = {el("CONTACT", "a", 0), el("CONTACT", "b", 1), el("COIL", "q", 2),
                          el("CONTACT", "p", 0, 1, "B1"), el("CONTACT", "r", 1, 1, "B1")};
    on_branch.branches = {rec("B1", "G1", 1, 0, 1), rec("B2", "G1", 2, 0, 1),
                          rec("B3", "G3", 3, 0, 0)};

    LadderRung orphan;
    orphan.elements = {el("CONTACT", "a", 0), el("CONTACT", "o", 1, 2, "B9"), el("COIL", "q", 2)};

    const Case cases[] = {
        {"empty rung, nothing selected", LadderRung{}, el("CONTACT", "n", -1), -1, "n@0:0", ""},
        {"nothing selected: end of the series path before the outputs", three_contacts_and_coil(),
         el("CONTACT", "n", -1), -1, "a@0:0 b@0:1 c@0:2 q@0:3 n@0:3", ""},
        {"after the first contact: the rest and straddling spans shift", grouped,
         el("CONTACT", "n", -1), 0, "a@0:0 b@0:2 c@0:3 q@0:3 p@1:2/B1 s@2:0/B2 n@0:1",
         "B1/G1/1:2..3 B2/G2/2:0..2"},
        {"after the coil: right of it, a gap left", three_contacts_and_coil(),
         el("CONTACT", "n", -1), 3, "a@0:0 b@0:1 c@0:2 q@0:3 n@0:4", ""},
        {"on a branch: its lane and id, the whole group widens, nothing moves", on_branch,
         el("CONTACT", "n", -1), 4, "a@0:0 b@0:1 q@0:2 p@1:0/B1 r@1:1/B1 n@1:2/B1",
         "B1/G1/1:0..2 B2/G1/2:0..2 B3/G3/3:0..0"},
        {"an output goes to the end whatever is selected", on_branch, el("SET", "s", -1), 3,
         "a@0:0 b@0:1 q@0:2 p@1:0/B1 r@1:1/B1 s@0:3", "B1/G1/1:0..1 B2/G1/2:0..1 B3/G3/3:0..0"},
        {"after an element whose record is missing: on the main line", orphan,
         el("CONTACT", "n", -1), 1, "a@0:0 o@2:1/B9 q@0:2 n@0:2", ""},
    };
    for (const Case& c : cases) {
        LadderRung r = c.rung;
        const int index = LadderEdit::insert_element(r, c.added, c.selected);
        EXPECT_EQ(index, static_cast<int>(r.elements.size()) - 1) << c.name;
        EXPECT_EQ(layout(r), c.layout) << c.name;
        EXPECT_EQ(branches(r), c.branches) << c.name;
    }
}

TEST(LadderEdit, PasteShiftsTheLineLikeAnInsert)
{
    LadderRung r = three_contacts_and_coil();
    LadderElement pasted = el("CONTACT", "n", 7, 3, "B7");
    LadderEdit::paste_element(r, pasted, 0); // right of a, where b stood
    EXPECT_EQ(layout(r), "a@0:0 b@0:2 c@0:3 q@0:3 n@0:1");
    LadderEdit::paste_element(r, el("COIL", "k", 0, 1, "B1"), 1);
    EXPECT_EQ(layout(r), "a@0:0 b@0:2 c@0:3 q@0:3 n@0:1 k@0:4");
    // Right of the last element of a leg: the group widens and c moves out of its way.
    r.branches = {rec("B1", "G1", 1, 2, 2)};
    r.elements.push_back(el("CONTACT", "p", 2, 1, "B1"));
    LadderEdit::paste_element(r, pasted, 6);
    EXPECT_EQ(layout(r), "a@0:0 b@0:2 c@0:4 q@0:3 n@0:1 k@0:4 p@1:2/B1 n@1:3/B1");
    EXPECT_EQ(branches(r), "B1/G1/1:2..3");
    // Into an occupied leg cell: the leg's rest moves right inside the span.
    LadderEdit::paste_element(r, pasted, 6);
    EXPECT_EQ(layout(r).section(' ', 6), "p@1:2/B1 n@1:4/B1 n@1:3/B1");
    EXPECT_EQ(branches(r), "B1/G1/1:2..4");
    EXPECT_EQ(layout(r).section(' ', 2, 2), "c@0:5");
}

TEST(LadderEdit, ParallelBranchesAndTheirWidening)
{
    LadderRung r = three_contacts_and_coil();
    EXPECT_EQ(LadderEdit::parallel_branch_refusal(r, -1), LadderEdit::NEED_BRANCH_SELECTION);
    EXPECT_EQ(LadderEdit::parallel_branch_refusal(r, 3), LadderEdit::NO_BRANCH_ON_OUTPUT);
    ASSERT_EQ(LadderEdit::parallel_branch_refusal(r, 2), QString());
    const int first = LadderEdit::add_parallel_branch(r, 2);
    EXPECT_EQ(layout(r).section(' ', first, first), "_@1:2/B1");
    EXPECT_EQ(branches(r), "B1/G1/1:2..2");
    // Another main-line element: a new group and lane; a leg element: same group and span.
    LadderEdit::add_parallel_branch(r, 0);
    EXPECT_EQ(branches(r), "B1/G1/1:2..2 B2/G2/2:0..0");
    LadderEdit::add_parallel_branch(r, first);
    EXPECT_EQ(branches(r), "B1/G1/1:2..2 B2/G2/2:0..0 B3/G1/3:2..2");

    // Digits of existing names decide the next ones: "Gx" counts 0, "G7a" counts 7.
    LadderRung odd = three_contacts_and_coil();
    odd.branches = {rec("K12", "Gx", 4, 0, 0), rec("x", "G7a", 1, 1, 1)};
    odd.elements.push_back(el("CONTACT", "k", 0, 4, "K12"));
    odd.elements.push_back(el("CONTACT", "y", 1, 1, "x"));
    LadderEdit::add_parallel_branch(odd, 2);
    EXPECT_EQ(branches(odd).section(' ', -1), "B13/G8/5:2..2");

    EXPECT_EQ(LadderEdit::extend_branch_refusal(r, 0), LadderEdit::NEED_ELEMENT_IN_BRANCH);
    int c = LadderEdit::extend_branch(r, first, +1);
    c = LadderEdit::extend_branch(r, c, +1);
    EXPECT_EQ(branches(r), "B1/G1/1:2..4 B2/G2/2:0..0 B3/G1/3:2..4");
    EXPECT_EQ(layout(r).section(' ', -2), "_@1:3/B1 _@1:4/B1");
    // Left at column 0: the rung moves one column right to make room at the rail, so the
    // new contact never lands on the one standing there.
    const int left = LadderEdit::extend_branch(r, 5, -1);
    EXPECT_EQ(layout(r).section(' ', left, left), "_@2:0/B2");
    EXPECT_EQ(branches(r), "B1/G1/1:3..5 B2/G2/2:0..1 B3/G1/3:3..5");
    EXPECT_EQ(layout(r).section(' ', 0, 0), "a@0:1");
    EXPECT_EQ(LadderEdit::layout_faults(r), QStringList());
}

TEST(LadderEdit, BranchOperationsRefuseAnElementWhoseRecordIsMissing)
{
    LadderRung r = three_contacts_and_coil();
    r.branches = {rec("B1", "G1", 1, 0, 0)};
    r.elements.push_back(el("CONTACT", "p", 0, 1, "B1"));
    r.elements.push_back(el("CONTACT", "o", 2, 2, "B9"));
    r.elements.push_back(el("CONTACT", "l", 1, 3, ""));
    const LadderRung before = r;
    for (int i : {5, 6}) {
        EXPECT_EQ(LadderEdit::parallel_branch_refusal(r, i), LadderEdit::BRANCH_RECORD_MISSING);
        EXPECT_EQ(LadderEdit::extend_branch_refusal(r, i),
                  i == 5 ? LadderEdit::BRANCH_RECORD_MISSING : LadderEdit::NEED_ELEMENT_IN_BRANCH);
    }
    EXPECT_EQ(r, before);
    // Moving it onto the main line repairs it and drops nothing else.
    ASSERT_EQ(LadderEdit::move_refusal(r, 5, 0, 5), QString());
    LadderEdit::move_element(r, 5, 0, 5);
    EXPECT_EQ(layout(r).section(' ', 5, 5), "o@0:5");
    EXPECT_EQ(branches(r), "B1/G1/1:0..0");
}

TEST(LadderEdit, MovesIntoAnOccupiedCellShiftTheLine)
{
    LadderRung r = three_contacts_and_coil();
    r.branches = {rec("B1", "G1", 1, 1, 2), rec("B2", "G1", 2, 1, 2)};
    r.elements.push_back(el("CONTACT", "p", 1, 1, "B1"));
    struct Case
    {
        const char* name;
        int selected, lane, column;
        QString refusal;
        QString layout;
        QString branches;
    };
    const Case cases[] = {
        {"onto an occupied main-line cell: the rest moves right", 0, 0, 2, "",
         "a@0:2 b@0:1 c@0:3 q@0:3 p@1:1/B1", "B1/G1/1:1..3 B2/G1/2:1..3"},
        {"into an empty cell: the old one stays empty", 1, 0, 6, "",
         "a@0:0 b@0:6 c@0:2 q@0:3 p@1:1/B1", "B1/G1/1:1..2 B2/G1/2:1..2"},
        {"onto a leg inside its span", 2, 2, 1, "", "a@0:0 b@0:1 c@2:1/B2 q@0:3 p@1:1/B1",
         "B1/G1/1:1..2 B2/G1/2:1..2"},
        {"onto the leg's occupied cell: the other moves right on its leg", 0, 1, 1, "",
         "a@1:1/B1 b@0:1 c@0:2 q@0:3 p@1:2/B1", "B1/G1/1:1..2 B2/G1/2:1..2"},
        {"leaving its leg: unused legs are dropped", 4, 0, 5, "", "a@0:0 b@0:1 c@0:2 q@0:3 p@0:5",
         ""},
        {"outside every span", 0, 1, 3, LadderEdit::NO_BRANCH_AT_CELL, "", ""},
        {"a lane without a leg", 0, 3, 1, LadderEdit::NO_BRANCH_AT_CELL, "", ""},
        {"an output", 3, 0, 0, LadderEdit::OUTPUT_MOVE_REFUSED, "", ""},
    };
    for (const Case& c : cases) {
        LadderRung m = r;
        EXPECT_EQ(LadderEdit::move_refusal(m, c.selected, c.lane, c.column), c.refusal) << c.name;
        if (!c.refusal.isEmpty())
            continue;
        LadderEdit::move_element(m, c.selected, c.lane, c.column);
        EXPECT_EQ(layout(m), c.layout) << c.name;
        EXPECT_EQ(branches(m), c.branches) << c.name;
        EXPECT_EQ(LadderEdit::layout_faults(m), QStringList()) << c.name;
    }
}

TEST(LadderEdit, AStepChangesPlacesWithTheNeighbourOnItsLine)
{
    LadderRung r = three_contacts_and_coil();
    r.branches = {rec("B1", "G1", 1, 1, 2)};
    r.elements.push_back(el("CONTACT", "p", 1, 1, "B1"));
    struct Case
    {
        const char* name;
        int selected, delta;
        QString refusal;
        QString layout;
    };
    const Case cases[] = {
        {"right past a neighbour", 0, +1, "", "a@0:1 b@0:0 c@0:2 q@0:3 p@1:1/B1"},
        {"left past a neighbour", 2, -1, "", "a@0:0 b@0:2 c@0:1 q@0:3 p@1:1/B1"},
        {"left of the rail: nothing", 0, -1, "", "a@0:0 b@0:1 c@0:2 q@0:3 p@1:1/B1"},
        {"along its leg", 4, +1, "", "a@0:0 b@0:1 c@0:2 q@0:3 p@1:2/B1"},
        {"out of its leg", 4, -1, LadderEdit::NO_BRANCH_AT_CELL,
         "a@0:0 b@0:1 c@0:2 q@0:3 p@1:1/B1"},
        {"an output", 3, -1, LadderEdit::OUTPUT_STEP_REFUSED, "a@0:0 b@0:1 c@0:2 q@0:3 p@1:1/B1"},
    };
    for (const Case& c : cases) {
        LadderRung m = r;
        EXPECT_EQ(LadderEdit::step_element(m, c.selected, c.delta), c.refusal) << c.name;
        EXPECT_EQ(layout(m), c.layout) << c.name;
    }
}

TEST(LadderEdit, DeletingElementsAndNetworks)
{
    LadderRung r = three_contacts_and_coil();
    r.branches = {rec("B1", "G1", 1, 1, 1), rec("B2", "G1", 2, 1, 1)};
    r.elements.push_back(el("CONTACT", "p", 1, 1, "B1"));
    r.elements.push_back(el("CONTACT", "s", 1, 2, "B2"));
    LadderEdit::delete_element(r, 4);
    EXPECT_EQ(layout(r), "a@0:0 b@0:1 c@0:2 q@0:3 s@2:1/B2");
    EXPECT_EQ(branches(r), "B2/G1/2:1..1");
    LadderEdit::delete_element(r, 1);
    EXPECT_EQ(layout(r), "a@0:0 c@0:2 q@0:3 s@2:1/B2"); // the gap stays

    std::vector<LadderRung> rungs = {LadderEdit::new_rung(1), LadderEdit::new_rung(2),
                                     LadderEdit::new_rung(3)};
    rungs[2].name = QStringLiteral("Arranque");
    EXPECT_EQ(LadderEdit::delete_rung(rungs, 1), 1);
    ASSERT_EQ(rungs.size(), 2u);
    EXPECT_EQ(rungs[1].name, QStringLiteral("Network 2"));
    EXPECT_EQ(LadderEdit::delete_rung(rungs, 1), 0);
    EXPECT_EQ(LadderEdit::delete_rung(rungs, 0), 0);
    ASSERT_EQ(rungs.size(), 1u);
    EXPECT_EQ(rungs[0], LadderEdit::new_rung(1));
}

TEST(LadderEdit, ClipboardTextRoundTripsAndDamageIsIgnored)
{
    LadderElement e = el("TON", "T_Llenado", 3, 1, "B2");
    e.parameter = QStringLiteral("5000");
    e.negated = true;
    e.comment = QStringLiteral("Válvula \"ñ\" → ok");
    const QString text = LadderEdit::clipboard_text(e);
    EXPECT_EQ(text,
              QStringLiteral("KIVO_LADDER_ELEMENT:{\"kind\": \"TON\", \"symbol\": \"T_Llenado\", "
                             "\"parameter\": \"5000\", \"negated\": true, \"parameter2\": \"\", "
                             "\"parameter3\": \"\", \"parameter4\": \"\", \"parameter5\": \"\", "
                             "\"comment\": \"Válvula \\\"ñ\\\" → ok\", \"column\": 3, \"lane\": 1, "
                             "\"branch_id\": \"B2\"}"));
    EXPECT_EQ(LadderEdit::from_clipboard(text), e);

    const std::optional<LadderElement> partial = LadderEdit::from_clipboard(
        "KIVO_LADDER_ELEMENT:{\"symbol\": \"Start\", \"extra\": [1, 2]}");
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->kind, QStringLiteral("CONTACT"));
    EXPECT_EQ(partial->symbol, QStringLiteral("Start"));

    for (const char* bad : {"", "Start", "kivo_ladder_element:{}", "KIVO_LADDER_ELEMENT:",
                            "KIVO_LADDER_ELEMENT:{\"kind\": \"TON\"", "KIVO_LADDER_ELEMENT:[1]",
                            "KIVO_LADDER_ELEMENT:{\"negated\": \"yes\", \"column\": {}}",
                            "KIVO_LADDER_ELEMENT:{\"column\": \"x\"}"})
        EXPECT_FALSE(LadderEdit::from_clipboard(QString::fromUtf8(bad)).has_value()) << bad;
}

TEST(LadderHistory, SixtySnapshotsPerRoutine)
{
    std::vector<LadderRung> ob1 = {LadderEdit::new_rung(1)};
    const std::vector<LadderRung>* list = &ob1;
    LadderHistory h;
    // 61 edits: each appends a contact named after its number.
    for (int i = 1; i <= 61; ++i) {
        h.push(ob1, "OB1");
        ob1[0].elements.push_back(el("CONTACT", QString::number(i).toUtf8().constData(), i));
    }
    EXPECT_EQ(h.undo_count(), 60);
    int undone = 0;
    while (h.undo(ob1, "OB1"))
        ++undone;
    EXPECT_EQ(undone, 60);
    EXPECT_EQ(&ob1, list);                 // the same list object, contents replaced
    ASSERT_EQ(ob1[0].elements.size(), 1u); // the first edit cannot be undone
    EXPECT_EQ(ob1[0].elements[0].symbol, QStringLiteral("1"));
    EXPECT_TRUE(h.redo(ob1, "OB1"));
    EXPECT_EQ(ob1[0].elements.size(), 2u);
    EXPECT_EQ(h.redo_count(), 59);
    h.push(ob1, "OB1"); // a new edit empties redo
    EXPECT_EQ(h.redo_count(), 0);
    EXPECT_FALSE(h.redo(ob1, "OB1"));

    // Another routine never receives OB1's snapshots, and showing it ends them.
    std::vector<LadderRung> fc = {LadderEdit::new_rung(1)};
    const std::vector<LadderRung> fc_before = fc;
    EXPECT_FALSE(h.undo(fc, "FC_Bombas"));
    EXPECT_EQ(fc, fc_before);
    EXPECT_EQ(h.undo_count(), 0);
    EXPECT_FALSE(h.undo(ob1, "OB1"));
    // Same list under another name (a renamed or replaced routine) counts as another one.
    h.push(fc, "FC_Bombas");
    EXPECT_FALSE(h.undo(fc, "FC_Nuevo"));
    EXPECT_EQ(h.undo_count(), 0);
}

TEST(LadderEdit, NoEditSequenceEverPutsTwoElementsInOneCell)
{
    // Random edit sequences as the canvas runs them (normal form before and after each,
    // refusals respected): after every step each cell holds at most one element and every
    // element stands on its rung.
    const char* kinds[] = {"CONTACT", "TON", "EQ", "MOVE", "COIL", "SET", "CTU"};
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&random](int n) { return int(random() % unsigned(std::max(1, n))); };
        LadderRung rung;
        QStringList trail;
        for (int step = 0; step < 40; ++step) {
            _normalize_rung(rung);
            const int n = int(rung.elements.size());
            const int sel = n == 0 || pick(6) == 0 ? -1 : pick(n);
            LadderElement e;
            e.kind = QString::fromLatin1(kinds[pick(7)]);
            e.symbol = QStringLiteral("s%1").arg(step);
            switch (pick(7)) {
            case 0:
                trail << QStringLiteral("insert %1 after %2").arg(e.kind).arg(sel);
                LadderEdit::insert_element(rung, e, sel);
                break;
            case 1:
                trail << QStringLiteral("paste %1 after %2").arg(e.kind).arg(sel);
                e.column = pick(5);
                e.lane = pick(3);
                LadderEdit::paste_element(rung, e, sel);
                break;
            case 2:
                if (LadderEdit::parallel_branch_refusal(rung, sel).isEmpty()) {
                    trail << QStringLiteral("branch around %1").arg(sel);
                    LadderEdit::add_parallel_branch(rung, sel);
                }
                break;
            case 3:
                if (sel >= 0 && LadderEdit::extend_branch_refusal(rung, sel).isEmpty()) {
                    const int direction = pick(2) ? 1 : -1;
                    trail << QStringLiteral("extend %1 by %2").arg(sel).arg(direction);
                    LadderEdit::extend_branch(rung, sel, direction);
                }
                break;
            case 4: {
                const int lane = pick(_max_lane(rung) + 2);
                const int column = pick(terminal_column(rung) + 2);
                if (sel >= 0 && LadderEdit::move_refusal(rung, sel, lane, column).isEmpty()) {
                    trail << QStringLiteral("move %1 to %2:%3").arg(sel).arg(lane).arg(column);
                    LadderEdit::move_element(rung, sel, lane, column);
                }
                break;
            }
            case 5:
                if (sel >= 0) {
                    const int delta = pick(2) ? 1 : -1;
                    trail << QStringLiteral("step %1 by %2").arg(sel).arg(delta);
                    LadderEdit::step_element(rung, sel, delta);
                }
                break;
            default:
                if (sel >= 0) {
                    trail << QStringLiteral("delete %1").arg(sel);
                    LadderEdit::delete_element(rung, sel);
                }
                break;
            }
            _normalize_rung(rung);
            const QStringList faults = LadderEdit::layout_faults(rung);
            ASSERT_TRUE(faults.isEmpty())
                << "seed " << seed << ": " << trail.join(" | ").toStdString() << "\n  "
                << faults.join("; ").toStdString() << "\n  " << layout(rung).toStdString() << "\n  "
                << branches(rung).toStdString();
        }
    }
}

TEST(LadderEdit, LayoutFaultsNameWhatIsWrong)
{
    LadderRung r = three_contacts_and_coil();
    EXPECT_TRUE(LadderEdit::layout_faults(r).isEmpty());
    r.elements.push_back(el("TON", "t", 1));
    r.branches = {rec("B1", "G1", 1, 0, 1)};
    r.elements.push_back(el("CONTACT", "x", 3, 1, "B1"));
    r.elements.push_back(el("CONTACT", "y", 0, 2));
    EXPECT_EQ(LadderEdit::layout_faults(r),
              (QStringList{"#1 and #4 share lane 0 column 1",
                           "#5 off its leg B1 (lane 1, column 3, span 0..1)",
                           "#6 on lane 2 without a branch"}));
}

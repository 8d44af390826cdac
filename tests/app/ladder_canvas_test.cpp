#include "tests/support/ladder_builders.h"
#include "window_fixture.h"

#include "app/ladder/ladder_canvas.h"

#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

namespace kivo::test {
namespace {

const QRgb LIVE = qRgb(0x00, 0xa6, 0x51);
const QRgb WIRE = qRgb(0x3b, 0x44, 0x4a);
const QRgb FORCE = qRgb(0xe0, 0x8a, 0x00);
const QRgb LIVE_FORCED_FILL = qRgb(0x91, 0xe3, 0xaa);

QImage render(LadderCanvas& canvas)
{
    canvas.resize(canvas.sizeHint());
    QImage image(canvas.size(), QImage::Format_RGB32);
    canvas.render(&image);
    return image;
}

int count(const QImage& img, const QRect& area, QRgb colour)
{
    int n = 0;
    const QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += img.pixel(x, y) == colour;
    return n;
}

// Antialiased text in the force colour: reddish orange, whatever its coverage.
int orange(const QImage& img, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = img.pixel(x, y);
            n += qRed(c) > 200 && qBlue(c) < 170 && qRed(c) - qBlue(c) > 60;
        }
    return n;
}

// Pixels along a conductor stretch, ends excluded (antialiased caps).
int count_on_line(const QImage& img, int x1, int x2, int y, QRgb colour)
{
    return count(img, QRect(QPoint(x1 + 3, y), QPoint(x2 - 3, y)), colour);
}

class LadderCanvasRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        project.variables = {Variable{.name = QStringLiteral("A")}};
        // Rung 0: A - B - (Q). Rung 1: C in parallel with D around column 0, then (Q2).
        LadderRung series;
        series.elements = {el("CONTACT", "A", 0), el("CONTACT", "B", 1), el("COIL", "Q", 2)};
        LadderRung parallel;
        parallel.elements = {el("CONTACT", "C", 0), el("CONTACT", "D", 0, 1, "B1"),
                             el("COIL", "Q2", 1)};
        parallel.branches = {BranchRecord{
            {"id", "B1"}, {"group", "G1"}, {"lane", 1}, {"from_col", 0}, {"to_col", 0}}};
        project.ladder = {series, parallel};
        canvas = std::make_unique<LadderCanvas>(project);
    }

    Project project;
    std::unique_ptr<LadderCanvas> canvas;
};

TEST_F(LadderCanvasRender, PowerFlowIsGreenExactlyWhereThePowerGoes)
{
    canvas->set_online_state({{"A", "1"}, {"B", "0"}, {"C", "0"}, {"D", "1"}}, {}, {}, true);
    const QImage img = render(*canvas);
    const QRect a = canvas->_rect(0, 0), b = canvas->_rect(0, 1), q = canvas->_rect(0, 2);
    const int y0 = canvas->_line_y(0);
    struct Stretch
    {
        const char* name;
        int x1, x2, y;
        bool live;
    };
    const QRect c = canvas->_rect(1, 0), d = canvas->_rect(1, 1), q2 = canvas->_rect(1, 2);
    const int y1 = canvas->_line_y(1), lane1 = canvas->_line_y(1, 1);
    const int bx1 = canvas->_branch_x(0, false), bx2 = canvas->_branch_x(0, true);
    const std::vector<Stretch> stretches = {
        {"rail to A", 48, a.left(), y0, true},
        {"A to B", a.right(), b.left(), y0, true},
        {"B to the coil", b.right(), q.left(), y0, false},
        {"coil to the right rail", q.right(), canvas->_right_rail(), y0, false},
        {"rail to the group", 48, bx1, y1, true},
        {"main leg before C", bx1, c.left(), y1, true},
        {"main leg after the open C", c.right(), bx2, y1, false},
        {"leg before D", bx1, d.left(), lane1, true},
        {"leg after D", d.right(), bx2, lane1, true},
        {"group to the coil", bx2, q2.left(), y1, true},
    };
    for (const Stretch& s : stretches) {
        const int live = count_on_line(img, s.x1, s.x2, s.y, LIVE);
        const int length = s.x2 - s.x1 - 5;
        if (s.live)
            EXPECT_EQ(live, length) << s.name;
        else
            EXPECT_EQ(live, 0) << s.name;
    }
    // Connectors of the group: both green, drawn over the static legs.
    EXPECT_GT(count(img, QRect(QPoint(bx1, y1 + 5), QPoint(bx1, lane1 - 5)), LIVE), 90);
    EXPECT_GT(count(img, QRect(QPoint(bx2, y1 + 5), QPoint(bx2, lane1 - 5)), LIVE), 90);
    // The static conductor shows where no power flows.
    EXPECT_GT(count_on_line(img, b.right(), q.left(), y0, WIRE), 0);
    // Left rail live, A's glyph stroked live.
    EXPECT_EQ(img.pixel(48, y0 - 60), LIVE);
    EXPECT_EQ(img.pixel(a.center().x() - 17, a.center().y() - 10), LIVE);
    EXPECT_NE(img.pixel(b.center().x() - 17, b.center().y() - 10), LIVE);
}

TEST_F(LadderCanvasRender, ForceMarksStayOfflineAndNothingIsLive)
{
    const LadderRung before = project.ladder[0];
    canvas->set_online_state({{"A", "1"}, {"B", "1"}}, {{"A", true}, {"B", false}}, {}, true);
    const QRect a = canvas->_rect(0, 0), b = canvas->_rect(0, 1);
    const QRect badge_a(a.right() - 5, a.top() - 12, 18, 18);
    const QRect badge_b(b.right() - 5, b.top() - 12, 18, 18);
    const QPoint glyph_a(a.center().x() - 24, a.center().y() - 24);

    QImage img = render(*canvas);
    EXPECT_GT(count(img, badge_a, FORCE), 120);
    EXPECT_EQ(count(img, badge_b, FORCE), 0);
    EXPECT_EQ(img.pixel(glyph_a), LIVE_FORCED_FILL);
    EXPECT_GT(orange(img, canvas->_online_detail_rect(0, 0)), 10) << "FORCE · 1";

    canvas->set_online(false);
    img = render(*canvas);
    EXPECT_EQ(count(img, img.rect(), LIVE), 0);
    EXPECT_GT(count(img, badge_a, FORCE), 120);
    EXPECT_NE(img.pixel(glyph_a), LIVE_FORCED_FILL);
    EXPECT_EQ(orange(img, canvas->_online_detail_rect(0, 0)), 0) << "no detail offline";
    EXPECT_EQ(project.ladder[0], before) << "the online display never moves anything";
}

TEST_F(LadderCanvasRender, LongTextIsElidedInsideItsField)
{
    project.ladder[0].elements[0].symbol = QString(80, QLatin1Char('W'));
    canvas->set_routine(QStringLiteral("OB1"), project.ladder);
    const QImage img = render(*canvas);
    const QRect field = canvas->_field_rects(0, 0, project.ladder[0].elements[0])[1].second;
    auto dark = [&img](const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += qRed(img.pixel(x, y)) < 160;
        return n;
    };
    EXPECT_GT(dark(field), 20);
    // Right of the field up to B's field: nothing drawn but the grid.
    const QRect b_field = canvas->_field_rects(0, 1, project.ladder[0].elements[1])[1].second;
    EXPECT_EQ(dark(QRect(QPoint(field.right() + 1, field.top()),
                         QPoint(b_field.left() - 1, field.bottom()))),
              0);
}

TEST_F(LadderCanvasRender, EmptyRoutineShowsRailsAndNoNetwork)
{
    const QImage full = render(*canvas);
    const QRgb band = qRgb(0xc5, 0xcc, 0xd1);
    EXPECT_GT(count(full, full.rect(), band), 1000) << "two rungs have header bands";
    std::vector<LadderRung> none;
    canvas->set_routine(QStringLiteral("FC_Vacia"), none);
    const QImage img = render(*canvas);
    EXPECT_EQ(img.size(), QSize(700, 560));
    EXPECT_EQ(count(img, img.rect(), band), 0);
    EXPECT_EQ(img.pixel(48, 300), qRgb(0x30, 0x39, 0x40));
    EXPECT_EQ(img.pixel(canvas->_right_rail(), 300), qRgb(0x30, 0x39, 0x40));
    // The heading and the hint are the only texts, in their own places.
    auto dark = [&img](const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += qRed(img.pixel(x, y)) < 160;
        return n;
    };
    EXPECT_GT(dark(QRect(62, 8, 200, 18)), 30);
    EXPECT_GT(dark(QRect(95, 76, 300, 18)), 30);
    EXPECT_EQ(dark(QRect(60, 120, 560, 400)), 0);
}

TEST_F(WindowTest, TreeShowsEveryLadderRoutineOnTheCanvas)
{
    Project p = Project::demo();
    LadderSubroutine sub;
    sub.name = QStringLiteral("FC_Bomba");
    LadderRung r;
    r.elements = {el("CONTACT", "X_Start", -1), el("COIL", "Y_Bomba", -1)};
    sub.rungs = {r, r, r};
    p.subroutines.push_back(sub);
    const QString file = path(QStringLiteral("demo.kivoplc"));
    p.save(file);
    ASSERT_TRUE(window->files().load_project_path(file));
    window->show();

    LadderCanvas* canvas = &ladder_of(*window);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(qobject_cast<QScrollArea*>(canvas->parentWidget()->parentWidget())->widget(), canvas);
    EXPECT_EQ(canvas->rungs, &window->document().project().ladder);
    EXPECT_EQ(canvas->size(), canvas->sizeHint());
    EXPECT_EQ(canvas->sizeHint().height(),
              std::max(560, int(window->document().project().ladder.size()) * 252 + 100));

    QTreeWidgetItem* item =
        tree_of(*window)
            ->findItems(QStringLiteral("FC_Bomba [FC/LAD]"), Qt::MatchExactly | Qt::MatchRecursive)
            .value(0);
    ASSERT_NE(item, nullptr);
    tree_of(*window)->scrollToItem(item);
    const QPoint at = tree_of(*window)->visualItemRect(item).center();
    QTest::mouseClick(tree_of(*window)->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree_of(*window)->viewport(), Qt::LeftButton, {}, at);

    EXPECT_EQ(canvas->block_name, QStringLiteral("FC_Bomba"));
    EXPECT_EQ(canvas->rungs, &window->document().project().subroutines[0].rungs);
    EXPECT_EQ(pages_of(*window)->tabText(0), QStringLiteral("FC_Bomba [LAD]"));
    EXPECT_EQ(ladder_panel_of(*window).title(), QStringLiteral("FC_Bomba — FC subrutina"));
    EXPECT_EQ(canvas->size(), QSize(700, 3 * 252 + 100));
    // Shown rungs are in normal form in the project: the coils sit in the terminal column.
    for (const LadderRung& rung : window->document().project().subroutines[0].rungs) {
        EXPECT_EQ(rung.elements[0].column, 0);
        EXPECT_EQ(rung.elements[1].column, 1);
    }
}

} // namespace
} // namespace kivo::test

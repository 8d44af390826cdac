// The "Tendencia" dock in the window: "Añadir a tendencia" from the tag table, the ONLINE
// monitor's table and the Ladder's context menu gives the tag a pen and shows the dock, and
// the session's values reach the pens.

#include "../window_fixture.h"

#include "app/trend/trend_widget.h"
#include "core/trend/trend_recorder.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

namespace kivo::test {
namespace {

// Drives the context menus that offer a tag to the trend and checks which pens the recorder ends
// up with. The two tables are tested through real popups, opened by a synthetic event and answered
// from the keyboard, while the ladder's menu is built directly and its actions are read or
// triggered without showing it. No board takes part: values are fed in by emitting the session's
// own signal. The tests rely on the fixture's order of variables and elements, since they pick
// rows and ladder cells by index.
class TrendDockTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        Project& p = window->document().project();
        p.variables.clear();
        Variable start;
        start.name = QStringLiteral("X_Start");
        start.data_type = QStringLiteral("BOOL");
        start.area = QStringLiteral("I");
        Variable level;
        level.name = QStringLiteral("Nivel");
        level.data_type = QStringLiteral("INT");
        level.area = QStringLiteral("M");
        // The order matters: the tag table test takes row 1 and expects Nivel there.
        p.variables = {start, level};
        LadderElement contact;
        contact.kind = QStringLiteral("CONTACT");
        contact.symbol = QStringLiteral("X_Start");
        p.ladder.at(0).elements = {contact};
        // The project was edited directly, so the window has to reload before its tables and
        // ladder show these tags.
        window->files().reload();
        window->resize(1280, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override { window->document().set_modified(false); }

    TrendWidget& trend() { return *window->findChild<TrendWidget*>(); }
    QDockWidget* dock() { return dock_of(*window, "dockTendencia"); }

    // Opens the context menu of `view` at `at` as a right click does, and chooses `entry` in
    // it; false when the menu did not offer it.
    bool choose_in_context_menu(QAbstractItemView* view, const QPoint& at, const QString& entry)
    {
        bool chosen = false;
        // The zero timer must be set before sendEvent, which blocks in the menu's event loop until
        // the menu closes. The captures by reference stay valid because the lambda runs inside
        // that call.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* a : menu->actions())
                if (a->text() == entry) {
                    menu->setActiveAction(a);
                    QTest::keyClick(menu, Qt::Key_Return);
                    chosen = true;
                    return;
                }
            // Ends the menu's event loop when the entry is not offered; the caller then gets
            // false.
            menu->close();
        });
        // The position is in viewport coordinates, as visualRect and visualItemRect return them,
        // so the event goes to the viewport and not to the view.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
        return chosen;
    }
};

TEST_F(TrendDockTest, TheTagTableAddsAPenOnceAndShowsTheDock)
{
    // The dock has to start hidden, or the visibility check after the first pen would prove
    // nothing.
    ASSERT_FALSE(dock()->isVisible());
    window->show_page(TAB_TAGS);
    QTableView* table = child_named<QTableView>(tags_page_of(*window), "tagsTable");
    const QPoint row = table->visualRect(table->model()->index(1, 0)).center();
    ASSERT_TRUE(choose_in_context_menu(table, row, QStringLiteral("Añadir a tendencia")));
    EXPECT_TRUE(dock()->isVisible());
    ASSERT_EQ(trend().recorder().pen_count(), 1);
    EXPECT_EQ(trend().recorder().pen(0).tag, QStringLiteral("Nivel"));
    // The same tag again: still one pen.
    ASSERT_TRUE(choose_in_context_menu(table, row, QStringLiteral("Añadir a tendencia")));
    // The entry is still offered for a tag that already has a pen, so the choice succeeds and only
    // the count shows that the duplicate was dropped.
    EXPECT_EQ(trend().recorder().pen_count(), 1);
}

TEST_F(TrendDockTest, TheMonitorTableAndTheLadderAddTheirTags)
{
    window->show_page(TAB_ONLINE);
    QTableWidget* monitor = child_named<QTableWidget>(monitor_of(*window), "monitorTable");
    // The row is found by its text, so this test does not depend on the order of the monitor's
    // rows.
    const QList<QTableWidgetItem*> found =
        monitor->findItems(QStringLiteral("Nivel"), Qt::MatchExactly);
    ASSERT_FALSE(found.isEmpty());
    const QPoint row = monitor->visualItemRect(found.front()).center();
    ASSERT_TRUE(choose_in_context_menu(monitor, row, QStringLiteral("Añadir a tendencia")));
    ASSERT_EQ(trend().recorder().pen_count(), 1);
    EXPECT_EQ(trend().recorder().pen(0).tag, QStringLiteral("Nivel"));

    window->show_page(TAB_LADDER);
    LadderCanvas& canvas = ladder_of(*window);
    // The caller owns the returned menu. Cell (0, 0) is the fixture's contact on X_Start, and
    // since the menu is never executed, no timer is needed to answer it.
    std::unique_ptr<QMenu> menu(canvas._build_context_menu(canvas._rect(0, 0).center()));
    QAction* add = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("Añadir a tendencia"))
            add = a;
    ASSERT_NE(add, nullptr);
    add->trigger();
    // New pens go to the end: Nivel keeps index 0 and X_Start gets index 1, which the sample
    // checks below rely on.
    ASSERT_EQ(trend().recorder().pen_count(), 2);
    EXPECT_EQ(trend().recorder().pen(1).tag, QStringLiteral("X_Start"));
    EXPECT_TRUE(dock()->isVisible());

    // The session's values reach the pens.
    OnlineValueMap values;
    values.online = true;
    // Values travel as text and are recorded as numbers: "37" becomes 37.0, and the BOOL's "1"
    // becomes 1.0.
    values.values = {{QStringLiteral("Nivel"), QStringLiteral("37")},
                     {QStringLiteral("X_Start"), QStringLiteral("1")}};
    // The samples are checked right after the emit, with no wait, so the slots must have run by
    // the time it returns.
    Q_EMIT window->session().stateChanged(values);
    // Guards the next lines, where an empty ring would be read at index -1.
    ASSERT_FALSE(trend().recorder().samples(0).empty());
    EXPECT_EQ(trend().recorder().samples(0).at(trend().recorder().samples(0).size() - 1).value,
              37.0);
    EXPECT_EQ(trend().recorder().samples(1).at(trend().recorder().samples(1).size() - 1).value,
              1.0);

    // The window's picture with the dock, when asked for (scripts/capture_screenshots.sh).
    if (const QString shots = qEnvironmentVariable("KIVO_SCREENSHOT_DIR"); !shots.isEmpty()) {
        // Lets pending layout and paint events run before the window is grabbed.
        QTest::qWait(200);
        EXPECT_TRUE(window->grab().save(shots + QStringLiteral("/tendencia_dock.png")));
    }
}

TEST_F(TrendDockTest, AnElementWithoutATagOffersNoTrend)
{
    LadderElement coil;
    coil.kind = QStringLiteral("COIL");
    // The coil has no symbol and lands behind the fixture's contact, hence cell (0, 1) below.
    window->document().project().ladder.at(0).elements.push_back(coil);
    window->files().reload();
    LadderCanvas& canvas = ladder_of(*window);
    std::unique_ptr<QMenu> menu(canvas._build_context_menu(canvas._rect(0, 1).center()));
    // Matching the start of the text also catches entries that go on with a colon and a tag name.
    for (QAction* a : menu->actions())
        EXPECT_FALSE(a->text().startsWith(QStringLiteral("Añadir a tendencia")));
}

TEST_F(TrendDockTest, TimersAndCountersOfferTheirPublishedValue)
{
    // Elapsed time and count, as the board publishes them; an unnamed instance offers nothing.
    const struct
    {
        const char* kind;
        const char* symbol;
        const char* entry; // empty: no trend entry
        const char* pen;
    } cases[] = {
        {"TON", "T_Llenado", "Añadir a tendencia: T_Llenado.ET", "@T_Llenado.ET"},
        {"RTO", "T_Horas", "Añadir a tendencia: T_Horas.ET", "@T_Horas.ET"},
        {"CTU", "C_Piezas", "Añadir a tendencia: C_Piezas.CV", "@C_Piezas.CV"},
        {"CTD", "", "", ""},
    };
    // Pens outlive the ladder being replaced, so the count runs on across the cases: 1 after TON,
    // 2 after RTO, 3 after CTU.
    int pens = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        LadderRung rung;
        LadderElement e;
        e.kind = QString::fromLatin1(c.kind);
        e.symbol = QString::fromLatin1(c.symbol);
        rung.elements = {e};
        // Replacing the whole ladder puts the element under test at cell (0, 0) in each round.
        window->document().project().ladder = {rung};
        window->files().reload();
        LadderCanvas& canvas = ladder_of(*window);
        std::unique_ptr<QMenu> menu(canvas._build_context_menu(canvas._rect(0, 0).center()));
        QAction* add = nullptr;
        for (QAction* a : menu->actions())
            if (a->text().startsWith(QStringLiteral("Añadir a tendencia")))
                add = a;
        // An empty entry starts with the terminating zero; that is the CTD case, which must find
        // no trend action.
        if (!*c.entry) {
            EXPECT_EQ(add, nullptr);
            continue;
        }
        ASSERT_NE(add, nullptr);
        // The entry holds an "ñ" and needs UTF-8 decoding; the other columns are plain ASCII, so
        // Latin-1 is enough.
        EXPECT_EQ(add->text(), QString::fromUtf8(c.entry));
        add->trigger();
        ASSERT_EQ(trend().recorder().pen_count(), ++pens);
        // The pen's tag is the name shown in the menu with "@" in front: T_Llenado.ET is recorded
        // as @T_Llenado.ET.
        EXPECT_EQ(trend().recorder().pen(pens - 1).tag, QString::fromLatin1(c.pen));
    }
    window->document().set_modified(false);
}

} // namespace
} // namespace kivo::test

/*
 * Checks how StudioActions registers commands under string ids, places them in menus and toolbars
 * by id, and runs them. Commands are added first and placed afterwards, since placing looks the
 * ids up. Callbacks bump local counters, which show how many times a command really ran, whether
 * by key, by its QAction or by id.
 */
#include "app/studio_actions.h"

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>
#include <QMenu>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

namespace kivo::test {
namespace {

TEST(StudioActions, TheFirstActionOnAKeyOwnsItAndOnePressRunsItOnce)
{
    QMainWindow window;
    StudioActions actions(&window, QStringLiteral(KIVO_SOURCE_DIR));
    int entry = 0;
    int button = 0;
    QAction* first = actions.add(QStringLiteral("a.entry"),
                                 {QStringLiteral("Ayuda"), QStringLiteral("F1"), {}, {}},
                                 [&] { ++entry; });
    QAction* second = actions.add(QStringLiteral("a.button"),
                                  {QStringLiteral("Manual"), QStringLiteral("F1"), {}, {}},
                                  [&] { ++button; });
    QMenu* menu = window.menuBar()->addMenu(QStringLiteral("A&yuda"));
    QToolBar* bar = window.addToolBar(QStringLiteral("Bar"));
    actions.place(menu, {QStringLiteral("a.entry")});
    actions.place(bar, {QStringLiteral("a.button")});
    // Qt treats one key on two window-wide shortcuts as ambiguous and triggers neither. The later
    // action therefore keeps F1 as its shortcut but is narrowed to widget context, which leaves
    // the key to the first.
    EXPECT_EQ(first->shortcutContext(), Qt::WindowShortcut);
    EXPECT_EQ(second->shortcutContext(), Qt::WidgetShortcut);
    EXPECT_EQ(second->shortcut(), QKeySequence(QStringLiteral("F1")));

    window.show();
    window.activateWindow();
    // Window shortcuts fire only in the active window, so the key press has to wait for
    // activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_F1);
    EXPECT_EQ(entry, 1);
    EXPECT_EQ(button, 0);
    // The narrowed action still works when triggered directly; only the key is taken from it.
    second->trigger();
    EXPECT_EQ(button, 1);
}

TEST(StudioActions, PlacingFollowsTheGivenOrderAndTriggerRunsOnlyEnabledCommands)
{
    QMainWindow window;
    StudioActions actions(&window, QStringLiteral(KIVO_SOURCE_DIR));
    int runs = 0;
    actions.add(QStringLiteral("x.one"), {QStringLiteral("Uno"), {}, QStringLiteral("new"),
                                          QStringLiteral("Primero")},
                [&] { ++runs; });
    actions.add(QStringLiteral("x.two"), {QStringLiteral("Dos"), {}, {}, {}});
    QMenu menu;
    actions.place(&menu, {QStringLiteral("x.two"), QStringLiteral("-"), QStringLiteral("x.gone"),
                          QStringLiteral("x.one")});
    const QList<QAction*> placed = menu.actions();
    // Four ids give three entries: "-" becomes a separator and the unregistered "x.gone" is
    // skipped without leaving a gap.
    ASSERT_EQ(placed.size(), 3);
    EXPECT_EQ(placed[0]->text(), QStringLiteral("Dos"));
    EXPECT_TRUE(placed[1]->isSeparator());
    EXPECT_EQ(placed[2]->text(), QStringLiteral("Uno"));
    EXPECT_EQ(placed[2]->statusTip(), QStringLiteral("Primero"));
    EXPECT_EQ(placed[2]->toolTip(), QStringLiteral("Primero"));
    EXPECT_FALSE(placed[2]->icon().isNull());
    EXPECT_TRUE(placed[0]->icon().isNull());
    EXPECT_EQ(actions.action(QStringLiteral("x.gone")), nullptr);

    actions.trigger(QStringLiteral("x.one"));
    EXPECT_EQ(runs, 1);
    actions.action(QStringLiteral("x.one"))->setEnabled(false);
    actions.trigger(QStringLiteral("x.one"));
    // Neither the disabled command nor the unknown id may run anything, so the counter stays at 1.
    actions.trigger(QStringLiteral("x.gone"));
    EXPECT_EQ(runs, 1);
}

} // namespace
} // namespace kivo::test

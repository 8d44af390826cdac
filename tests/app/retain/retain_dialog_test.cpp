/*
 * Checks that the retain dialog lists the values marked retentive and recomputes the memory's life
 * as the interval is typed. The expected texts come from the same core functions, fed with a
 * project set to the same interval.
 */
#include "app/retain/retain_panel.h"
#include "core/retain/retain_layout.h"

#include <QLabel>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace kivo;

TEST(RetainDialog, ShowsTheRecordAndTheLifeForTheIntervalTyped)
{
    Project p = Project::demo();
    // Indexes into the demo's variable list; these two become rows 0 and 1 of the table, in that
    // order.
    p.variables[4].retentive = true; // Counter, DINT
    p.variables[5].retentive = true; // Setpoint, INT
    p.retain_interval_s = 60;
    RetainDialog dialog(p);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* items = dialog.findChild<QTableWidget*>(QStringLiteral("retainItems"));
    auto* life = dialog.findChild<QLabel*>(QStringLiteral("retainLife"));
    auto* interval = dialog.findChild<QSpinBox*>(QStringLiteral("retainInterval"));
    ASSERT_TRUE(items && life && interval);
    ASSERT_EQ(items->rowCount(), 2);
    EXPECT_EQ(items->item(0, 0)->text(), QStringLiteral("Counter"));
    EXPECT_EQ(items->item(1, 2)->text(), QStringLiteral("2"));
    EXPECT_EQ(life->text(), retain::life_text(retain::layout_of(p)));

    // Typed down to 1 s: the life drops below five years and the warning says so.
    interval->setFocus();
    // Selects the 60 first, so that the typed 1 replaces it instead of being added to it.
    QTest::keyClick(interval, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(interval, QStringLiteral("1"));
    EXPECT_EQ(dialog.interval_s(), 1);
    // Brings the project to the typed interval so that the expected warning is worked out for 1 s.
    p.retain_interval_s = 1;
    EXPECT_EQ(life->text(), retain::life_warning(retain::layout_of(p)));
    EXPECT_TRUE(life->text().contains(QStringLiteral("menos de 5 años")));

    // No retentive value: nothing is written.
    Project none = Project::demo();
    RetainDialog empty(none);
    EXPECT_EQ(empty.findChild<QTableWidget*>(QStringLiteral("retainItems"))->rowCount(), 0);
    EXPECT_TRUE(empty.findChild<QLabel*>(QStringLiteral("retainRecord"))->text().contains(
        QStringLiteral("la EEPROM no se usa")));
}

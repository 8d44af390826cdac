// The online tab against a scripted board: a write whose acknowledgement does not echo what was
// sent is shown as a failure, and the table shows the board's value read again, never the
// damaged echo.

#include "app/online/kivo_monitor_widget.h"
#include "tests/app/window_fixture.h"
#include "tests/core/online/pty_board.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace kivo::test {
namespace {

// Both cases send the same write, Setpoint = 1020, and the board stores 1020 in both. Only the
// reply differs, 1020 or 1420, so the row must end at 1020 each time and only the second case may
// warn.
TEST(OnlineEcho, UnconfirmedWriteIsAFailureAndTheRowShowsTheBoardsValue)
{
    const struct
    {
        const char* name;
        const char* ack;
        const char* warning; // empty: none
    } cases[] = {
        {"confirmed", "KIVO|WRITEACK|Setpoint|INT|1020", ""},
        {"damaged acknowledgement", "KIVO|WRITEACK|Setpoint|INT|1420",
         "WRITE Setpoint = 1020 no confirmado: el Arduino confirmó Setpoint = 1420. Posible error "
         "en la línea serie: se releen los valores del Arduino."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyBoard board;
        ASSERT_TRUE(board.ok());
        board.entries = {{QStringLiteral("Setpoint"), QStringLiteral("INT"), QStringLiteral("RW"),
                          QStringLiteral("0")}};
        board.hook = [&](const QString& r) -> std::optional<QStringList> {
            if (r != QLatin1String("KIVO|WRITE|Setpoint|1020"))
                return std::nullopt;
            // The stored value changes whatever the reply says, so a later reading gives 1020 even
            // after the reply with 1420.
            board.entries[0].value = QStringLiteral("1020");
            return QStringList{QString::fromLatin1(c.ack)};
        };
        Project project;
        Variable v;
        v.name = QStringLiteral("Setpoint");
        v.data_type = QStringLiteral("INT");
        v.area = QStringLiteral("M");
        project.variables.push_back(v);
        ScriptedPrompts script;
        KivoMonitorWidget monitor;
        monitor.prompts = script.make();
        // The monitor gets a pointer, so the project is declared before it and outlives it.
        monitor.set_project(&project);
        monitor.resize(1000, 600);
        monitor.show();
        ASSERT_TRUE(monitor.connect_serial(board.path()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.link().firmware_catalog_ready(); }, 5000));

        QTableWidgetItem* item = monitor.filled_table()->item(0, KivoMonitorWidget::COL_TYPE);
        // An item view takes mouse clicks on its viewport, and visualItemRect() is in viewport
        // coordinates.
        QTest::mouseClick(monitor.filled_table()->viewport(), Qt::LeftButton, {},
                          monitor.filled_table()->visualItemRect(item).center());
        ASSERT_EQ(monitor.selected_tag(), QStringLiteral("Setpoint"));
        script.texts.push_back(QStringLiteral("1020"));
        // What the row shows from here on: never the damaged echo.
        QStringList shown;
        // Collects each text the value cell takes on, so a 1420 shown briefly is caught even if a
        // later reading corrects it.
        QObject::connect(monitor.filled_table(), &QTableWidget::itemChanged,
                         [&](QTableWidgetItem* i) {
                             if (i->column() == KivoMonitorWidget::COL_VALUE)
                                 shown << i->text();
                         });
        int catalogs = 0;
        QObject::connect(&monitor.link(), &OnlineLink::catalogReceived, [&] { ++catalogs; });
        QTest::mouseClick(child_named<QPushButton>(&monitor, "monitorWrite"), Qt::LeftButton);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return board.count("KIVO|WRITE|Setpoint|1020") == 1; }, 5000));
        const int seen = catalogs;
        // Waits for two more catalogs because the first may have been under way before the write.
        // If `seen` is 3, the wait ends at 5.
        ASSERT_TRUE(QTest::qWaitFor([&] { return catalogs >= seen + 2; }, 10000));
        EXPECT_EQ(monitor.filled_table()->item(0, KivoMonitorWidget::COL_VALUE)->text(),
                  QStringLiteral("1020"));
        EXPECT_FALSE(shown.contains(QStringLiteral("1420")));
        // True when the text is not empty, as an empty C string starts with its terminating zero.
        if (*c.warning) {
            ASSERT_EQ(script.count(QStringLiteral("warning"), QStringLiteral("PLC ONLINE")), 1);
            // The count above excludes a repeated warning; this compares the whole text, including
            // the value sent and the one acknowledged.
            EXPECT_EQ(script.asked.back().text, QString::fromUtf8(c.warning));
        } else {
            EXPECT_EQ(script.count(QStringLiteral("warning")), 0);
        }
        monitor.disconnect_serial();
    }
}

} // namespace
} // namespace kivo::test

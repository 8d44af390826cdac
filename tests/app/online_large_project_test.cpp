// The studio ONLINE with the 200-tag benchmark project on a virtual Uno: every tag has its row
// with the board's value, and the rows follow the board (an input pin, an analog input).

#include "app/online/kivo_monitor_widget.h"
#include "bench/uno_bench_projects.h"
#include "core/online/online_link.h"
#include "tests/app/window_fixture.h"
#include "tests/support/virtual_board.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace kivo::test {
namespace {

// Uploads a 200-tag project to a virtual board, opens the same project in the studio window, goes
// online with a click and compares the monitor's table with the value map held by the link. It
// then changes two inputs on the board and waits for the table to follow. The order matters: the
// board must be running before its port can go into the project, and the upload must succeed
// before the window connects. The test is skipped when the simulator program was not built.
class OnlineLargeProjectTest : public WindowTest
{
};

TEST_F(OnlineLargeProjectTest, TwoHundredTagsShowTheBoardsValuesAndFollowIt)
{
    if (VirtualBoardProcess::program().isEmpty())
        GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
    use_only_the_build_trees_arduino_cli();
    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    Project project = bench::large_project();
    project.port = board.port();
    const ToolResult up = ArduinoCLI(QStringLiteral(KIVO_BINARY_DIR)).upload(project);
    ASSERT_EQ(up.code, 0) << up.text.toStdString();

    window->document().project() = project;
    window->document().set_path(QString());
    window->files().reload();
    window->show();
    ASSERT_EQ(window->current_port(), board.port());
    QTest::mouseClick(online_button_of(*window), Qt::LeftButton);
    KivoMonitorWidget* monitor = monitor_of(*window);
    ASSERT_TRUE(monitor->is_online());
    // The wait keeps the event loop running, so the link can take in replies meanwhile. The second
    // reply means the catalog has arrived and has been refreshed once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor->link().catalog_replies() >= 2; }, 60000));
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(script.asked.empty()) << script.asked.front().text.toStdString();

    const auto cell = [&](const QString& name) {
        for (int r = 0; r < monitor->filled_table()->rowCount(); ++r)
            if (monitor->filled_table()->item(r, KivoMonitorWidget::COL_TAG)->text() == name)
                return monitor->filled_table()->item(r, KivoMonitorWidget::COL_VALUE)->text();
        return QStringLiteral("<no row>");
    };
    ASSERT_EQ(monitor->filled_table()->rowCount(), 200);
    QStringList wrong;
    for (const Variable& v : project.variables)
        if (cell(v.name) != monitor->link().values().value(v.name, QStringLiteral("<none>")))
            wrong << v.name;
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(' ').toStdString();
    EXPECT_EQ(child_named<QLabel>(monitor, "monitorFirmware")->text(),
              QStringLiteral("✓ Proyecto y firmware sincronizados por catálogo de tags"));

    ASSERT_TRUE(board.command(QStringLiteral("pin 2 high")));
    ASSERT_TRUE(board.command(QStringLiteral("analog A5 777")));
    // The test drives just pin 2 and A5. AQ_6 has to reach 777 through the program running on the
    // board, so this also covers a computed value.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return cell(QStringLiteral("X_In1")) == QLatin1String("1") &&
                   cell(QStringLiteral("AI_6")) == QLatin1String("777") &&
                   cell(QStringLiteral("AQ_6")) == QLatin1String("777");
        },
        30000))
        << cell(QStringLiteral("X_In1")).toStdString() << " "
        << cell(QStringLiteral("AI_6")).toStdString();
    monitor->disconnect_serial();
}

} // namespace
} // namespace kivo::test

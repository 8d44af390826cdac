// The virtual board from the studio, by mouse and keys: started from the toolbar, its port
// selected, the demo project uploaded with F8, its buttons pressed and its slider moved in
// the "Placa virtual" panel while the lamp, the PWM bar and ONLINE follow; closing the window
// stops the boards it started.

#include "app/board/virtual_board_widget.h"

#include "app/hardware/hardware_widget.h"
#include "app/ladder/ladder_canvas.h"
#include "app/online/kivo_monitor_widget.h"
#include "app/online/online_watch_widget.h"
#include "core/ladder/ladder_power_flow.h"
#include "core/online/online_value_map.h"
#include "core/toolchain/virtual_boards.h"
#include "tests/app/window_fixture.h"
#include "tests/support/virtual_board.h"
#include <QDockWidget>
#include <QSettings>
#include <QTemporaryDir>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace kivo::test {
namespace {

constexpr int JOB_TIMEOUT_MS = 300000;

class VirtualBoardPanelTest : public WindowTest
{
protected:
    void SetUp() override
    {
        if (VirtualBoardProcess::program().isEmpty())
            GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
        WindowTest::SetUp();
        tools_.emplace(dir);
        ASSERT_TRUE(tools_->install_stand_in());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !console_lines().isEmpty(); }, 10000));
        wait_for_board_detection();
        window->document().project() = Project::demo();
        window->files().reload();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QObject::connect(monitor_of(*window), &KivoMonitorWidget::stateChanged, monitor_of(*window),
                         [this](const OnlineValueMap& m) { online_values_ = m.values; });
    }
    void TearDown() override
    {
        if (window) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !window->busy(); }, JOB_TIMEOUT_MS));
            window->document().set_modified(false);
            window->close();
        }
        window.reset();
        tools_.reset();
    }

    VirtualBoardWidget& panel() { return *board_panel_of(*window).widget(); }

    // Starts a board with the PLC toolbar's button and checks where its port went.
    StartedVirtualBoard start_from_toolbar()
    {
        QToolBar* bar = window->findChild<QToolBar*>(QStringLiteral("tbPLC"));
        QWidget* button = nullptr;
        for (QAction* a : bar->actions())
            if (a->text() == QLatin1String("Placa virtual"))
                button = bar->widgetForAction(a);
        EXPECT_NE(button, nullptr);
        if (!button)
            return {};
        QTest::mouseClick(button, Qt::LeftButton);
        const auto started = board_panel_of(*window).launcher().started();
        EXPECT_EQ(started.size(), 1u) << console_lines().join('\n').toStdString();
        if (started.empty())
            return {};
        const StartedVirtualBoard b = started.front();
        EXPECT_EQ(b.fqbn, QStringLiteral("arduino:avr:uno"));
        // Selected in the device strip, under a readable name, and in the hardware panel.
        EXPECT_EQ(window->current_port(), b.port);
        EXPECT_TRUE(strip_port_of(*window)->currentText().contains(b.name))
            << strip_port_of(*window)->currentText().toStdString();
        EXPECT_EQ(child_named<QComboBox>(hardware_page_of(*window), "hwPort")->currentData().toString(), b.port);
        // The panel is docked beside the Ladder, which stays in view.
        EXPECT_TRUE(panel().isVisible());
        EXPECT_EQ(window->dockWidgetArea(dock_of(*window, "dockPlacaVirtual")), Qt::RightDockWidgetArea);
        EXPECT_TRUE(ladder_of(*window).isVisible());
        EXPECT_EQ(panel().shown_board(), b.name);
        return b;
    }

    void upload()
    {
        script.answers = {true, true}; // tags without a pin: go on
        QTest::keyClick(window.get(), Qt::Key_F8);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->busy(); }, JOB_TIMEOUT_MS));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return panel().last_report().running && panel().last_report().starts > 0; },
            20000))
            << console_lines().join('\n').toStdString();
    }

    const VirtualBoardWidget::PinRow& row(const QString& tag)
    {
        const VirtualBoardWidget::PinRow* r = panel().row_for(tag);
        EXPECT_NE(r, nullptr) << tag.toStdString();
        static VirtualBoardWidget::PinRow none;
        return r ? *r : none;
    }

    // The pin as the board itself reports it, not as the panel shows it.
    static int board_level(const StartedVirtualBoard& b, int pin)
    {
        const auto reply = send_virtual_board_command(b.control, QStringLiteral("pins"));
        const auto report = parse_virtual_board_report(reply.value_or(QString()), QString());
        const VirtualBoardPin* p = report ? report->pin(pin) : nullptr;
        return p ? p->level : -1;
    }

    bool coil_powered(int rung)
    {
        const LadderRung& r = window->document().project().ladder.at(rung);
        const auto states =
            LadderPowerFlow(window->document().project(), ladder_of(*window).online_values)
                ._states_for_rung(rung, r);
        for (size_t i = 0; i < r.elements.size(); ++i)
            if (r.elements[i].kind == QLatin1String("COIL"))
                return states[i].power_in;
        return false;
    }

    void go_online()
    {
        QTest::keyClick(window.get(), Qt::Key_F5);
        ASSERT_TRUE(monitor_of(*window)->is_online());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !online_values_.isEmpty(); }, 20000));
    }

    QMap<QString, QString> online_values_;

private:
    std::optional<ToolFolder> tools_;
};

TEST_F(VirtualBoardPanelTest, ButtonsInThePanelDriveTheDemoAndTheLampFollows)
{
    const StartedVirtualBoard board = start_from_toolbar();
    ASSERT_FALSE(board.name.isEmpty());
    upload();
    go_online();

    // X_Start and X_Stop are pull-up inputs of inverted polarity: pressed pulls the pin low.
    const auto& start = row(QStringLiteral("X_Start"));
    const auto& stop = row(QStringLiteral("X_Stop"));
    const auto& lamp = row(QStringLiteral("Y_LED"));
    ASSERT_NE(start.press, nullptr);
    ASSERT_NE(stop.press, nullptr);
    EXPECT_FALSE(lamp.lit);
    EXPECT_EQ(board_level(board, 13), 0);

    QTest::mousePress(start.press, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lamp.lit; }, 20000));
    EXPECT_EQ(board_level(board, 2), 0);
    EXPECT_EQ(board_level(board, 13), 1);
    EXPECT_TRUE(start.lit); // the tag reads TRUE while the pin is low
    EXPECT_TRUE(QTest::qWaitFor([&] { return coil_powered(0); }, 20000));
    QTest::mouseRelease(start.press, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return board_level(board, 2) == 1; }, 20000));
    EXPECT_TRUE(lamp.lit); // sealed in

    QTest::mousePress(stop.press, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !lamp.lit; }, 20000));
    EXPECT_EQ(board_level(board, 13), 0);
    QTest::mouseRelease(stop.press, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !coil_powered(0); }, 20000));

    // The toggle holds the input pressed without the mouse.
    QTest::mouseClick(start.toggle, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return lamp.lit; }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return coil_powered(0); }, 20000));
    // The manual's pictures of this moment, when asked for (scripts/capture_screenshots.sh).
    if (const QString shots = qEnvironmentVariable("KIVO_SCREENSHOT_DIR"); !shots.isEmpty()) {
        window->resize(1280, 800);
        dock_of(*window, "dockPlacaVirtual")->hide(); // shown again at this size, as a maximised window does
        board_panel_of(*window).show_board(board.name);
        QTest::qWait(100);
        pages_of(*window)->setCurrentIndex(TAB_LADDER);
        EXPECT_TRUE(window->grab().save(shots + QStringLiteral("/placa_virtual.png")));
        EXPECT_TRUE(window->grab().save(shots + QStringLiteral("/placa_virtual_online.png")));
    }
    QTest::mouseClick(start.toggle, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return board_level(board, 2) == 1; }, 20000));

    // Closing the studio stops the board and leaves no runtime folder.
    QTest::keyClick(window.get(), Qt::Key_F5);
    window->document().set_modified(false);
    ASSERT_TRUE(window->close());
    EXPECT_TRUE(board_panel_of(*window).launcher().started().empty());
    EXPECT_FALSE(QFileInfo::exists(board.folder));
    EXPECT_FALSE(process_alive(board.pid));
}

TEST_F(VirtualBoardPanelTest, SliderScalesTheAnalogTagAndPwmShowsItsDuty)
{
    Variable level;
    level.name = QStringLiteral("AI_Level");
    level.data_type = QStringLiteral("REAL");
    level.area = QStringLiteral("AI");
    level.pin = QStringLiteral("A0");
    level.initial = QStringLiteral("0");
    level.analog_auto_scale = true;
    level.analog_eng_min = 0.0;
    level.analog_eng_max = 50.0;
    Variable speed;
    speed.name = QStringLiteral("AQ_Speed");
    speed.data_type = QStringLiteral("INT");
    speed.area = QStringLiteral("AQ");
    speed.pin = QStringLiteral("9");
    speed.initial = QStringLiteral("128");
    window->document().project().variables.push_back(level);
    window->document().project().variables.push_back(speed);
    window->document().project_changed();

    const StartedVirtualBoard board = start_from_toolbar();
    ASSERT_FALSE(board.name.isEmpty());
    upload();
    const auto& slider_row = row(QStringLiteral("AI_Level"));
    const auto& pwm_row = row(QStringLiteral("AQ_Speed"));
    ASSERT_NE(slider_row.slider, nullptr);
    ASSERT_NE(pwm_row.duty, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pwm_row.duty->value() == 128; }, 20000))
        << pwm_row.duty->value();
    const VirtualBoardPin* pin9 = panel().last_report().pin(9);
    ASSERT_NE(pin9, nullptr);
    EXPECT_EQ(pin9->duty, 128);

    go_online();
    auto online = [&] { return online_values_.value(QStringLiteral("AI_Level")).toDouble(); };
    slider_row.slider->setFocus();
    QTest::keyClick(slider_row.slider, Qt::Key_End);
    EXPECT_TRUE(QTest::qWaitFor([&] { return qAbs(online() - 50.0) < 0.1; }, 20000)) << online();
    // Half way: 512 counts are 25.02 on a 0..50 scale.
    for (int i = 0; i < 511; ++i)
        QTest::keyClick(slider_row.slider, Qt::Key_Left);
    ASSERT_EQ(slider_row.slider->value(), 512);
    EXPECT_TRUE(QTest::qWaitFor([&] { return qAbs(online() - 25.02) < 0.05; }, 20000)) << online();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return slider_row.value->text() == QStringLiteral("512 → 25.02"); }, 20000))
        << slider_row.value->text().toStdString();
    QTest::keyClick(window.get(), Qt::Key_F5);

    // "Detener" stops the board the panel shows, and only that one.
    QTest::mouseClick(child_named<QPushButton>(&panel(), "boardStart"), Qt::LeftButton);
    ASSERT_EQ(board_panel_of(*window).launcher().started().size(), 2u);
    const StartedVirtualBoard second = board_panel_of(*window).launcher().started().back();
    EXPECT_NE(second.name, board.name);
    EXPECT_EQ(window->current_port(), second.port);
    child_named<QComboBox>(&panel(), "boardSelect")->setCurrentIndex(child_named<QComboBox>(&panel(), "boardSelect")->findData(board.name));
    ASSERT_EQ(panel().shown_board(), board.name);
    QTest::mouseClick(child_named<QPushButton>(&panel(), "boardStop"), Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(board.folder));
    EXPECT_FALSE(process_alive(board.pid));
    ASSERT_EQ(board_panel_of(*window).launcher().started().size(), 1u);
    EXPECT_EQ(board_panel_of(*window).launcher().started().front().name, second.name);
    EXPECT_EQ(panel().shown_board(), second.name);
    EXPECT_TRUE(process_alive(second.pid));
}

// A board started by hand ("kivo-vboard --name NAME") is offered by name; going ONLINE to it
// docks its panel beside the Ladder, where a press powers the rung in view.
TEST_F(VirtualBoardPanelTest, AHandStartedBoardIsOfferedAndPressedBesideTheRung)
{
    VirtualBoardProcess board(QStringLiteral("banco-%1").arg(QCoreApplication::applicationPid()));
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    refresh_and_wait();
    EXPECT_GE(child_named<QComboBox>(&panel(), "boardSelect")->findData(board.name()), 0);
    const int listed = strip_port_of(*window)->findData(board.port());
    ASSERT_GE(listed, 0);
    strip_port_of(*window)->setCurrentIndex(listed);
    upload();
    pages_of(*window)->setCurrentIndex(TAB_LADDER);
    go_online();

    EXPECT_TRUE(panel().isVisible());
    EXPECT_EQ(panel().shown_board(), board.name());
    EXPECT_EQ(pages_of(*window)->currentIndex(), TAB_LADDER);
    EXPECT_TRUE(ladder_of(*window).isVisible());
    // Not started here: the panel does not stop it.
    EXPECT_FALSE(child_named<QPushButton>(&panel(), "boardStop")->isEnabled());

    const auto& start = row(QStringLiteral("X_Start"));
    ASSERT_NE(start.press, nullptr);
    QTest::mousePress(start.press, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return coil_powered(0); }, 20000));
    EXPECT_TRUE(ladder_of(*window).isVisible() && panel().isVisible());
    // "Ver → Tabla ONLINE" adds the live values beside them.
    dock_of(*window, "dockTablaOnline")->toggleViewAction()->trigger();
    ASSERT_TRUE(dock_of(*window, "dockTablaOnline")->isVisible());
    QTableWidget* watch = child_named<QTableWidget>(online_watch_of(*window), "watchTable");
    const auto value_of = [&](const QString& name) {
        for (int r = 0; r < watch->rowCount(); ++r)
            if (watch->item(r, OnlineWatchWidget::COL_TAG)->text() == name)
                return watch->item(r, OnlineWatchWidget::COL_VALUE)->text();
        return QStringLiteral("<no row>");
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return value_of(QStringLiteral("Y_LED")) == "1"; }, 20000))
        << value_of(QStringLiteral("Y_LED")).toStdString();
    EXPECT_EQ(child_named<QLabel>(online_watch_of(*window), "watchState")->text(), QStringLiteral("ONLINE"));
    QTest::mouseRelease(start.press, Qt::LeftButton);
    QTest::keyClick(window.get(), Qt::Key_F5);

    // Once it stops, its port leaves the lists with a line in the console.
    const QString port = board.port();
    board.stop();
    refresh_and_wait();
    EXPECT_LT(strip_port_of(*window)->findData(port), 0);
    EXPECT_TRUE(console_lines().contains(
        QStringLiteral("[INFO] Puerto %1 desconectado: se quitó de la lista.").arg(port)));
    EXPECT_LT(child_named<QComboBox>(&panel(), "boardSelect")->findData(board.name()), 0);
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

// Where the user put the docks is where they are next time.
TEST_F(WindowTest, DockPositionsAreRememberedAcrossSessions)
{
    QTemporaryDir settings;
    ASSERT_TRUE(settings.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    window->remember_layout = true;
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->addDockWidget(Qt::LeftDockWidgetArea, dock_of(*window, "dockTablaOnline"));
    dock_of(*window, "dockTablaOnline")->show();
    window->document().set_modified(false);
    ASSERT_TRUE(window->close());

    MainWindow next(QStringLiteral(KIVO_SOURCE_DIR));
    next.prompts = script.make();
    next.restore_layout();
    next.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&next));
    EXPECT_EQ(next.dockWidgetArea(dock_of(next, "dockTablaOnline")), Qt::LeftDockWidgetArea);
    EXPECT_TRUE(dock_of(next, "dockTablaOnline")->isVisible());
    EXPECT_EQ(dock_of(next, "dockTablaOnline")->widget(), online_watch_of(next));
    // Without a running board its panel waits hidden.
    EXPECT_FALSE(dock_of(next, "dockPlacaVirtual")->isVisible());
}

// The "Ver" toggles of the board and the ONLINE table open their docks on their content, made when first
// shown, for the project open at that moment.
TEST_F(WindowTest, DocksOpenedFromTheViewMenuShowTheirContent)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->files().load_relay_demo();
    const QString tag = window->document().project().variables.front().name;

    QDockWidget* watch_dock = dock_of(*window, "dockTablaOnline");
    watch_dock->toggleViewAction()->trigger();
    ASSERT_TRUE(watch_dock->isVisible());
    OnlineWatchWidget* watch = online_watch_of(*window);
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(watch_dock->widget(), watch);
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch->isVisible(); }, 2000));
    QStringList rows;
    for (int r = 0; r < child_named<QTableWidget>(watch, "watchTable")->rowCount(); ++r)
        rows << child_named<QTableWidget>(watch, "watchTable")->item(r, OnlineWatchWidget::COL_TAG)->text();
    EXPECT_TRUE(rows.contains(tag)) << rows.join(QLatin1Char(',')).toStdString();

    QDockWidget* board_dock = dock_of(*window, "dockPlacaVirtual");
    board_dock->toggleViewAction()->trigger();
    ASSERT_TRUE(board_dock->isVisible());
    EXPECT_EQ(board_dock->widget(), board_panel_of(*window).widget());
    EXPECT_TRUE(QTest::qWaitFor([&] { return board_panel_of(*window).widget()->isVisible(); },
                                2000));
    // Hidden and shown again: the same content, not a second one.
    watch_dock->toggleViewAction()->trigger();
    ASSERT_FALSE(watch_dock->isVisible());
    watch_dock->toggleViewAction()->trigger();
    EXPECT_EQ(watch_dock->widget(), watch);
    EXPECT_EQ(window->findChildren<OnlineWatchWidget*>().size(), 1);
}

// The studio watches the serial ports: a board that comes is listed (and chosen when the
// project names no port that is there), one that goes leaves the lists, without "↻ Hardware".
TEST_F(VirtualBoardPanelTest, PortsThatComeAndGoReachTheListsOnTheirOwn)
{
    window->document().project().port.clear();
    window->files().reload();
    window->watch_ports(100);
    VirtualBoardProcess board(QStringLiteral("llega-%1").arg(QCoreApplication::applicationPid()));
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    const QString port = board.port();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->current_port() == port; }, 10000))
        << window->current_port().toStdString();
    EXPECT_EQ(hardware_page_of(*window)->port_value(), port);
    EXPECT_GE(child_named<QComboBox>(&panel(), "boardSelect")->findData(board.name()), 0);
    EXPECT_FALSE(window->document().is_modified()); // chosen for the user, not by the user
    wait_for_board_detection();

    board.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return strip_port_of(*window)->findData(port) < 0; }, 10000));
    EXPECT_TRUE(window->current_port().isEmpty());
    EXPECT_TRUE(console_lines().contains(
        QStringLiteral("[INFO] Puerto %1 desconectado: se quitó de la lista.").arg(port)));
    wait_for_board_detection();
}

} // namespace
} // namespace kivo::test

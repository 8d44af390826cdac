// The whole loop in the studio, by mouse and keys: a start/stop network with a timer drawn in
// an empty project, F8 to a virtual Uno through the arduino-cli stand-in, F5 ONLINE, the start
// button pressed on the board, the Ladder editor following the scan, an output forced, and the
// project read back from the board into a fresh window.

#include "app/ladder/instruction_palette.h"
#include "app/ladder/ladder_canvas.h"
#include "app/online/kivo_monitor_widget.h"
#include "core/ladder/ladder_power_flow.h"
#include "core/model/json.h"
#include "tests/app/window_fixture.h"
#include "tests/support/virtual_board.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <memory>

namespace kivo::test {
namespace {

constexpr int JOB_TIMEOUT_MS = 300000;
constexpr int LED_PIN = 13;
const QRgb LIVE = qRgb(0x00, 0xa6, 0x51); // a powered conductor

class OnlineEndToEndTest : public WindowTest
{
protected:
    void SetUp() override
    {
        if (VirtualBoardProcess::program().isEmpty())
            GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
        WindowTest::SetUp();
        tools_.emplace(dir);
        ASSERT_TRUE(tools_->install_stand_in());
        ASSERT_TRUE(board.start()) << board.error().toStdString();
        // The start-up hardware refresh comes first.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !console_lines().isEmpty(); }, 10000));
        wait_for_board_detection();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override
    {
        if (window) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !window->busy(); }, JOB_TIMEOUT_MS));
        }
        second.reset();
        window.reset();
        tools_.reset();
    }

    LadderCanvas& canvas() { return ladder_of(*window); }

    void palette(const QString& label)
    {
        QTreeWidget* tree = child_named<QTreeWidget>(&palette_of(*window), "paletteTree");
        const auto found = tree->findItems(label, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(found.size(), 1) << label.toStdString();
        tree->scrollToItem(found.front());
        const QPoint at = tree->visualItemRect(found.front()).center();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    }
    void type(const QString& text)
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return canvas().inline_editor() != nullptr; }, 5000));
        QLineEdit* editor = canvas().inline_editor();
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
    }
    void insert(const QString& label, const QString& symbol)
    {
        palette(label);
        type(symbol);
    }
    void toolbar_button(const QString& object, const QString& text)
    {
        for (QAction* a : window->findChild<QToolBar*>(object)->actions())
            if (a->text() == text) {
                QTest::mouseClick(window->findChild<QToolBar*>(object)->widgetForAction(a),
                                  Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no button " << text.toStdString();
    }
    // Picks the board from the ports the device strip lists.
    static void choose_port(MainWindow& w, const QString& port)
    {
        auto find = [&] {
            for (int i = 0; i < strip_port_of(w)->count(); ++i)
                if (strip_port_of(w)->itemText(i).startsWith(port))
                    return i;
            return -1;
        };
        if (find() < 0) {
            w.refresh_hardware();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !w.board_detection_running(); }, 30000));
        }
        ASSERT_GE(find(), 0) << port.toStdString();
        strip_port_of(w)->setCurrentIndex(find());
        ASSERT_EQ(w.current_port(), port);
    }

    Variable& tag(const QString& name)
    {
        for (Variable& v : window->document().project().variables)
            if (v.name == name)
                return v;
        ADD_FAILURE() << "no tag " << name.toStdString();
        static Variable none;
        return none;
    }

    // The coil's power as the editor works it out from the values it was handed.
    bool coil_powered(int rung)
    {
        const LadderRung& r = window->document().project().ladder.at(rung);
        const auto states = LadderPowerFlow(window->document().project(), canvas().online_values)
                                ._states_for_rung(rung, r);
        for (size_t i = 0; i < r.elements.size(); ++i)
            if (r.elements[i].kind == QLatin1String("COIL"))
                return states[i].power_in;
        return false;
    }
    QString live(const QString& name) const { return ladder_of(*window).online_values.value(name); }
    bool wait_pin(int level)
    {
        return QTest::qWaitFor([&] { return board.pin_level(LED_PIN) == level; }, 20000);
    }

    VirtualBoardProcess board;
    std::unique_ptr<MainWindow> second;
    ScriptedPrompts second_script;

private:
    std::optional<ToolFolder> tools_;
};

TEST_F(OnlineEndToEndTest, DrawUploadWatchForceAndRecover)
{
    KivoMonitorWidget* monitor = monitor_of(*window);

    // Network 1: start, stop (NC), the lamp; the lamp sealed in parallel with start.
    insert(QStringLiteral("Contacto NO"), QStringLiteral("X_Start"));
    insert(QStringLiteral("Contacto NC"), QStringLiteral("X_Stop"));
    insert(QStringLiteral("Bobina"), QStringLiteral("Y_LED"));
    QTest::mouseClick(&canvas(), Qt::LeftButton, {}, canvas()._rect(0, 0).center());
    toolbar_button(QStringLiteral("tbLadder"), QStringLiteral("Rama"));
    type(QStringLiteral("Y_LED"));
    // Network 2: the lamp runs a one-second timer whose output sets a flag.
    QTest::mouseClick(button_of(*window, "addRungButton"), Qt::LeftButton);
    type(QStringLiteral("Temporizador"));
    insert(QStringLiteral("Contacto NO"), QStringLiteral("Y_LED"));
    insert(QStringLiteral("TON — retardo conexión"), QStringLiteral("T_Run"));
    insert(QStringLiteral("Bobina"), QStringLiteral("M_Done"));
    ASSERT_EQ(window->document().project().ladder.size(), 2u);
    ASSERT_EQ(window->document().project().ladder[1].elements.at(1).parameter,
              QStringLiteral("1000"));

    // The buttons and the lamp on their pins (the tags came from the logic).
    for (const char* name : {"X_Start", "X_Stop"}) {
        Variable& v = tag(QString::fromLatin1(name));
        v.area = QStringLiteral("I");
        v.io_mode = QStringLiteral("INPUT_PULLUP");
        v.inverted = true; // pressed pulls the pin low
    }
    tag(QStringLiteral("X_Start")).pin = QStringLiteral("2");
    tag(QStringLiteral("X_Stop")).pin = QStringLiteral("3");
    tag(QStringLiteral("Y_LED")).area = QStringLiteral("Q");
    tag(QStringLiteral("Y_LED")).pin = QString::number(LED_PIN);
    tag(QStringLiteral("Y_LED")).io_mode = QStringLiteral("OUTPUT");
    window->document().project_changed();

    // F8 to the virtual Uno.
    choose_port(*window, board.port());
    script.answers.push_back(true); // M_Done is a memory flag, no pin: go on
    QTest::keyClick(window.get(), Qt::Key_F8);
    EXPECT_EQ(script.count(QStringLiteral("question"), QStringLiteral("Revisar salidas físicas")),
              1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->busy(); }, JOB_TIMEOUT_MS));
    ASSERT_TRUE(board.command(QStringLiteral("info"))->contains(QStringLiteral(".elf")))
        << console_lines().join(QLatin1Char('\n')).toStdString();
    const Project uploaded = window->document().project();

    // F5: ONLINE, catalog in step.
    QTest::keyClick(window.get(), Qt::Key_F5);
    ASSERT_TRUE(monitor->is_online());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return child_named<QLabel>(monitor, "monitorFirmware")->text() ==
                   QStringLiteral("✓ Proyecto y firmware sincronizados por catálogo de tags");
        },
        20000))
        << child_named<QLabel>(monitor, "monitorFirmware")->text().toStdString();
    EXPECT_TRUE(canvas().online);
    EXPECT_FALSE(coil_powered(0));
    EXPECT_EQ(board.pin_level(LED_PIN), 0);

    // Press start on the board: the lamp's network powers, then the timer's Q rises.
    QStringList timer_seen; // "Y_LED/Q" of every hand-over while the timer runs
    QObject::connect(monitor, &KivoMonitorWidget::stateChanged, monitor,
                     [&](const OnlineValueMap& m) {
                         timer_seen << m.values.value(QStringLiteral("Y_LED")) + QLatin1Char('/') +
                                           m.values.value(QStringLiteral("@T_Run.Q"));
                     });
    ASSERT_EQ(board.command(QStringLiteral("pin 2 low")), QStringLiteral("ok"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return coil_powered(0); }, 20000));
    EXPECT_TRUE(wait_pin(1));
    ASSERT_EQ(board.command(QStringLiteral("pin 2 released")), QStringLiteral("ok"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return live(QStringLiteral("@T_Run.Q")) == "1"; }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return coil_powered(1); }, 20000));
    // Sealed in without the button; Q was low while the timer ran.
    EXPECT_EQ(live(QStringLiteral("X_Start")), QStringLiteral("0"));
    EXPECT_TRUE(coil_powered(0));
    EXPECT_TRUE(timer_seen.contains(QStringLiteral("1/0"))) << timer_seen.join(' ').toStdString();
    // and the editor draws it: the conductor from the left rail to the first contact is live
    pages_of(*window)->setCurrentIndex(TAB_LADDER);
    QImage image(canvas().size(), QImage::Format_RGB32);
    canvas().render(&image);
    const QRect first = canvas()._rect(0, 0);
    int lit = 0;
    for (int x = 50; x < first.left(); ++x)
        lit += image.pixel(x, canvas()._line_y(0)) == LIVE;
    EXPECT_GT(lit, 0);

    // Stop drops the lamp; FORCE 1 from the table drives the pin against the logic.
    ASSERT_EQ(board.command(QStringLiteral("pin 3 low")), QStringLiteral("ok"));
    ASSERT_TRUE(wait_pin(0));
    ASSERT_EQ(board.command(QStringLiteral("pin 3 released")), QStringLiteral("ok"));
    pages_of(*window)->setCurrentIndex(TAB_ONLINE);
    int row = -1;
    for (int r = 0; r < monitor->filled_table()->rowCount(); ++r)
        if (monitor->filled_table()->item(r, 0)->text() == QLatin1String("Y_LED"))
            row = r;
    ASSERT_GE(row, 0);
    QTest::mouseClick(
        monitor->filled_table()->viewport(), Qt::LeftButton, {},
        monitor->filled_table()->visualItemRect(monitor->filled_table()->item(row, 1)).center());
    script.answers.push_back(true); // "FORCE de salida"
    QTest::mouseClick(child_named<QPushButton>(monitor, "monitorForce1"), Qt::LeftButton);
    EXPECT_EQ(script.count(QStringLiteral("question"), QStringLiteral("FORCE de salida")), 1);
    EXPECT_TRUE(wait_pin(1));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return canvas().force_states.value(QStringLiteral("Y_LED")); }, 20000));
    QTest::mouseClick(child_named<QPushButton>(monitor, "monitorUnforce"), Qt::LeftButton);
    EXPECT_TRUE(wait_pin(0));

    // OFFLINE, then recover the project from the board into a fresh window.
    QTest::keyClick(window.get(), Qt::Key_F5);
    ASSERT_FALSE(monitor->is_online());
    EXPECT_FALSE(canvas().online);
    second = std::make_unique<MainWindow>(QStringLiteral(KIVO_SOURCE_DIR));
    second->prompts = second_script.make();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !output_of(*second)->toPlainText().isEmpty(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second->board_detection_running(); }, 30000));
    second->show();
    second->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(second.get()));
    choose_port(*second, board.port());
    // The confirmation; then, as choosing the port changed the fresh project, replacing it.
    second_script.answers = {true, true};
    QTest::keyClick(second.get(), Qt::Key_U, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return output_of(*second)->toPlainText().contains(
                QStringLiteral("[PLC UPLOAD] Proyecto recuperado desde Arduino: "));
        },
        60000))
        << output_of(*second)->toPlainText().toStdString()
        << (second_script.asked.empty() ? std::string()
                                        : (second_script.asked.back().title + QLatin1Char(':') +
                                           second_script.asked.back().text)
                                              .toStdString());
    // Equal in content; the image stores the keys of branch records sorted, so their order
    // is not compared.
    EXPECT_EQ(write_json_compact(second->document().project().to_dict(), true),
              write_json_compact(uploaded.to_dict(), true));
    EXPECT_EQ(second->document().project().ladder.size(), 2u);
    EXPECT_TRUE(second->document().path().isEmpty());
    EXPECT_TRUE(second->document().is_modified());
    EXPECT_FALSE(monitor_of(*second)->is_online());
}

} // namespace
} // namespace kivo::test

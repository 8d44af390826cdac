// The online tab against a virtual Uno running the demo project, compiled and uploaded with the
// arduino-cli stand-in: going ONLINE from the device strip, the catalog check, forcing from the
// tag table with the output confirmation, an outdated firmware refused by name, and the project
// read back from the board into the window.

#include "app/ladder/ladder_canvas.h"
#include "app/online/kivo_monitor_widget.h"
#include "core/codegen/arduino_code_generator.h"
#include "core/model/json.h"
#include "core/online/online_link.h"
#include "tests/app/child_named.h"
#include "tests/app/window_fixture.h"
#include "tests/support/virtual_board.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <csignal>
#include <memory>

namespace kivo::test {
namespace {

// Drives the online panel of the studio window through real clicks and keys, and checks what it
// shows, sends and asks. The tests of the first fixture share one virtual board that holds the
// demo project, so a test that uploads something else has to put the demo back. The usual path is
// open(), go_online(), a wait for the firmware catalog, then the action under test. Replies to
// dialogs are queued in `script` before the click that raises them, and `script.asked` is read
// afterwards. The second group, OnlineSettingsTest, uses no board: it covers settings, refused
// connections and the table's look.
constexpr int LED_PIN = 13;
const QString SYNCED = QStringLiteral("✓ Proyecto y firmware sincronizados por catálogo de tags");

// Tests `done` about every 20 ms, and qWait() processes events in between, so serial data and
// timers go on working. `done` runs once more for the return value, even after it has ended the
// loop. It should therefore have no side effects and should stay true once it is true.
bool wait_for(const std::function<bool()>& done, int timeout_ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeout_ms)
        QTest::qWait(20);
    return done();
}

// The board and the upload's outcome are static and live for the whole suite, while the window and
// `monitor` belong to a single test. What a test leaves on the board, such as a force or another
// program, is there for the next one.
class OnlineMonitorTest : public WindowTest
{
protected:
    // Runs once, before the suite's first test. A failure is stored in setup_error_ instead of
    // being asserted here, and SetUp() then fails each test with that text.
    static void SetUpTestSuite()
    {
        if (VirtualBoardProcess::program().isEmpty())
            return;
        // Only the stand-in of the build tree compiles and uploads here.
        use_only_the_build_trees_arduino_cli();
        board_ = std::make_unique<VirtualBoardProcess>();
        if (!board_->start()) {
            setup_error_ = board_->error();
            return;
        }
        // The board has to be started by now, because upload() asks it for its port.
        setup_error_ = upload(Project::demo());
    }
    // Ends the board after the suite's last test instead of leaving it to static destruction at
    // exit. When the suite was skipped the pointer is null and reset() does nothing.
    static void TearDownTestSuite() { board_.reset(); }

    // Compiles and uploads a project to the board; empty on success, else the tool's text.
    static QString upload(Project p)
    {
        // `p` is a copy, so the caller's project does not get the port. A test that later compares
        // against the uploaded project has to set the port itself.
        p.port = board_->port();
        const ToolResult r = ArduinoCLI(QStringLiteral(KIVO_BINARY_DIR)).upload(p);
        return r.code == 0 ? QString() : QStringLiteral("upload failed: ") + r.text;
    }

    // The order of the checks matters. Without the simulator program board_ is null, so the skip
    // must come before running() is called on it. The window is built after the checks, and
    // `monitor` can be looked up only once it exists.
    void SetUp() override
    {
        if (VirtualBoardProcess::program().isEmpty())
            GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
        ASSERT_TRUE(setup_error_.isEmpty()) << setup_error_.toStdString();
        ASSERT_TRUE(board_->running());
        WindowTest::SetUp();
        monitor = monitor_of(*window);
        ASSERT_NE(monitor, nullptr);
        window->show();
    }

    // Opens the project with the board's port, which the device strip then offers.
    void open(Project p)
    {
        // go_online() clicks without choosing a port, so the check at the end of this method makes
        // sure the strip already offers the board's one.
        p.port = board_->port();
        window->document().project() = std::move(p);
        window->document().set_path(QString());
        window->files().reload();
        ASSERT_EQ(window->current_port(), board_->port());
    }

    // The link must be open as soon as the click returns, hence no wait here. Online does not mean
    // that the catalog is in: tests that write or force wait for that separately. Whatever boxes
    // appeared are gathered into the failure message, since a refused connection explains itself
    // there.
    void go_online()
    {
        QTest::mouseClick(online_button_of(*window), Qt::LeftButton);
        std::string asked;
        for (const Asked& a : script.asked)
            asked += (a.kind + QLatin1Char(' ') + a.title + QLatin1Char(' ') + a.text +
                      QLatin1Char('\n'))
                         .toStdString();
        ASSERT_TRUE(monitor->is_online()) << asked;
    }

    // Returns the first row with that tag, or -1. The table is searched anew on each call, so no
    // row number is kept across a refresh that might move rows.
    int row_of(const QString& name) const
    {
        for (int r = 0; r < monitor->filled_table()->rowCount(); ++r)
            if (monitor->filled_table()->item(r, KivoMonitorWidget::COL_TAG)->text() == name)
                return r;
        return -1;
    }
    // A missing row gives "<no row>" and not an empty string. Otherwise a check that the FORCE
    // cell is empty would also pass for a tag that has vanished from the table.
    QString cell(const QString& name, int column) const
    {
        const int r = row_of(name);
        return r < 0 ? QStringLiteral("<no row>")
                     : monitor->filled_table()->item(r, column)->text();
    }
    // Selects a tag as a user would, by clicking the middle of its type cell. visualItemRect()
    // gives viewport coordinates, so the click goes to the viewport and not to the table itself.
    // The force and write buttons act on this selection, which is why it is confirmed before
    // returning.
    void click_row(const QString& name)
    {
        const int r = row_of(name);
        ASSERT_GE(r, 0) << name.toStdString();
        QTableWidgetItem* item = monitor->filled_table()->item(r, KivoMonitorWidget::COL_TYPE);
        QTest::mouseClick(monitor->filled_table()->viewport(), Qt::LeftButton, {},
                          monitor->filled_table()->visualItemRect(item).center());
        ASSERT_EQ(monitor->selected_tag(), name);
    }
    // Compares whole lines, so `line` must include the direction mark, "> " for sent and "< " for
    // received. Tests that know just part of a line use filter() instead.
    bool console_has(const QString& line) const { return console_lines().contains(line); }
    // Asks the simulated board for the level of LED_PIN, not the table. It shows that a force
    // really reached the output.
    bool wait_pin(int level) const
    {
        return wait_for([&] { return board_->pin_level(LED_PIN) == level; });
    }

    static std::unique_ptr<VirtualBoardProcess> board_;
    // Empty means that the board runs and the demo project was uploaded.
    static QString setup_error_;
    KivoMonitorWidget* monitor = nullptr;
};

std::unique_ptr<VirtualBoardProcess> OnlineMonitorTest::board_;
QString OnlineMonitorTest::setup_error_;

// One long session whose steps build on each other: connect, refuse an early command, read the
// catalog, force three tags, lift the forces, disconnect. The counters are connected before going
// online so that the first reply is counted too.
TEST_F(OnlineMonitorTest, OnlineReadsTheCatalogAndForcesFromTheTable)
{
    open(Project::demo());
    int handovers = 0, catalogs_with_entries = 0, eng_lines = 0;
    // Only maps marked online are counted, so a hand-over that reports the end of the link does
    // not upset the comparison with the number of replies.
    QObject::connect(monitor, &KivoMonitorWidget::stateChanged, monitor,
                     [&](const OnlineValueMap& m) { handovers += m.online ? 1 : 0; });
    // Counts a reply at its ENDENG line, and only if ENG lines came before it. Three ENG lines and
    // an ENDENG add one; another ENDENG straight after adds nothing, because eng_lines is back at
    // 0. value(1) yields an empty string for a line with fewer than two fields.
    QObject::connect(&monitor->link(), &OnlineLink::lineReceived, monitor,
                     [&](const QStringList& f) {
                         if (f.value(1) == QLatin1String("ENG"))
                             ++eng_lines;
                         if (f.value(1) == QLatin1String("ENDENG") && eng_lines > 0) {
                             ++catalogs_with_entries;
                             eng_lines = 0;
                         }
                     });

    // After every complete reply the Ladder editor holds the board's values.
    int canvas_behind = 0, canvas_checks = 0;
    QObject::connect(&monitor->link(), &OnlineLink::catalogReceived, monitor, [&] {
        ++canvas_checks;
        // The comparison is made inside the signal, so the editor must be up to date by the time
        // this slot runs. An update that came a moment later would count as behind.
        if (ladder_of(*window).online_values != monitor->link().values() ||
            ladder_of(*window).force_states != monitor->link().forces() || !ladder_of(*window).online)
            ++canvas_behind;
    });

    go_online();
    EXPECT_TRUE(ladder_of(*window).online);
    // Read straight after the click, before a wait gives the catalog time to arrive. Placed after
    // the first wait, this check would find another text.
    EXPECT_EQ(child_named<QLabel>(monitor, "monitorFirmware")->text(), QStringLiteral("Leyendo catálogo del firmware…"));
    EXPECT_EQ(online_badge_of(*window)->text(), QStringLiteral("ONLINE"));
    EXPECT_EQ(online_button_of(*window)->text(), QStringLiteral("■ OFFLINE"));
    EXPECT_EQ(child_named<QPushButton>(monitor, "primary")->text(), QStringLiteral("■ Desconectar ONLINE"));

    // A command before the catalog is in is held back with the notice.
    monitor->engineering_command(QStringLiteral("Setpoint"), QStringLiteral("WRITE"),
                                 QStringLiteral("7"));
    EXPECT_EQ(script.count(QStringLiteral("information"), QStringLiteral("PLC ONLINE")), 1);
    EXPECT_FALSE(console_has(QStringLiteral("> KIVO|WRITE|Setpoint|7")));

    // The board restarts when the port opens and misses the first HELLO: the panel still
    // gets the catalog and the board's name without anyone pressing a button.
    ASSERT_TRUE(wait_for([&] { return child_named<QLabel>(monitor, "monitorFirmware")->text() == SYNCED; }))
        << child_named<QLabel>(monitor, "monitorFirmware")->text().toStdString();
    EXPECT_TRUE(wait_for([&] {
        return child_named<QLabel>(monitor, "monitorStatus")->text().startsWith(
            QStringLiteral("ONLINE — KIVO Arduino PLC — Engineering/FORCE / Project "
                           "Upload OK"));
    })) << child_named<QLabel>(monitor, "monitorStatus")->text().toStdString()
        << console_lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(cell(QStringLiteral("Setpoint"), KivoMonitorWidget::COL_VALUE),
              QStringLiteral("100"));
    // Here -1 is the wanted result: this name must not get a row of its own.
    EXPECT_EQ(row_of(QStringLiteral("@T_Proceso.Q")), -1);
    // One hand-over of the value map per complete ENGALL reply.
    ASSERT_TRUE(wait_for([&] { return catalogs_with_entries >= 3; }));
    // Catches an extra hand-over as well as a missing one. If three replies with entries have been
    // counted, exactly three online maps must have been handed over.
    EXPECT_EQ(handovers, catalogs_with_entries);
    EXPECT_GE(canvas_checks, 3);
    EXPECT_EQ(canvas_behind, 0);

    struct Case
    {
        const char* tag;
        QPushButton* button;
        bool asks_output; // "FORCE de salida" first
        bool asks_value;  // the value box, pre-filled with the live value
        const char* typed;
        const char* forced_value;
    };
    // All three rows use the same button, and the selected tag decides what is asked. The output
    // needs a confirmation, M_Run is forced to 1 without a question, and Setpoint asks for a
    // value.
    const Case cases[] = {
        {"Y_LED", child_named<QPushButton>(monitor, "monitorForce1"), true, false, nullptr, "1"},
        {"M_Run", child_named<QPushButton>(monitor, "monitorForce1"), false, false, nullptr, "1"},
        {"Setpoint", child_named<QPushButton>(monitor, "monitorForce1"), false, true, "321", "321"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const QString tag = QString::fromUtf8(c.tag);
        script.asked.clear();
        if (c.asks_output)
            script.answers.push_back(true);
        // A null `typed` queues nothing. The reply has to be in the queue before the click, since
        // the boxes are checked right after the click returns.
        if (c.typed)
            script.texts.push_back(QString::fromUtf8(c.typed));
        click_row(tag);
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(script.count(QStringLiteral("question"), QStringLiteral("FORCE de salida")),
                  c.asks_output ? 1 : 0);
        // This one is an ASSERT because the next check reads the first entry of `asked`, which
        // must exist.
        ASSERT_EQ(script.count(QStringLiteral("text"), QStringLiteral("FORCE")),
                  c.asks_value ? 1 : 0);
        if (c.asks_value) {
            // The part after the bar is the pre-filled value. For Setpoint the text is "Forzar
            // Setpoint =|100", with 100 being the value read from the board earlier.
            EXPECT_EQ(script.asked.front().text, QStringLiteral("Forzar %1 =|100").arg(tag));
        }
        // Both cells must agree in the same look at the table: the mark alone could show up while
        // the value is still the old one.
        EXPECT_TRUE(wait_for([&] {
            return cell(tag, KivoMonitorWidget::COL_FORCE) == QLatin1String("FORZADO") &&
                   cell(tag, KivoMonitorWidget::COL_VALUE) == QString::fromUtf8(c.forced_value);
        })) << cell(tag, KivoMonitorWidget::COL_VALUE).toStdString();
        EXPECT_EQ(monitor->filled_table()
                      ->item(row_of(tag), KivoMonitorWidget::COL_COMMENT)
                      ->background(),
                  QBrush(QColor(0xff, 0xe0, 0xa3)));
    }
    // The forced output drives the pin, scan after scan, against the logic.
    EXPECT_TRUE(wait_pin(1));

    // Declining the output question sends nothing.
    script.asked.clear();
    // No answer is queued this time, and the question is expected to come out as declined.
    click_row(QStringLiteral("Y_LED"));
    QTest::mouseClick(child_named<QPushButton>(monitor, "monitorForce0"), Qt::LeftButton);
    EXPECT_EQ(script.count(QStringLiteral("question"), QStringLiteral("FORCE de salida")), 1);
    EXPECT_FALSE(console_has(QStringLiteral("> KIVO|FORCE|Y_LED|0")));

    // Y_LED is still selected from the click above, so this lifts its force alone. The pin going
    // back to 0 shows that the program drives it again.
    QTest::mouseClick(child_named<QPushButton>(monitor, "monitorUnforce"), Qt::LeftButton);
    EXPECT_TRUE(wait_pin(0));
    EXPECT_TRUE(wait_for(
        [&] { return cell(QStringLiteral("Y_LED"), KivoMonitorWidget::COL_FORCE).isEmpty(); }));

    // Quitar TODOS asks, then lifts the remaining forces.
    script.answers.push_back(true);
    QTest::mouseClick(child_named<QPushButton>(monitor, "danger"), Qt::LeftButton);
    EXPECT_EQ(script.count(QStringLiteral("question"), QStringLiteral("Quitar todos los FORCE")),
              1);
    EXPECT_TRUE(wait_for([&] {
        // These two are the forces still in place, since the one on Y_LED was lifted by the
        // previous step.
        return cell(QStringLiteral("M_Run"), KivoMonitorWidget::COL_FORCE).isEmpty() &&
               cell(QStringLiteral("Setpoint"), KivoMonitorWidget::COL_FORCE).isEmpty();
    }));

    // F5 ends the link; the last hand-over says offline.
    OnlineValueMap last;
    QObject::connect(monitor, &KivoMonitorWidget::stateChanged, monitor,
                     [&](const OnlineValueMap& m) { last = m; });
    QTest::keyClick(window.get(), Qt::Key_F5);
    EXPECT_FALSE(monitor->is_online());
    EXPECT_FALSE(last.online);
    EXPECT_FALSE(ladder_of(*window).online);
    // The offline map still carries the last values read. Setpoint is back at 100, so the forced
    // 321 did not outlive its force.
    EXPECT_EQ(last.values.value(QStringLiteral("Setpoint")), QStringLiteral("100"));
    EXPECT_EQ(online_badge_of(*window)->text(), QStringLiteral("OFFLINE"));
    EXPECT_EQ(child_named<QLabel>(monitor, "monitorFirmware")->text(), QStringLiteral("Firmware no verificado"));
}

// Saving and compiling do not need the port: the link stays and the values keep coming. The
// upload and closing the window end it, and the upload says why.
TEST_F(OnlineMonitorTest, OnlyCommandsThatNeedThePortEndTheLink)
{
    struct Case
    {
        const char* what;
        std::function<void()> act;
        bool stays_online;
    };
    // The rows run in this order and depend on it. The first Ctrl+S gives the project a file name,
    // so the second must save without asking. F8 drops the link, and the loop connects again
    // before the next row. Closing the window comes last because nothing can be driven in it
    // afterwards.
    const Case cases[] = {
        {"Ctrl+S",
         [&] {
             script.files.push_back(path(QStringLiteral("saved.kivoplc")));
             QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
         },
         true},
        {"Ctrl+S again, to the same file",
         [&] { QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier); }, true},
        {"F7", [&] { QTest::keyClick(window.get(), Qt::Key_F7); }, true},
        {"F8", [&] { QTest::keyClick(window.get(), Qt::Key_F8); }, false},
        {"close", [&] { window->close(); }, false},
    };
    // Keyboard shortcuts are only triggered in the active window, so the key clicks below would
    // have no effect without this.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    open(Project::demo());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!monitor->is_online())
            go_online();
        // Each command has to meet a link that is fully working, not one that is still reading the
        // catalog.
        ASSERT_TRUE(wait_for([&] { return monitor->link().firmware_catalog_ready(); }));
        c.act();
        EXPECT_EQ(monitor->is_online(), c.stays_online);
        EXPECT_EQ(online_badge_of(*window)->text(),
                  c.stays_online ? QStringLiteral("ONLINE") : QStringLiteral("OFFLINE"));
        if (c.stays_online) {
            // The next refresh still arrives.
            int catalogs = 0;
            // Connected after the command has run, so a reply from before it cannot satisfy the
            // wait. It is disconnected again because the lambda refers to `catalogs`, which ends
            // with this block.
            const auto counting = QObject::connect(&monitor->link(), &OnlineLink::catalogReceived,
                                                   monitor, [&] { ++catalogs; });
            EXPECT_TRUE(wait_for([&] { return catalogs > 0; }));
            QObject::disconnect(counting);
        } else if (c.what == std::string("F8")) {
            // Of the two rows that end the link, only the upload has to explain itself in the
            // console. The condition above builds a std::string because comparing two char
            // pointers would compare addresses, not text.
            EXPECT_TRUE(console_lines().contains(
                QStringLiteral("[INFO] ONLINE finalizado: la carga usa el puerto %1. Pulsa "
                               "ONLINE para volver a conectar.")
                    .arg(board_->port())));
        }
        // F7 and F8 start jobs that go on after the key click returns. The next row must not begin
        // during one, so up to five minutes are allowed.
        EXPECT_TRUE(wait_for([&] { return !window->busy(); }, 300000));
    }
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("saved.kivoplc"))));
    // Two saves but one file dialog: the second Ctrl+S reused the name.
    EXPECT_EQ(script.count(QStringLiteral("save")), 1);
}

// Runs the same menu entry twice, first declined and then confirmed. The restart is recognised by
// a changed value falling back to its start value, so the write of 555 has to be visible in the
// table before the menu is used.
TEST_F(OnlineMonitorTest, AWarmRestartFromTheMenuIsConfirmedAndTheBoardStartsAgain)
{
    open(Project::demo());
    go_online();
    ASSERT_TRUE(wait_for([&] { return monitor->link().firmware_catalog_ready(); }));
    ASSERT_TRUE(monitor->link().restart_available());
    auto* button = child_named<QPushButton>(monitor, "monitorRestart");
    ASSERT_NE(button, nullptr);
    // Picks `text` in the button's menu as a user does: the menu is open while it is clicked.
    const auto pick = [&](const QString& text) {
        // The timer is armed before the click because the click may not return while the menu is
        // open. `text` is captured by value, as the lambda can run when the reference passed to
        // pick() is no longer valid.
        QTimer::singleShot(100, [text] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* a : menu->actions())
                if (a->text() == text)
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
        });
        QTest::mouseClick(button, Qt::LeftButton);
    };
    monitor->write_tag(QStringLiteral("Setpoint"), QStringLiteral("555"));
    ASSERT_TRUE(wait_for([&] { return cell(QStringLiteral("Setpoint"), KivoMonitorWidget::COL_VALUE) == QLatin1String("555"); }));

    // Declined: nothing is sent.
    script.answers = {false};
    pick(QStringLiteral("Reinicio en caliente"));
    ASSERT_TRUE(wait_for([&] { return script.count(QStringLiteral("question")) == 1; }));
    EXPECT_EQ(script.asked.back().title, QStringLiteral("Reinicio en caliente"));
    // An absence can only be checked after some time: a reply to a wrongly sent restart would need
    // a moment to arrive.
    QTest::qWait(300);
    EXPECT_FALSE(console_has(QStringLiteral("< KIVO|RESTARTACK|WARM")));

    script.answers = {true};
    pick(QStringLiteral("Reinicio en caliente"));
    ASSERT_TRUE(wait_for([&] { return console_has(QStringLiteral("< KIVO|RESTARTACK|WARM")); }));
    // The program starts again (the demo keeps nothing): the link finds it by itself.
    ASSERT_TRUE(wait_for([&] {
        // A ready catalog alone proves little, since it was ready before the restart as well. The
        // change from 555 back to 100 is what shows that the program has started anew.
        return monitor->link().firmware_catalog_ready() &&
               cell(QStringLiteral("Setpoint"), KivoMonitorWidget::COL_VALUE) ==
                   QLatin1String("100");
    }, 10000));
    EXPECT_TRUE(monitor->is_online());
}

// Uploads two projects of its own and leaves the demo behind at the end. The first half relies on
// an EEPROM without stored values, so no earlier test of the suite may upload a project with
// retentive tags.
TEST_F(OnlineMonitorTest, ABoardThatLostItsRetentiveValuesSaysSoOnce)
{
    Project p = Project::demo();
    // A short interval keeps the test quick: the 2500 ms wait further down covers it more than
    // twice, so 4242 has been stored by then.
    p.retain_interval_s = 1;
    for (Variable& v : p.variables)
        if (v.name == QLatin1String("Setpoint"))
            v.retentive = true;
    ASSERT_EQ(upload(p), QString());
    open(p);
    // A new board's EEPROM holds nothing: noted in the console, not a box.
    go_online();
    // Requires exactly one such line. filter() matches a part of the line, so the wording around
    // "RETENTIVOS:" does not matter here.
    ASSERT_TRUE(wait_for([&] {
        return console_lines().filter(QStringLiteral("RETENTIVOS:")).size() == 1;
    }));
    EXPECT_TRUE(console_lines().filter(QStringLiteral("RETENTIVOS:")).first().contains(
        QStringLiteral("la EEPROM no tenía valores guardados")));
    EXPECT_EQ(script.count(QStringLiteral("warning")), 0);
    // A value to lose: written, then kept in a record once the interval has passed.
    ASSERT_TRUE(wait_for([&] { return monitor->link().firmware_catalog_ready(); }));
    monitor->write_tag(QStringLiteral("Setpoint"), QStringLiteral("4242"));
    ASSERT_TRUE(wait_for([&] {
        return cell(QStringLiteral("Setpoint"), KivoMonitorWidget::COL_VALUE) ==
               QLatin1String("4242");
    }));
    QTest::qWait(2500);
    monitor->disconnect_serial();

    // Another retentive set: the values kept are another layout's and are lost. Said to the
    // first connection only.
    for (Variable& v : p.variables)
        if (v.name == QLatin1String("Counter"))
            v.retentive = true;
    // The set of retentive tags is now Setpoint and Counter instead of Setpoint alone, so what the
    // EEPROM holds no longer fits the new program.
    ASSERT_EQ(upload(p), QString());
    open(p);
    go_online();
    // This time values were really lost, so a warning box is expected and not just a console line.
    ASSERT_TRUE(wait_for([&] { return script.count(QStringLiteral("warning")) == 1; }));
    EXPECT_EQ(script.asked.back().title, QStringLiteral("Valores retentivos reiniciados"));
    EXPECT_TRUE(script.asked.back().text.contains(QStringLiteral("otra disposición")))
        << script.asked.back().text.toStdString();
    monitor->disconnect_serial();
    go_online();
    ASSERT_TRUE(wait_for([&] { return monitor->link().firmware_catalog_ready(); }));
    // Leaves time for a late message before checking that the count is still 1.
    QTest::qWait(300);
    EXPECT_EQ(script.count(QStringLiteral("warning")), 1);
    monitor->disconnect_serial();
    ASSERT_EQ(upload(Project::demo()), QString()); // the other tests' project again
}

// Provokes three error replies from the board over one link. Each must give its own box title and
// must leave the connection open for the next request.
TEST_F(OnlineMonitorTest, BoardErrorsAreShownAndTheLinkStaysUp)
{
    open(Project::demo());
    go_online();
    ASSERT_TRUE(wait_for([&] { return monitor->link().firmware_catalog_ready(); }));
    struct Case
    {
        QString request; // sent as typed, past the panel's own checks
        QString title;
        QString text_start;
    };
    // The requests fail for different reasons: a command the firmware does not know, a tag it does
    // not have, and a write without its value field.
    const Case cases[] = {
        {QStringLiteral("KIVO|NOPE"), QStringLiteral("Firmware PLC antiguo"),
         QStringLiteral("El Arduino respondió UNKNOWN_COMMAND.\n\nPara usar monitor Ladder")},
        {QStringLiteral("KIVO|WRITE|Nope|1"), QStringLiteral("Variable no presente en firmware"),
         QStringLiteral("El Arduino respondió UNKNOWN_VAR. El proyecto abierto")},
        {QStringLiteral("KIVO|WRITE|Setpoint"), QStringLiteral("PLC ONLINE"),
         QStringLiteral("El Arduino respondió: MISSING_VALUE")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // Cleared for each row, so that front() below is the box raised by this request and not
        // the previous one.
        script.asked.clear();
        ASSERT_TRUE(monitor->send(c.request));
        ASSERT_TRUE(wait_for([&] { return script.count(QStringLiteral("warning")) > 0; }));
        EXPECT_EQ(script.asked.front().title, c.title);
        EXPECT_TRUE(script.asked.front().text.startsWith(c.text_start))
            << script.asked.front().text.toStdString();
        EXPECT_TRUE(monitor->is_online());
    }
}

TEST_F(OnlineMonitorTest, FirmwareOfAnOlderProjectIsReportedAndNotWritten)
{
    // The open project gained a tag after the board was programmed.
    Project newer = Project::demo();
    // The new tag goes only into the project opened in the window. Nothing is uploaded, so the
    // board keeps the demo without M_Nuevo.
    Variable added;
    added.name = QStringLiteral("M_Nuevo");
    added.data_type = QStringLiteral("INT");
    added.initial = QStringLiteral("0");
    newer.variables.push_back(added);
    open(newer);
    go_online();
    ASSERT_TRUE(wait_for([&] { return monitor->link().firmware_catalog_ready(); }));
    // The project is exactly one tag ahead of the board, hence "faltan 1 tag(s)" followed by its
    // name.
    EXPECT_EQ(child_named<QLabel>(monitor, "monitorFirmware")->text(),
              QStringLiteral("⚠ Firmware desactualizado: faltan 1 tag(s): M_Nuevo. Compila F7 y "
                             "carga F8."));

    script.texts.push_back(QStringLiteral("5"));
    click_row(QStringLiteral("M_Nuevo"));
    QTest::mouseClick(child_named<QPushButton>(monitor, "monitorWrite"), Qt::LeftButton);
    // The panel refuses the write itself, from the catalog it has read. The console check below
    // confirms that no request went out to the board.
    ASSERT_EQ(script.count(QStringLiteral("warning"), QStringLiteral("Proyecto ≠ firmware")), 1);
    EXPECT_TRUE(script.asked.back().text.startsWith(
        QStringLiteral("El tag “M_Nuevo” existe en la lógica/proyecto, pero NO existe")));
    EXPECT_FALSE(console_has(QStringLiteral("> KIVO|WRITE|M_Nuevo|5")));

    // A tag the firmware has is written.
    script.texts.push_back(QStringLiteral("250"));
    // The mismatch blocks just the missing tag. Writing to a tag that both sides know must still
    // work while the warning is shown.
    click_row(QStringLiteral("Setpoint"));
    QTest::mouseClick(child_named<QPushButton>(monitor, "monitorWrite"), Qt::LeftButton);
    EXPECT_TRUE(wait_for([&] {
        return cell(QStringLiteral("Setpoint"), KivoMonitorWidget::COL_VALUE) ==
               QLatin1String("250");
    }));
    EXPECT_TRUE(console_has(QStringLiteral("> KIVO|WRITE|Setpoint|250")));

    // A value that does not fit the tag's type is refused before anything is sent; a fraction
    // goes rounded only when the user agrees.
    const struct
    {
        const char* typed;
        int answer; // -1: no question expected
        const char* box;
        const char* sent; // nullptr: nothing may be sent
    } values[] = {
        {"abc", -1, "Valor no válido", nullptr},
        {"99999", -1, "Valor no válido", nullptr},
        {"3.7", 0, "Valor no entero", nullptr},
        {"3.7", 1, "Valor no entero", "> KIVO|WRITE|Setpoint|4"},
    };
    // The value 3.7 is tried twice. With answer 0 the rounding question is declined and nothing is
    // sent; with answer 1 it is accepted and 4 goes out, so the value is rounded and not cut to 3.
    for (const auto& v : values) {
        SCOPED_TRACE(v.typed);
        script.asked.clear();
        // The write of 250 is already in the console, so looking for any Setpoint write would find
        // that one. Comparing the number of such lines before and after shows whether this row
        // sent something.
        const int writes_before = static_cast<int>(
            console_lines().filter(QStringLiteral("> KIVO|WRITE|Setpoint|")).size());
        script.texts.push_back(QString::fromUtf8(v.typed));
        if (v.answer >= 0)
            script.answers.push_back(v.answer == 1);
        click_row(QStringLiteral("Setpoint"));
        QTest::mouseClick(child_named<QPushButton>(monitor, "monitorWrite"), Qt::LeftButton);
        // A value that can be rounded leads to a question, one that cannot be used at all to a
        // warning. The `answer` field tells which of the two to expect.
        EXPECT_EQ(
            script.count(v.answer >= 0 ? QStringLiteral("question") : QStringLiteral("warning"),
                         QString::fromUtf8(v.box)),
            1);
        if (v.sent)
            EXPECT_TRUE(wait_for([&] { return console_has(QString::fromUtf8(v.sent)); }));
        else
            EXPECT_EQ(console_lines().filter(QStringLiteral("> KIVO|WRITE|Setpoint|")).size(),
                      writes_before);
    }
}

// Reads the project back from the board over an open project with unsaved changes, once keeping
// the open one and once replacing it. It relies on the board holding the demo project.
TEST_F(OnlineMonitorTest, RecoveryReplacesTheOpenProjectOnlyWhenTheUserAgrees)
{
    // The uploaded project as the window shows it once opened (its preview lays out the
    // Ladder columns).
    Project uploaded = Project::demo();
    // upload() wrote the port into the project it sent, so the project read back carries it and
    // the expected one needs it too.
    uploaded.port = board_->port();
    // The generated code is not used. The call is made for the column layout it leaves in
    // `uploaded`, without which the comparison below would fail.
    ArduinoCodeGenerator(uploaded).generate();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replace" : "keep");
        open(Project::blank());
        // Marks the blank project as changed, so that replacing it has to raise the
        // unsaved-changes question.
        window->document().set_modified(true);
        script.asked.clear();
        script.answers = {true, replace}; // the confirmation, then the unsaved-changes question
        QTest::keyClick(window.get(), Qt::Key_U, Qt::ControlModifier);
        ASSERT_EQ(script.count(QStringLiteral("question"),
                               QStringLiteral("Recuperar proyecto desde Arduino")),
                  1);
        // That question is raised once the project has been read, so seeing it also means that the
        // transfer is complete. The whole transfer gets 60 s, more than the default of wait_for().
        ASSERT_TRUE(wait_for(
            [&] {
                return script.count(QStringLiteral("unsaved"),
                                    QStringLiteral("Proyecto recuperado")) == 1;
            },
            60000));
        if (replace) {
            EXPECT_EQ(window->document().project(), uploaded)
                << QString::fromUtf8(write_json_pretty(window->document().project().to_dict()))
                       .toStdString()
                << "\n----\n"
                << QString::fromUtf8(write_json_pretty(uploaded.to_dict())).toStdString();
            // A recovered project belongs to no file yet. It must have no path and count as
            // modified, so that the user is led to save it.
            EXPECT_TRUE(window->document().path().isEmpty());
            EXPECT_TRUE(window->document().is_modified());
            EXPECT_TRUE(window->windowTitle().startsWith(QLatin1Char('*')));
            EXPECT_FALSE(monitor->is_online());
            EXPECT_EQ(online_badge_of(*window)->text(), QStringLiteral("OFFLINE"));
            EXPECT_TRUE(console_has(QStringLiteral(
                "[PLC UPLOAD] Proyecto recuperado desde Arduino: KIVO Arduino PLC")));
            EXPECT_EQ(
                script.count(QStringLiteral("information"), QStringLiteral("Proyecto recuperado")),
                1);
        } else {
            Project blank = Project::blank();
            // open() put the port into its own copy, so the fresh blank project needs the same
            // port to compare equal.
            blank.port = board_->port();
            EXPECT_EQ(window->document().project(), blank);
            EXPECT_TRUE(window->document().is_modified());
            // the link stays up, polling again
            EXPECT_TRUE(monitor->is_online());
            // isVisibleTo() tells whether the widget would show if the panel did. The check
            // therefore does not depend on which tab is in front.
            EXPECT_FALSE(child_named<QWidget>(monitor, "monitorReadback")->isVisibleTo(monitor));
        }
    }
}

// Stops the board's process in the middle of a read-back, cancels from the panel and lets the
// board go on. The link must survive this, and cancelling must not be reported as a failure.
TEST_F(OnlineMonitorTest, ABoardThatFallsSilentDuringRecoveryShowsItAndCanBeCancelled)
{
    open(Project::demo());
    int failures = 0;
    QObject::connect(monitor, &KivoMonitorWidget::projectArchiveFailed, monitor,
                     [&] { ++failures; });
    QTest::mouseClick(child_named<QPushButton>(monitor, "monitorRecover"), Qt::LeftButton); // no confirmation here
    EXPECT_EQ(script.count(QStringLiteral("question")), 0);
    // Waits for the first progress so that the board falls silent during the transfer and not
    // before it.
    ASSERT_TRUE(wait_for([&] { return child_named<QProgressBar>(monitor, "monitorReadbackBar")->value() > 0; }));
    EXPECT_TRUE(child_named<QWidget>(monitor, "monitorReadback")->isVisibleTo(monitor));
    EXPECT_GT(child_named<QProgressBar>(monitor, "monitorReadbackBar")->maximum(), child_named<QProgressBar>(monitor, "monitorReadbackBar")->value());
    // The status bar offers "Cancelar" as for any long job.
    EXPECT_TRUE(button_of(*window, "cancelJob")->isVisible());

    ::kill(static_cast<pid_t>(board_->pid()), SIGSTOP);
    // A stopped process keeps its port open but answers nothing, so the label has to count the
    // silence. "hace 0.4" does not pass and "hace 1.2" does, which asks for at least a full
    // second. The result is stored and checked later: an ASSERT here would leave the test before
    // SIGCONT and hand a stopped board to the next one.
    const bool silent_shown = wait_for([&] {
        const QString t = child_named<QLabel>(monitor, "monitorReadbackLabel")->text();
        return t.startsWith(QStringLiteral("Última respuesta del PLC hace ")) &&
               !t.contains(QStringLiteral("hace 0."));
    });
    // Read before the cancel click, as the bar may change once the read-back is dropped.
    const int stalled_at = child_named<QProgressBar>(monitor, "monitorReadbackBar")->value();
    QTest::mouseClick(child_named<QPushButton>(monitor, "monitorReadbackCancel"), Qt::LeftButton);
    ::kill(static_cast<pid_t>(board_->pid()), SIGCONT);
    EXPECT_TRUE(silent_shown) << child_named<QLabel>(monitor, "monitorReadbackLabel")->text().toStdString();
    EXPECT_FALSE(child_named<QWidget>(monitor, "monitorReadback")->isVisibleTo(monitor));
    EXPECT_FALSE(button_of(*window, "cancelJob")->isVisible());
    EXPECT_TRUE(monitor->is_online());
    EXPECT_EQ(failures, 0);
    EXPECT_GT(stalled_at, 0);
    // polling resumes once the board runs again
    int catalogs = 0;
    QObject::connect(&monitor->link(), &OnlineLink::catalogReceived, monitor, [&] { ++catalogs; });
    EXPECT_TRUE(wait_for([&] { return catalogs > 0; }));
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

using OnlineSettingsTest = WindowTest;

// Checks both directions: a loaded project fills the controls without being changed by them, and
// user input then reaches the project. The second half goes on with the last project loaded.
TEST_F(OnlineSettingsTest, SettingsShowTheProjectAndTypingWritesThemBack)
{
    KivoMonitorWidget* monitor = monitor_of(*window);
    struct Shown
    {
        bool enabled;
        bool embed;
        int baud;
        const char* device;
    };
    // The second set differs from the first in every field, so a control that was not refreshed
    // still shows the old value and fails.
    const Shown cases[] = {{true, true, 115200, "KIVO Arduino PLC"},
                           {false, false, 9600, "  Línea 2  "}};
    for (const Shown& c : cases) {
        SCOPED_TRACE(c.baud);
        Project p = Project::demo();
        p.hmi.enabled = c.enabled;
        p.embed_project = c.embed;
        p.hmi.baud = c.baud;
        p.hmi.device_name = QString::fromUtf8(c.device);
        window->document().project() = p;
        window->files().reload();
        EXPECT_EQ(child_named<QCheckBox>(monitor, "monitorEnabled")->isChecked(), c.enabled);
        EXPECT_EQ(child_named<QCheckBox>(monitor, "monitorEmbed")->isChecked(), c.embed);
        EXPECT_EQ(child_named<QSpinBox>(monitor, "monitorBaud")->value(), c.baud);
        EXPECT_EQ(child_named<QLineEdit>(monitor, "monitorDevice")->text(), QString::fromUtf8(c.device));
        // showing them wrote nothing back: not even the untrimmed name
        EXPECT_EQ(window->document().project().hmi, p.hmi);
        EXPECT_EQ(window->document().project().embed_project, c.embed);
        EXPECT_EQ(monitor->filled_table()->rowCount(), static_cast<int>(p.variables.size()));
    }
    EXPECT_FALSE(window->document().is_modified());

    // An emptied device name falls back to the project's name; the change marks the project.
    window->show();
    // The checks and clicks below need widgets that are really on screen, so the online tab has to
    // be in front.
    pages_of(*window)->setCurrentIndex(TAB_ONLINE);
    // The button toggles the box, so it is clicked only when the box is folded; otherwise the
    // click would hide it.
    if (!child_named<QWidget>(monitor, "monitorSettingsBox")->isVisible())
        QTest::mouseClick(child_named<QToolButton>(monitor, "monitorSettings"), Qt::LeftButton);
    ASSERT_TRUE(child_named<QLineEdit>(monitor, "monitorDevice")->isVisible());
    child_named<QLineEdit>(monitor, "monitorDevice")->selectAll();
    QTest::keyClick(child_named<QLineEdit>(monitor, "monitorDevice"), Qt::Key_Delete);
    EXPECT_EQ(window->document().project().hmi.device_name, window->document().project().name);
    EXPECT_TRUE(window->document().is_modified());
    // The typed text is trimmed for the project but must stay as typed in the field. If the field
    // itself were trimmed at each key, the space after "Prensa" would be lost and the name would
    // end up as "Prensa3". The fallback name must not appear in the field either, or it would
    // precede the typed text.
    QTest::keyClicks(child_named<QLineEdit>(monitor, "monitorDevice"), QStringLiteral(" Prensa 3 "));
    EXPECT_EQ(window->document().project().hmi.device_name, QStringLiteral("Prensa 3"));
    // The last project loaded above has embedding off, so a single click turns it on.
    QTest::mouseClick(child_named<QCheckBox>(monitor, "monitorEmbed"), Qt::LeftButton);
    EXPECT_TRUE(window->document().project().embed_project);
}

// Tries three ways of failing to connect. Each must show exactly one box with its reason and leave
// the badge and the status label at OFFLINE.
TEST_F(OnlineSettingsTest, GoingOnlineFailsWithTheReasonAndStaysOffline)
{
    struct Case
    {
        const char* what;
        const char* port;
        bool enabled;
        const char* kind;
        const char* text_start;
    };
    // The second row names a path that exists, so the disabled link is what stops it and not the
    // port. The third gets as far as opening the port, and that failure is "critical" instead of
    // "warning".
    const Case cases[] = {
        {"no port", "", true, "warning", "Selecciona un puerto COM."},
        {"link disabled", "/dev/null", false, "warning",
         "Este proyecto tiene desactivado KIVO HMI/Engineering."},
        {"port missing", "/nonexistent/tty", true, "critical",
         "No se pudo abrir /nonexistent/tty:\n"},
    };
    window->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Project p = Project::demo();
        p.hmi.enabled = c.enabled;
        p.port = QString::fromUtf8(c.port);
        window->document().project() = p;
        window->files().reload();
        // The port is set in the project and also typed into the strip, so both agree before the
        // click.
        strip_port_of(*window)->setEditText(QString::fromUtf8(c.port));
        script.asked.clear();
        QTest::mouseClick(child_named<QPushButton>(monitor_of(*window), "primary"), Qt::LeftButton);
        ASSERT_EQ(script.asked.size(), 1u);
        EXPECT_EQ(script.asked[0].kind, QString::fromUtf8(c.kind));
        EXPECT_EQ(script.asked[0].title, QStringLiteral("PLC ONLINE"));
        EXPECT_TRUE(script.asked[0].text.startsWith(QString::fromUtf8(c.text_start)))
            << script.asked[0].text.toStdString();
        EXPECT_FALSE(monitor_of(*window)->is_online());
        EXPECT_EQ(online_badge_of(*window)->text(), QStringLiteral("OFFLINE"));
        EXPECT_EQ(child_named<QLabel>(monitor_of(*window), "monitorStatus")->text(), QStringLiteral("OFFLINE"));
    }
}

// Marks one tag as retentive and checks every row, so a mark on a wrong tag fails as surely as a
// missing one.
TEST_F(OnlineSettingsTest, RetentiveTagsAreMarkedInTheTable)
{
    Project p = Project::demo();
    // The index relies on the order of the demo's variables. If that changes, the mark lands on
    // another tag and the checks by name below fail.
    p.variables[4].retentive = true; // Counter
    window->document().project() = p;
    window->files().reload();
    QTableWidget* table = monitor_of(*window)->filled_table();
    int marked = 0;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem* area = table->item(r, KivoMonitorWidget::COL_AREA);
        const bool counter =
            table->item(r, KivoMonitorWidget::COL_TAG)->text() == QLatin1String("Counter");
        EXPECT_EQ(area->text().endsWith(QStringLiteral(" · RET")), counter);
        EXPECT_EQ(area->toolTip().startsWith(QStringLiteral("Retentivo")), counter);
        marked += counter ? 1 : 0;
    }
    // Without this count the loop would also pass for an empty table, where no row is checked at
    // all.
    EXPECT_EQ(marked, 1);
}

// At 1280 × 800 the tag table shows ten rows and more; the settings fold away above it.
TEST_F(OnlineSettingsTest, TheTagTableShowsTenRowsAt1280x800)
{
    Project p = Project::demo();
    // The extra tags give the table more rows than the ten that have to fit.
    for (int i = 0; i < 20; ++i) {
        Variable v;
        v.name = QStringLiteral("M_Extra%1").arg(i);
        p.variables.push_back(v);
    }
    window->document().project() = p;
    window->files().reload();
    window->resize(1280, 800);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    pages_of(*window)->setCurrentIndex(TAB_ONLINE);
    // Gives the layout a moment to settle after the tab change, before heights are measured.
    QTest::qWait(50);
    QTableWidget* table = monitor_of(*window)->filled_table();
    const int row_height = table->rowHeight(0);
    // Guards the division below, since a table without rows would give a height of 0.
    ASSERT_GT(row_height, 0);
    // Integer division counts whole rows only. With rows of 25 pixels, a viewport of 255 gives 10
    // and passes, while 249 gives 9 and fails.
    EXPECT_GE(table->viewport()->height() / row_height, 10)
        << table->viewport()->height() << " / " << row_height;
    // The settings must start folded: unfolded, they would take height from the table that was
    // just measured.
    EXPECT_FALSE(child_named<QWidget>(monitor_of(*window), "monitorSettingsBox")->isVisible());
    // Unfolding shows the settings and the note.
    QTest::mouseClick(child_named<QToolButton>(monitor_of(*window), "monitorSettings"), Qt::LeftButton);
    EXPECT_TRUE(child_named<QLineEdit>(monitor_of(*window), "monitorDevice")->isVisible());
    EXPECT_TRUE(child_named<QLabel>(monitor_of(*window), "monitorNote")->isVisible());
}

} // namespace
} // namespace kivo::test

// The device strip and the hardware refresh with real tools: the arduino-cli stand-in with a
// running virtual board, and small shell scripts where an answer the stand-in never gives
// (repeats, unnamed boards, failures) is needed.

#include "tests/app/window_fixture.h"
#include "tests/support/virtual_board.h"

#include "app/hardware/hardware_widget.h"
#include "core/codegen/arduino_code_generator.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

namespace kivo::test {
namespace {

// A window whose PATH holds only `bin`, where each test puts its arduino-cli, run in a
// working folder of its own.
class HardwareTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The tool is also looked for under the working folder.
        tools_.emplace(dir, ToolFolder::System::Hidden);
    }
    void TearDown() override { tools_.reset(); }

    QString tool_path() const { return tools_->tool_path(); }

    // An arduino-cli that records its arguments and prints `output` with exit code `code`.
    void install_script(const QString& output, int code)
    {
        QFile f(tool_path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QString quoted = output;
        quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        f.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\nprintf '%s' '%2'\nexit %3\n")
                    .arg(path(QStringLiteral("args.txt")), quoted)
                    .arg(code)
                    .toUtf8());
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }

    QStringList lines_starting(const QString& prefix) const
    {
        QStringList out;
        for (const QString& l : console_lines())
            if (l.startsWith(prefix))
                out << l;
        return out;
    }

    QStringList board_data() const
    {
        QStringList data;
        for (int i = 0; i < strip_board_of(*window)->count(); ++i)
            data << strip_board_of(*window)->itemData(i).toString();
        return data;
    }

private:
    std::optional<ToolFolder> tools_;
};

struct DetectionCase
{
    const char* what;
    const char* output; // nullptr: no tool at all
    int code;
    QStringList log;        // the console lines that start with "Arduino CLI"
    QStringList new_boards; // entries added to the device strip's board list
};

const DetectionCase DETECTION_CASES[] = {
    {"no tool: detection is skipped without a message", nullptr, 0, {}, {}},
    {"the same unnamed board on two ports: one entry, two counted",
     R"({"detected_ports":[{"matching_boards":[{"fqbn":"vendor:arch:one"}]},
                          {"matching_boards":[{"fqbn":"vendor:arch:one"}]}]})",
     0,
     {QStringLiteral("Arduino CLI: 2 placa(s) identificada(s).")},
     {QStringLiteral("Detectada — vendor:arch:one")}},
    {"a known board adds no entry",
     R"({"detected_ports":[{"matching_boards":[{"name":"Uno","fqbn":"arduino:avr:uno"}]}]})",
     0,
     {QStringLiteral("Arduino CLI: 1 placa(s) identificada(s).")},
     {}},
    {"a tool error logs the tool's output",
     "board discovery failed",
     3,
     {QStringLiteral("Arduino CLI board list: board discovery failed")},
     {}},
};

TEST_F(HardwareTest, BoardDetectionAddsNewBoardsAndLogsTheCount)
{
    const int known = strip_board_of(*window)->count();
    for (const DetectionCase& c : DETECTION_CASES) {
        SCOPED_TRACE(c.what);
        QFile::remove(tool_path());
        QFile::remove(path(QStringLiteral("args.txt")));
        if (c.output)
            install_script(QString::fromUtf8(c.output), c.code);
        strip_of(*window).show_project(window->document().project());
        output_of(*window)->clear();

        refresh_and_wait();

        EXPECT_EQ(lines_starting(QStringLiteral("Arduino CLI")), c.log);
        EXPECT_EQ(lines_starting(QStringLiteral("Hardware: ")).size(), 1);
        ASSERT_EQ(strip_board_of(*window)->count(), known + c.new_boards.size());
        for (int i = 0; i < c.new_boards.size(); ++i)
            EXPECT_EQ(strip_board_of(*window)->itemText(known + i), c.new_boards[i]);
        if (c.output) {
            QFile args(path(QStringLiteral("args.txt")));
            ASSERT_TRUE(args.open(QIODevice::ReadOnly));
            EXPECT_EQ(args.readAll().trimmed(), QByteArray("board list --json"));
        }
    }
}

// An arduino-cli that notes each start and its process id, then answers one board only once
// the file `go` exists: the test decides when the tool ends, not the clock.
void install_held_tool(const QString& tool, const QString& folder)
{
    QFile f(tool);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\necho $$ >> '%1/starts.txt'\n"
                           "while [ ! -e '%1/go' ]; do /bin/sleep 0.02; done\n"
                           "printf '%s' '{\"detected_ports\":[{\"matching_boards\":"
                           "[{\"fqbn\":\"vendor:arch:held\"}]}]}'\n")
                .arg(folder)
                .toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

QStringList read_lines(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST_F(HardwareTest, BoardDetectionRunsBesideTheWindowOneRunAtATime)
{
    wait_for_board_detection();
    install_held_tool(tool_path(), dir.path());
    output_of(*window)->clear();

    // The refresh returns while the tool still runs; a second one starts no second tool.
    window->refresh_hardware();
    ASSERT_TRUE(window->board_detection_running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return read_lines(path("starts.txt")).size() == 1; }, 10000));
    window->refresh_hardware();
    EXPECT_TRUE(window->board_detection_running());
    EXPECT_EQ(lines_starting(QStringLiteral("Hardware: ")).size(), 2);
    EXPECT_TRUE(lines_starting(QStringLiteral("Arduino CLI")).isEmpty());
    EXPECT_EQ(board_data().count(QStringLiteral("vendor:arch:held")), 0);

    QFile go(path("go"));
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    wait_for_board_detection();
    EXPECT_EQ(read_lines(path("starts.txt")).size(), 1);
    EXPECT_EQ(lines_starting(QStringLiteral("Arduino CLI")),
              QStringList{QStringLiteral("Arduino CLI: 1 placa(s) identificada(s).")})
        << console_lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(board_data().count(QStringLiteral("vendor:arch:held")), 1);

    // Once it has ended, the next refresh asks again.
    refresh_and_wait();
    EXPECT_EQ(read_lines(path("starts.txt")).size(), 2);
    EXPECT_EQ(lines_starting(QStringLiteral("Arduino CLI")).size(), 2);
    EXPECT_EQ(board_data().count(QStringLiteral("vendor:arch:held")), 1);
}

TEST_F(HardwareTest, ClosingTheWindowEndsARunningBoardDetection)
{
    wait_for_board_detection();
    install_held_tool(tool_path(), dir.path());
    window->refresh_hardware();
    ASSERT_TRUE(QTest::qWaitFor([&] { return read_lines(path("starts.txt")).size() == 1; }, 10000));
    const QString pid = read_lines(path("starts.txt")).front();
    ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/proc/") + pid));
    window.reset();
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/") + pid));
}

TEST_F(HardwareTest, MalformedBoardListIsLoggedAndTheRefreshGoesOn)
{
    install_script(QStringLiteral("{\"detected_ports\": ["), 0);
    window->document().project().port = QStringLiteral("/dev/kivo-not-connected");
    strip_of(*window).show_project(window->document().project());
    refresh_and_wait();
    const QStringList failure = lines_starting(QStringLiteral("Arduino CLI board list: "));
    ASSERT_EQ(failure.size(), 1);
    EXPECT_GT(failure[0].size(), QStringLiteral("Arduino CLI board list: ").size());
    EXPECT_EQ(window->current_port(), QStringLiteral("/dev/kivo-not-connected"));
}

TEST_F(HardwareTest, PortNotConnectedStaysSelectedAsAnExtraEntry)
{
    const QString missing =
        QStringLiteral("/dev/kivo-missing-%1").arg(QCoreApplication::applicationPid());
    window->document().project().port = missing;
    strip_of(*window).show_project(window->document().project());
    refresh_and_wait();

    const int extra = strip_port_of(*window)->findData(missing);
    ASSERT_GE(extra, 0);
    EXPECT_EQ(strip_port_of(*window)->currentIndex(), extra);
    EXPECT_EQ(strip_port_of(*window)->itemText(extra), missing);
    EXPECT_EQ(window->document().project().port, missing);
    // Every other entry is a port found, and the log counts and lists exactly those.
    const int found = strip_port_of(*window)->count() - 1;
    EXPECT_EQ(lines_starting(QStringLiteral("Hardware: ")),
              QStringList{QStringLiteral("Hardware: %1 puerto(s) serie detectado(s).").arg(found)});
    EXPECT_EQ(lines_starting(QStringLiteral("  ")).size(), found);
}

TEST_F(HardwareTest, RunningVirtualBoardIsListedAndDetectedByTheStandIn)
{
    ASSERT_TRUE(QFile::link(QStringLiteral(KIVO_ARDUINO_CLI_PATH), tool_path()));
    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    window->document().project().port.clear();
    strip_of(*window).show_project(window->document().project());
    strip_port_of(*window)->setEditText(board.port());

    refresh_and_wait();

    // The port typed in the strip is kept and matches the found port's entry.
    const int index = strip_port_of(*window)->findData(board.port());
    ASSERT_GE(index, 0);
    EXPECT_EQ(strip_port_of(*window)->currentIndex(), index);
    EXPECT_TRUE(strip_port_of(*window)->itemText(index).startsWith(
        board.port() + QStringLiteral(" — KIVO virtual board ")));
    EXPECT_EQ(window->document().project().port, board.port());
    bool listed = false;
    for (const QString& l : lines_starting(QStringLiteral("  ")))
        listed = listed || (l.startsWith(QStringLiteral("  ") + board.port().leftJustified(8) +
                                         QStringLiteral(" KIVO virtual board ")) &&
                            l.endsWith(QStringLiteral(" KIVO")));
    EXPECT_TRUE(listed) << console_lines().join(QLatin1Char('\n')).toStdString();

    const QStringList detected = lines_starting(QStringLiteral("Arduino CLI"));
    ASSERT_EQ(detected.size(), 1) << console_lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(detected[0].startsWith(QStringLiteral("Arduino CLI: ")));
    EXPECT_FALSE(detected[0].startsWith(QStringLiteral("Arduino CLI: 0 ")));
    EXPECT_EQ(board_data().count(QStringLiteral("arduino:avr:uno")), 1);
}

TEST_F(HardwareTest, ARefreshThatFindsThePortRunsTheChangePathOnce)
{
    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    window->document().project().port.clear();
    window->files().reload();
    ASSERT_TRUE(window->current_port().isEmpty());
    const int before = window->document().regenerations();
    refresh_and_wait();

    // The board's port became the project's: one change path, after that. A port the refresh
    // chose is not the user's work: the project is not marked changed.
    EXPECT_EQ(window->document().project().port, board.port());
    EXPECT_EQ(window->document().project().port, window->current_port());
    EXPECT_EQ(window->document().regenerations() - before, 1);
    EXPECT_FALSE(window->document().is_modified());
    EXPECT_EQ(generated_of(*window).text(),
              ArduinoCodeGenerator(window->document().project()).generate());
}

TEST_F(HardwareTest, StartUpRefreshRunsOnce)
{
    EXPECT_TRUE(lines_starting(QStringLiteral("Hardware: ")).isEmpty());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !lines_starting(QStringLiteral("Hardware: ")).isEmpty(); }, 5000));
    wait_for_board_detection();
    QTest::qWait(50);
    EXPECT_EQ(lines_starting(QStringLiteral("Hardware: ")).size(), 1);
    EXPECT_TRUE(lines_starting(QStringLiteral("[INFO]")).isEmpty());
}

struct StripCase
{
    const char* what;
    QString board_text; // typed into the board field; empty: choose the Nano entry
    QString port_text;
    QString fqbn, port; // the project's afterwards
};

const StripCase STRIP_CASES[] = {
    {"an FQBN typed by hand is taken as typed", QStringLiteral("esp32:esp32:esp32s2"),
     QStringLiteral("/dev/ttyUSB3"), QStringLiteral("esp32:esp32:esp32s2"),
     QStringLiteral("/dev/ttyUSB3")},
    {"a chosen entry gives the FQBN of its data", QString(), QStringLiteral("COM7 — USB Serial"),
     QStringLiteral("arduino:avr:nano"), QStringLiteral("COM7")},
    {"a cleared board field keeps the project's board", QStringLiteral(" "), QString(),
     QStringLiteral("arduino:avr:uno"), QString()},
};

TEST_F(HardwareTest, DeviceStripEditsReachTheProjectAndMarkItChanged)
{
    for (const StripCase& c : STRIP_CASES) {
        SCOPED_TRACE(c.what);
        window->document().project().fqbn = QStringLiteral("arduino:avr:uno");
        window->document().project().port.clear();
        window->files().reload();
        ASSERT_FALSE(window->document().is_modified());
        if (c.board_text.isEmpty())
            strip_board_of(*window)->setCurrentIndex(
                strip_board_of(*window)->findData(QStringLiteral("arduino:avr:nano")));
        else
            strip_board_of(*window)->setEditText(c.board_text);
        strip_port_of(*window)->setEditText(c.port_text);
        EXPECT_EQ(window->document().project().fqbn, c.fqbn);
        EXPECT_EQ(window->document().project().port, c.port);
        EXPECT_TRUE(window->document().is_modified());
        EXPECT_TRUE(window->windowTitle().startsWith(QLatin1Char('*')));
    }
}

} // namespace
} // namespace kivo::test

namespace kivo::test {
namespace {

// Typed into an editable combo box or a spin box as a user does: click, select all, type.
void type_into(QWidget* field, const QString& text)
{
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
}

struct InStepCase
{
    const char* what;
    std::function<void(MainWindow&)> act;
    QString fqbn;        // the project's afterwards
    QString strip_board; // the device strip's board text afterwards
    QString panel_board; // the panel's board text afterwards
    int scan;
};

const QString UNO = QStringLiteral("Arduino Uno — arduino:avr:uno");
const QString NANO = QStringLiteral("Arduino Nano — arduino:avr:nano");

const InStepCase IN_STEP_CASES[] = {
    // Typed past a known FQBN (esp32:esp32:esp32 is the ESP32 Dev Module), which the strip
    // must not keep.
    {"an FQBN typed into the panel shows as text in the strip",
     [](MainWindow& w) {
         type_into(child_named<QComboBox>(hardware_page_of(w), "hwBoard")->lineEdit(), QStringLiteral("esp32:esp32:esp32s2"));
     },
     QStringLiteral("esp32:esp32:esp32s2"), QStringLiteral("esp32:esp32:esp32s2"),
     QStringLiteral("esp32:esp32:esp32s2"), 10},
    {"an FQBN typed into the strip shows as text in the panel",
     [](MainWindow& w) { type_into(strip_board_of(w)->lineEdit(), QStringLiteral("arduino:avr:mega")); },
     QStringLiteral("arduino:avr:mega"), QStringLiteral("arduino:avr:mega"),
     QStringLiteral("arduino:avr:mega"), 10},
    {"the next entry chosen in the panel gives its data",
     [](MainWindow& w) {
         QTest::mouseClick(child_named<QComboBox>(hardware_page_of(w), "hwBoard")->lineEdit(), Qt::LeftButton);
         QTest::keyClick(child_named<QComboBox>(hardware_page_of(w), "hwBoard")->lineEdit(), Qt::Key_Down);
     },
     QStringLiteral("arduino:avr:nano"), NANO, NANO, 10},
    {"the next entry chosen in the strip",
     [](MainWindow& w) {
         QTest::mouseClick(strip_board_of(w)->lineEdit(), Qt::LeftButton);
         QTest::keyClick(strip_board_of(w)->lineEdit(), Qt::Key_Down);
     },
     QStringLiteral("arduino:avr:nano"), NANO, QStringLiteral("arduino:avr:nano"), 10},
    {"a scan time typed into the panel",
     [](MainWindow& w) {
         type_into(child_named<QSpinBox>(hardware_page_of(w), "hwScan"), QStringLiteral("250"));
         QTest::keyClick(child_named<QSpinBox>(hardware_page_of(w), "hwScan"), Qt::Key_Return);
     },
     QStringLiteral("arduino:avr:uno"), UNO, UNO, 250},
};

TEST_F(HardwareTest, DeviceStripAndPanelStayInStep)
{
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    pages_of(*window)->setCurrentIndex(TAB_HARDWARE);
    for (const InStepCase& c : IN_STEP_CASES) {
        SCOPED_TRACE(c.what);
        window->document().project().fqbn = QStringLiteral("arduino:avr:uno");
        window->document().project().port.clear();
        window->document().project().scan_ms = 10;
        window->files().reload();
        ASSERT_FALSE(window->document().is_modified());
        ASSERT_EQ(child_named<QComboBox>(hardware_page_of(*window), "hwBoard")->currentText(), UNO);

        c.act(*window);

        EXPECT_EQ(window->document().project().fqbn, c.fqbn);
        EXPECT_EQ(strip_board_of(*window)->currentText(), c.strip_board);
        EXPECT_EQ(child_named<QComboBox>(hardware_page_of(*window), "hwBoard")->currentText(), c.panel_board);
        EXPECT_EQ(window->document().project().scan_ms, c.scan);
        EXPECT_TRUE(window->document().is_modified());
        // A build takes the board the strip shows: the same.
        jobs_of(*window).prepare_project();
        EXPECT_EQ(window->document().project().fqbn, c.fqbn);
    }
}

TEST_F(HardwareTest, PanelRefreshKeepsAPortNoLongerPresentInBothLists)
{
    const QString missing =
        QStringLiteral("/dev/kivo-gone-%1").arg(QCoreApplication::applicationPid());
    window->document().project().port = missing;
    window->files().reload();
    window->show();
    pages_of(*window)->setCurrentIndex(TAB_HARDWARE);
    int tree_fills = 0;
    const QMetaObject::Connection counting = QObject::connect(
        tree_of(*window)->model(), &QAbstractItemModel::modelReset, [&] { ++tree_fills; });
    const int before = window->document().regenerations();
    QTest::mouseClick(child_named<QPushButton>(hardware_page_of(*window), "hwRefresh"), Qt::LeftButton);
    QObject::disconnect(counting);

    // The device stayed what it was: the sketch, tree and lists already show it, and nothing
    // the user did changed.
    EXPECT_EQ(tree_fills, 0);
    EXPECT_EQ(window->document().regenerations(), before);
    EXPECT_FALSE(window->windowTitle().startsWith('*'));
    EXPECT_EQ(generated_of(*window).text(),
              ArduinoCodeGenerator(window->document().project()).generate());
    for (QComboBox* box : {strip_port_of(*window), child_named<QComboBox>(hardware_page_of(*window), "hwPort")}) {
        const int index = box->findData(missing);
        ASSERT_GE(index, 0);
        EXPECT_EQ(box->currentIndex(), index);
        EXPECT_EQ(box->itemText(index), missing);
    }
    EXPECT_EQ(window->document().project().port, missing);
    EXPECT_EQ(hardware_page_of(*window)->port_value(), missing);
    // The panel's table lists the ports it found, not the one kept.
    EXPECT_EQ(child_named<QTableWidget>(hardware_page_of(*window), "hwPorts")->rowCount(), child_named<QComboBox>(hardware_page_of(*window), "hwPort")->count() - 1);
    EXPECT_FALSE(window->document().is_modified());
}

} // namespace
} // namespace kivo::test

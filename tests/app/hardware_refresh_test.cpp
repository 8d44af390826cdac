// The device strip and the hardware refresh with real tools: the arduino-cli stand-in with a
// running virtual board, and small shell scripts where an answer the stand-in never gives
// (repeats, unnamed boards, failures) is needed.

#include "tests/app/window_fixture.h"
#include "tests/support/virtual_board.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTest>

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
        old_path_ = qgetenv("PATH");
        QDir(dir.path()).mkpath(QStringLiteral("bin"));
        qputenv("PATH", path(QStringLiteral("bin")).toLocal8Bit());
        // The tool is also looked for under the working folder.
        old_folder_ = QDir::currentPath();
        QDir::setCurrent(dir.path());
    }
    void TearDown() override
    {
        QDir::setCurrent(old_folder_);
        qputenv("PATH", old_path_);
    }

    QString tool_path() const { return path(QStringLiteral("bin/arduino-cli")); }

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
        for (int i = 0; i < window->top_board->count(); ++i)
            data << window->top_board->itemData(i).toString();
        return data;
    }

private:
    QByteArray old_path_;
    QString old_folder_;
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
    const int known = window->top_board->count();
    for (const DetectionCase& c : DETECTION_CASES) {
        SCOPED_TRACE(c.what);
        QFile::remove(tool_path());
        QFile::remove(path(QStringLiteral("args.txt")));
        if (c.output)
            install_script(QString::fromUtf8(c.output), c.code);
        window->_fill_top_devices();
        window->console->clear();

        window->refresh_hardware();

        EXPECT_EQ(lines_starting(QStringLiteral("Arduino CLI")), c.log);
        EXPECT_EQ(lines_starting(QStringLiteral("Hardware: ")).size(), 1);
        ASSERT_EQ(window->top_board->count(), known + c.new_boards.size());
        for (int i = 0; i < c.new_boards.size(); ++i)
            EXPECT_EQ(window->top_board->itemText(known + i), c.new_boards[i]);
        if (c.output) {
            QFile args(path(QStringLiteral("args.txt")));
            ASSERT_TRUE(args.open(QIODevice::ReadOnly));
            EXPECT_EQ(args.readAll().trimmed(), QByteArray("board list --json"));
        }
    }
}

TEST_F(HardwareTest, MalformedBoardListIsLoggedAndTheRefreshGoesOn)
{
    install_script(QStringLiteral("{\"detected_ports\": ["), 0);
    window->project.port = QStringLiteral("/dev/kivo-not-connected");
    window->_fill_top_devices();
    window->refresh_hardware();
    const QStringList failure = lines_starting(QStringLiteral("Arduino CLI board list: "));
    ASSERT_EQ(failure.size(), 1);
    EXPECT_GT(failure[0].size(), QStringLiteral("Arduino CLI board list: ").size());
    EXPECT_EQ(window->current_port(), QStringLiteral("/dev/kivo-not-connected"));
}

TEST_F(HardwareTest, PortNotConnectedStaysSelectedAsAnExtraEntry)
{
    const QString missing =
        QStringLiteral("/dev/kivo-missing-%1").arg(QCoreApplication::applicationPid());
    window->project.port = missing;
    window->_fill_top_devices();
    window->refresh_hardware();

    const int extra = window->top_port->findData(missing);
    ASSERT_GE(extra, 0);
    EXPECT_EQ(window->top_port->currentIndex(), extra);
    EXPECT_EQ(window->top_port->itemText(extra), missing);
    EXPECT_EQ(window->project.port, missing);
    // Every other entry is a port found, and the log counts and lists exactly those.
    const int found = window->top_port->count() - 1;
    EXPECT_EQ(lines_starting(QStringLiteral("Hardware: ")),
              QStringList{QStringLiteral("Hardware: %1 puerto(s) serie detectado(s).").arg(found)});
    EXPECT_EQ(lines_starting(QStringLiteral("  ")).size(), found);
}

TEST_F(HardwareTest, RunningVirtualBoardIsListedAndDetectedByTheStandIn)
{
    ASSERT_TRUE(QFile::link(QStringLiteral(KIVO_ARDUINO_CLI_PATH), tool_path()));
    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    window->project.port.clear();
    window->_fill_top_devices();
    window->top_port->setEditText(board.port());

    window->refresh_hardware();

    // The port typed in the strip is kept and matches the found port's entry.
    const int index = window->top_port->findData(board.port());
    ASSERT_GE(index, 0);
    EXPECT_EQ(window->top_port->currentIndex(), index);
    EXPECT_TRUE(window->top_port->itemText(index).startsWith(
        board.port() + QStringLiteral(" — KIVO virtual board ")));
    EXPECT_EQ(window->project.port, board.port());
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

TEST_F(HardwareTest, StartUpRefreshRunsOnce)
{
    EXPECT_TRUE(lines_starting(QStringLiteral("Hardware: ")).isEmpty());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !lines_starting(QStringLiteral("Hardware: ")).isEmpty(); }, 5000));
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
        window->project.fqbn = QStringLiteral("arduino:avr:uno");
        window->project.port.clear();
        window->_load_project_to_ui();
        ASSERT_FALSE(window->dirty);
        if (c.board_text.isEmpty())
            window->top_board->setCurrentIndex(
                window->top_board->findData(QStringLiteral("arduino:avr:nano")));
        else
            window->top_board->setEditText(c.board_text);
        window->top_port->setEditText(c.port_text);
        EXPECT_EQ(window->project.fqbn, c.fqbn);
        EXPECT_EQ(window->project.port, c.port);
        EXPECT_TRUE(window->dirty);
        EXPECT_TRUE(window->windowTitle().startsWith(QLatin1Char('*')));
    }
}

} // namespace
} // namespace kivo::test

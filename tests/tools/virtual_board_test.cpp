// The virtual board running real firmware: upload through the stand-in, serial over its tty,
// inputs driven through the control socket, real-time pacing, detection and lifecycle.

#include "tests/support/raw_port.h"
#include "tests/support/virtual_board.h"
#include "tests/tools/tools_fixture.h"

#include "core/model/json.h"
#include "core/toolchain/size_report.h"
#include "core/toolchain/virtual_boards.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QThread>

#include <map>
#include <memory>
#include <vector>

using namespace kivo;

namespace {

// Reads one line from the port, or returns an empty text after timeout_ms.
QString read_line(QSerialPort& port, int timeout_ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeout_ms) {
        if (port.canReadLine())
            return QString::fromUtf8(port.readLine()).trimmed();
        port.waitForReadyRead(50);
    }
    return {};
}

void send_line(QSerialPort& port, const QByteArray& line)
{
    port.write(line + "\n");
    port.waitForBytesWritten(1000);
}

QJsonObject board_info(const VirtualBoardProcess& board)
{
    return QJsonDocument::fromJson(
               board.command(QStringLiteral("info")).value_or(QString()).toUtf8())
        .object();
}

QString compiled_image(const ArduinoCLI& cli, const QString& sketch_folder)
{
    const ToolResult r = cli.compile_sketch(sketch_folder, QStringLiteral("arduino:avr:uno"));
    EXPECT_EQ(r.code, 0) << r.text.toStdString();
    return sketch_folder + QStringLiteral("/build/arduino.avr.uno/") +
           QDir(sketch_folder).dirName() + QStringLiteral(".ino.elf");
}

} // namespace

TEST_F(ToolsTest, UploadedFirmwareTalksSerialAndFollowsItsInput)
{
    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();

    FixtureExportCLI studio(QStringLiteral(KIVO_BINARY_DIR),
                            QStringLiteral(TEST_DATA_DIR "/sketches/KivoEcho"));
    Project project;
    project.port = board.port();
    const ToolResult up = studio.upload(project);
    ASSERT_EQ(up.code, 0) << up.text.toStdString();
    const qsizetype size_report = up.text.indexOf(QStringLiteral("Sketch uses"));
    const qsizetype loaded = up.text.indexOf(QStringLiteral("loaded into virtual board"));
    EXPECT_GE(size_report, 0);
    EXPECT_GT(loaded, size_report); // compile text first, then the upload's

    QSerialPort port;
    port.setPortName(board.port());
    port.setBaudRate(115200);
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    EXPECT_EQ(read_line(port), QStringLiteral("READY")); // opening the port restarts it
    send_line(port, "hola placa");
    EXPECT_EQ(read_line(port), QStringLiteral("ECHO hola placa"));

    // D13 follows D2 inverted; D2 has its pull-up on, so released reads HIGH.
    struct Step
    {
        const char* drive;
        int d2, d13;
    };
    for (const Step& s :
         {Step{"low", 0, 1}, Step{"high", 1, 0}, Step{"low", 0, 1}, Step{"released", 1, 0}}) {
        SCOPED_TRACE(s.drive);
        const auto reply = board.command(QStringLiteral("pin 2 ") + QLatin1String(s.drive));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(*reply, QStringLiteral("ok"));
        EXPECT_TRUE(board.wait_pin_level(13, s.d13));
        EXPECT_EQ(board.pin_level(2), s.d2);
    }

    ASSERT_EQ(board.command(QStringLiteral("analog A0 512")), QStringLiteral("ok"));
    send_line(port, "A0");
    EXPECT_EQ(read_line(port), QStringLiteral("A0 512"));

    // A 1000 ms millis() interval takes about a second of wall time (simavr alone is several
    // times faster than real time).
    QElapsedTimer wall;
    wall.start();
    send_line(port, "WAIT1000");
    EXPECT_EQ(read_line(port, 10000), QStringLiteral("DONE"));
    EXPECT_GE(wall.elapsed(), 850);
    EXPECT_LE(wall.elapsed(), 5000); // a loaded CI machine may hold the board back a while

    // Pins that are not there, commands that are not known.
    for (const char* bad : {"pin 20 high", "pin 2 maybe", "analog A7 1", "analog A0 2000", "fly"})
        EXPECT_TRUE(board.command(QString::fromLatin1(bad))
                        .value_or(QString())
                        .startsWith(QStringLiteral("error:")))
            << bad;
}

TEST_F(ToolsTest, BoardListAndPortsShowTheRunningBoard)
{
    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();

    const JsonArray detected = cli.board_list();
    bool listed = false;
    for (const JsonValue& entry : detected) {
        const JsonObject& e = entry.as_object();
        if (e.value(QStringLiteral("port")).as_object().value(QStringLiteral("address")) !=
            JsonValue(board.port()))
            continue;
        listed = true;
        const JsonArray& boards = e.value(QStringLiteral("matching_boards")).as_array();
        ASSERT_EQ(boards.size(), 1u);
        EXPECT_EQ(boards[0].as_object().value(QStringLiteral("fqbn")),
                  JsonValue("arduino:avr:uno"));
        EXPECT_TRUE(boards[0].as_object().value(QStringLiteral("name")).is_string());
    }
    EXPECT_TRUE(listed) << write_json_pretty(JsonValue(detected)).toStdString();

    bool in_ports = false;
    for (const SerialPortRecord& p : ArduinoCLI::serial_ports())
        in_ports = in_ports || p.device == board.port();
    EXPECT_TRUE(in_ports);

    QProcess kivoplc;
    kivoplc.start(QStringLiteral(KIVOPLC_PATH), {QStringLiteral("boards")});
    ASSERT_TRUE(kivoplc.waitForFinished(60000));
    EXPECT_EQ(kivoplc.exitCode(), 0);
    const QString table = QString::fromUtf8(kivoplc.readAllStandardOutput());
    EXPECT_TRUE(table.contains(QRegularExpression(QRegularExpression::escape(board.port()) +
                                                  QStringLiteral(" .* arduino:avr:uno"))))
        << table.toStdString();

    kivoplc.start(QStringLiteral(KIVOPLC_PATH),
                  {QStringLiteral("ports"), QStringLiteral("--json")});
    ASSERT_TRUE(kivoplc.waitForFinished(60000));
    EXPECT_EQ(kivoplc.exitCode(), 0);
    const JsonValue ports = parse_json(kivoplc.readAllStandardOutput());
    ASSERT_TRUE(ports.is_array());
    bool found = false;
    for (const JsonValue& p : ports.as_array()) {
        ASSERT_EQ(p.as_object().keys(),
                  (std::vector<QString>{QStringLiteral("device"), QStringLiteral("description"),
                                        QStringLiteral("hwid"), QStringLiteral("vid"),
                                        QStringLiteral("pid"), QStringLiteral("manufacturer")}));
        found = found || p.as_object().value(QStringLiteral("device")) == JsonValue(board.port());
    }
    EXPECT_TRUE(found);
}

TEST_F(ToolsTest, BoardsRunSideBySideAndCleanUpAfterThemselves)
{
    // A folder left by a board that died without cleaning up.
    const QString base = virtual_board_runtime_dir();
    const QString stale =
        base + QStringLiteral("/stale-%1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(QDir().mkpath(stale));
    {
        // The id of a process that has ended (QProcess forgets it once the process is gone).
        QProcess gone;
        gone.start(QStringLiteral(KIVO_TEST_TOOL_PATH),
                   {QStringLiteral("sleep"), QStringLiteral("100")});
        ASSERT_TRUE(gone.waitForStarted());
        const qint64 dead_pid = gone.processId();
        ASSERT_GT(dead_pid, 0);
        ASSERT_TRUE(gone.waitForFinished());
        ASSERT_FALSE(process_alive(dead_pid));
        QFile info(stale + QStringLiteral("/info.json"));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write(QStringLiteral("{\"pid\": %1}").arg(dead_pid).toUtf8());
    }

    VirtualBoardProcess a, b({}, {QStringLiteral("--board"), QStringLiteral("nano")});
    ASSERT_TRUE(a.start()) << a.error().toStdString();
    ASSERT_TRUE(b.start()) << b.error().toStdString();
    EXPECT_NE(a.port(), b.port());
    const auto found_a = virtual_board_for_port(a.port());
    const auto found_b = virtual_board_for_port(QFileInfo(b.port()).symLinkTarget());
    ASSERT_TRUE(found_a && found_b);
    EXPECT_EQ(found_a->fqbn, QStringLiteral("arduino:avr:uno"));
    EXPECT_EQ(found_b->fqbn, QStringLiteral("arduino:avr:nano"));
    EXPECT_EQ(found_b->pid, b.pid());
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo(a.port()).isSymLink());
    EXPECT_TRUE(QFileInfo(QFileInfo(a.port()).symLinkTarget()).exists());

    // The same name twice is refused while the first one runs.
    VirtualBoardProcess twin(a.name());
    EXPECT_FALSE(twin.start(5000));
    EXPECT_TRUE(a.running());

    // Both run firmware of their own.
    const QString echo = sketch(QStringLiteral("KivoEcho"));
    const QString image = compiled_image(cli, echo);
    ASSERT_TRUE(a.load(image));
    EXPECT_TRUE(a.wait_pin_level(13, 0));
    ASSERT_TRUE(a.command(QStringLiteral("pin 2 low")).has_value());
    EXPECT_TRUE(a.wait_pin_level(13, 1));
    EXPECT_EQ(b.pin_level(13), 0); // no firmware there: nothing drives D13
    EXPECT_FALSE(b.load(temp_path(QStringLiteral("missing.elf"))));

    // An upload run in another working directory than the board's, naming the images relative
    // to it.
    QProcess upload;
    upload.setWorkingDirectory(echo);
    upload.setProcessChannelMode(QProcess::MergedChannels);
    upload.start(QStringLiteral(KIVO_ARDUINO_CLI_PATH),
                 {QStringLiteral("upload"), QStringLiteral("-p"), b.port(),
                  QStringLiteral("--fqbn"), QStringLiteral("arduino:avr:uno"),
                  QStringLiteral("--input-dir"), QStringLiteral("build/arduino.avr.uno"), echo});
    ASSERT_TRUE(upload.waitForFinished(30000));
    EXPECT_EQ(upload.exitCode(), 0) << upload.readAll().toStdString();
    ASSERT_TRUE(b.command(QStringLiteral("pin 2 low")).has_value());
    EXPECT_TRUE(b.wait_pin_level(13, 1));

    const QString folder = a.folder();
    a.stop();
    EXPECT_EQ(a.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(a.process().exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(b.running());
}

TEST_F(ToolsTest, PortRestartsTheBoardWhenDtrRisesAsOnARealUno)
{
    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    ASSERT_TRUE(board.load(compiled_image(cli, sketch(QStringLiteral("KivoEcho")))));
    ASSERT_EQ(board_info(board).value("starts").toInt(), 1);

    // Each open after the close of the row before; the first open after "plugging in" raises
    // DTR, then only a close with HUPCL set drops it again.
    const struct
    {
        const char* what;
        bool hupcl_at_close;
        int restarts;
    } cases[] = {
        {"first open", true, 1},
        {"after a close with HUPCL set", false, 1},
        {"after a close with HUPCL cleared", false, 0},
        {"again after a close with HUPCL cleared", true, 0},
        {"after HUPCL was set again", true, 1},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = board_info(board).value("starts").toInt();
        RawPort port(board.port());
        ASSERT_TRUE(port.ok());
        if (first) {
            EXPECT_TRUE(port.hupcl_at_open()); // as a USB serial device starts
        }
        first = false;
        if (c.restarts) {
            // What arrives while the bootloader runs never reaches the sketch.
            port.write_line("temprano");
            EXPECT_EQ(port.read_line(), QStringLiteral("READY"));
        }
        port.write_line("hola");
        EXPECT_EQ(port.read_line(), QStringLiteral("ECHO hola"));
        EXPECT_EQ(board_info(board).value("starts").toInt(), before + c.restarts);
        port.close(c.hupcl_at_close);
        QThread::msleep(50); // the board sees the port closed before the next open
    }
}

// Long form, outside the default suite (a minute of wall time): KIVO_LONG_CHECKS=1.
TEST_F(ToolsTest, ClockKeepsWallTimeWithInputsHeldLow)
{
    if (qEnvironmentVariableIsEmpty("KIVO_LONG_CHECKS"))
        GTEST_SKIP() << "long-form check; run with KIVO_LONG_CHECKS=1";
    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    ASSERT_TRUE(board.load(compiled_image(cli, sketch(QStringLiteral("KivoEcho")))));
    // D2 and D3 are INT0 and INT1 as well; all three with pull-ups or not, held low.
    for (const char* pin : {"2", "3", "4"})
        ASSERT_EQ(board.command(QStringLiteral("pin %1 low").arg(QLatin1String(pin))),
                  QStringLiteral("ok"));
    ASSERT_TRUE(board.wait_pin_level(13, 1));
    QElapsedTimer wall;
    const double start_ms = board_info(board).value("uptime_ms").toDouble();
    wall.start();
    QThread::sleep(60);
    const double simulated_ms = board_info(board).value("uptime_ms").toDouble() - start_ms;
    const double wall_ms = static_cast<double>(wall.elapsed());
    EXPECT_EQ(board_info(board).value("starts").toInt(), 1);
    RecordProperty("simulated_per_wall",
                   QString::number(simulated_ms / wall_ms, 'f', 5).toStdString());
    EXPECT_NEAR(simulated_ms / wall_ms, 1.0, 0.002)
        << "simulated " << simulated_ms << " ms in " << wall_ms << " ms";
}

TEST_F(ToolsTest, PinReportGivesTheDutyOfEachPwmOutput)
{
    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    ASSERT_TRUE(board.load(compiled_image(cli, sketch(QStringLiteral("KivoPwm")))));
    ASSERT_TRUE(board.wait_pin_level(13, 1, 10000));

    // analogWrite(255) turns the timer output off and writes the pin HIGH: no duty then.
    const std::map<int, int> expected = {{3, 200},  {5, 1},   {6, 64},  {9, 128},
                                         {10, 254}, {11, -1}, {13, -1}, {2, -1}};
    const QJsonArray pins = board.pins().value(QStringLiteral("pins")).toArray();
    ASSERT_EQ(pins.size(), 20);
    for (const auto& [pin, duty] : expected) {
        const QJsonObject p = pins.at(pin).toObject();
        ASSERT_EQ(p.value(QStringLiteral("pin")).toInt(), pin);
        EXPECT_EQ(p.value(QStringLiteral("duty")).toInt(-1), duty) << "D" << pin;
    }
    EXPECT_EQ(pins.at(11).toObject().value(QStringLiteral("level")).toInt(), 1);
}

TEST_F(ToolsTest, MegaRunsFirmwareThatOutgrowsTheUno)
{
    VirtualBoardProcess board({}, {QStringLiteral("--board"), QStringLiteral("mega")});
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    EXPECT_EQ(board_info(board).value(QStringLiteral("fqbn")).toString(),
              QStringLiteral("arduino:avr:mega"));

    const QString folder = sketch(QStringLiteral("KivoMega"));
    const ToolResult built = cli.compile_sketch(folder, QStringLiteral("arduino:avr:mega"));
    ASSERT_EQ(built.code, 0) << built.text.toStdString();
    const auto use = parse_size_report(built.text);
    ASSERT_TRUE(use) << built.text.toStdString();
    EXPECT_GT(use->sram_used, 2048); // more than the Uno's whole SRAM
    EXPECT_EQ(use->sram_max, 8192);
    const ToolResult up =
        cli.upload_sketch(folder, QStringLiteral("arduino:avr:mega"), board.port());
    ASSERT_EQ(up.code, 0) << up.text.toStdString();

    ASSERT_TRUE(board.wait_pin_level(13, 1, 10000));
    const QJsonObject report = board.pins();
    const QJsonArray pins = report.value(QStringLiteral("pins")).toArray();
    ASSERT_EQ(pins.size(), 70);
    EXPECT_EQ(pins.at(12).toObject().value(QStringLiteral("level")).toInt(), 0);
    EXPECT_EQ(pins.at(44).toObject().value(QStringLiteral("duty")).toInt(-1), 77);
    EXPECT_EQ(pins.at(54).toObject().value(QStringLiteral("name")).toString(),
              QStringLiteral("A0"));
    EXPECT_EQ(report.value(QStringLiteral("analog")).toArray().size(), 16);

    // The Mega's inputs reach the firmware: A15 is pin 69 of the header.
    ASSERT_EQ(board.command(QStringLiteral("analog A15 700")), QStringLiteral("ok"));
    EXPECT_EQ(board.pins().value(QStringLiteral("analog")).toArray().at(15).toInt(), 700);

    // An Uno image is refused by the Mega.
    const QString pwm = sketch(QStringLiteral("KivoPwm"));
    ASSERT_EQ(cli.compile_sketch(pwm, QStringLiteral("arduino:avr:uno")).code, 0);
    const ToolResult uno = cli.upload_sketch(pwm, QStringLiteral("arduino:avr:uno"), board.port());
    EXPECT_NE(uno.code, 0);
    EXPECT_TRUE(uno.text.contains(QStringLiteral("is an ATmega2560"))) << uno.text.toStdString();
}

TEST_F(ToolsTest, MegaSerialPortsAreTerminalsOfTheirOwn)
{
    VirtualBoardProcess board({}, {QStringLiteral("--board"), QStringLiteral("mega")});
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    const QJsonObject serial = board_info(board).value(QStringLiteral("serial")).toObject();
    ASSERT_EQ(serial.keys(), (QStringList{"Serial1", "Serial2", "Serial3"}));
    const QString folder = sketch(QStringLiteral("KivoMegaPorts"));
    ASSERT_EQ(cli.compile_sketch(folder, QStringLiteral("arduino:avr:mega")).code, 0);
    ASSERT_EQ(cli.upload_sketch(folder, QStringLiteral("arduino:avr:mega"), board.port()).code, 0);

    // Opened together, each port answers only its own bytes, at the speed its firmware set.
    std::vector<std::unique_ptr<QSerialPort>> ports;
    for (const QString& name : serial.keys()) {
        const QString path = serial.value(name).toString();
        EXPECT_TRUE(QFileInfo(path).isSymLink()) << path.toStdString();
        auto port = std::make_unique<QSerialPort>(path);
        ASSERT_TRUE(port->open(QIODevice::ReadWrite)) << path.toStdString();
        ports.push_back(std::move(port));
    }
    for (size_t i = 0; i < ports.size(); ++i) {
        ports[i]->write(QByteArray("ab").append(char('x' + i)));
        ports[i]->waitForBytesWritten(1000);
    }
    for (size_t i = 0; i < ports.size(); ++i) {
        const QByteArray n(1, char('1' + i));
        const QByteArray expected = n + "a" + n + "b" + n + char('x' + i);
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < expected.size() && t.elapsed() < 5000)
            if (ports[i]->waitForReadyRead(50) || ports[i]->bytesAvailable())
                got += ports[i]->readAll();
        EXPECT_EQ(got, expected) << "Serial" << i + 1;
    }

    VirtualBoardProcess uno;
    ASSERT_TRUE(uno.start()) << uno.error().toStdString();
    EXPECT_TRUE(board_info(uno).value(QStringLiteral("serial")).toObject().isEmpty());
}

// The Modbus RTU slave end to end: a project with Modbus on Serial1 generated, compiled and
// uploaded to a virtual Mega, then read and written through Serial1 by two Modbus masters
// that nobody here wrote (mbpoll and pymodbus), and checked against what the engineering
// link on the USB port and the board's pins show.

#include "../support/virtual_board.h"
#include "cli_runner.h"
#include "core/model/project.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace kivo;

namespace {

constexpr int UNIT = 7;

Variable tag(const char* name, const char* type, const char* area, const char* pin,
             const char* access, const char* initial, const char* io_mode = "AUTO")
{
    Variable v;
    v.name = QString::fromLatin1(name);
    v.data_type = QString::fromLatin1(type);
    v.area = QString::fromLatin1(area);
    v.pin = QString::fromLatin1(pin);
    v.hmi_access = QString::fromLatin1(access);
    v.initial = QString::fromLatin1(initial);
    v.io_mode = QString::fromLatin1(io_mode);
    return v;
}

LadderElement element(const char* kind, const char* symbol, const char* parameter = "")
{
    LadderElement e;
    e.kind = QString::fromLatin1(kind);
    e.symbol = QString::fromLatin1(symbol);
    e.parameter = QString::fromLatin1(parameter);
    return e;
}

// Coils Y_Lamp 0 (written by the master), Y_Hot 1 (the logic's: Level > Limit), M_Done 2;
// discrete input X_In 0 (pin 2); input registers Raw 0 (A0), T_Run.ET 1000, T_Run.PT 1002;
// holding registers Level 0–1, Limit 2–3 (REAL), Count 4–5 (DINT), Setpoint 6 (INT).
Project modbus_project()
{
    Project p;
    p.name = QStringLiteral("ModbusMega");
    p.fqbn = QStringLiteral("arduino:avr:mega");
    p.variables = {
        tag("X_In", "BOOL", "I", "2", "RO", "FALSE", "INPUT"),
        tag("Y_Lamp", "BOOL", "Q", "13", "RW", "FALSE", "OUTPUT"),
        tag("Y_Hot", "BOOL", "Q", "12", "RO", "FALSE", "OUTPUT"),
        tag("Level", "REAL", "M", "", "RW", "25.5"),
        tag("Limit", "REAL", "M", "", "RW", "100.0"),
        tag("Count", "DINT", "M", "", "RW", "-5"),
        tag("Setpoint", "INT", "M", "", "RW", "321"),
        tag("Raw", "INT", "AI", "A0", "RO", "0"),
        tag("M_Done", "BOOL", "M", "", "RO", "FALSE"),
    };
    LadderRung compare;
    compare.elements = {element("GT", "Level", "Limit"), element("COIL", "Y_Hot")};
    LadderRung timer;
    timer.name = QStringLiteral("Network 2");
    timer.elements = {element("CONTACT", "Y_Lamp"), element("TON", "T_Run", "5000"),
                      element("COIL", "M_Done")};
    p.ladder = {compare, timer};
    p.modbus.enabled = true;
    p.modbus.unit_id = UNIT;
    p.modbus.baud = 115200;
    p.modbus.port = QStringLiteral("Serial1");
    return p;
}

// A Python that has pymodbus (Debian's, not one that a version manager put first on PATH).
QString pymodbus_python()
{
    QStringList candidates{QStringLiteral("/usr/bin/python3")};
    const QString on_path = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!on_path.isEmpty())
        candidates << on_path;
    for (const QString& python : candidates) {
        if (!QFile::exists(python))
            continue;
        QProcess p;
        p.start(python, {QStringLiteral("-c"), QStringLiteral("import pymodbus.client")});
        if (p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit &&
            p.exitCode() == 0)
            return python;
    }
    return {};
}

// pymodbus requests, one per line of `script`'s output: a small program around a client
// `c` on the port, with helpers that print what came back as one JSON line.
const char* const PY_PRELUDE = R"PY(
import json, struct, sys
from pymodbus.client import ModbusSerialClient
c = ModbusSerialClient(port=sys.argv[1], baudrate=115200, parity='N', stopbits=1,
                       bytesize=8, timeout=1, retries=0)
assert c.connect()
def show(r):
    if r is None or not hasattr(r, 'isError'):
        print(json.dumps({'error': 'none'}))
    elif r.isError() and hasattr(r, 'exception_code'):
        print(json.dumps({'exception': r.exception_code}))
    elif r.isError():
        print(json.dumps({'error': str(r)}))
    else:
        out = {'ok': True}
        if hasattr(r, 'registers'): out['registers'] = list(r.registers)
        if hasattr(r, 'bits'): out['bits'] = [1 if b else 0 for b in r.bits]
        print(json.dumps(out))
    sys.stdout.flush()
def call(f, *a, **k):
    try:
        show(f(*a, **k))
    except Exception as e:
        print(json.dumps({'error': type(e).__name__}))
        sys.stdout.flush()
def real(x):
    return list(struct.unpack('>HH', struct.pack('>f', x)))
)PY";

// mbpoll once against `port` for `unit`: the values it printed by 0-based reference.
std::map<int, QString> run_mbpoll(const QString& mbpoll, const QString& port, int unit,
                                  const QStringList& args, int* code, QString* output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(mbpoll, QStringList{"-m", "rtu", "-a", QString::number(unit), "-b", "115200", "-P",
                                "none", "-0", "-1", "-o", "1"} +
                        args + QStringList{port});
    EXPECT_TRUE(p.waitForFinished(20000));
    const QString out = QString::fromUtf8(p.readAll());
    if (code)
        *code = p.exitCode();
    if (output)
        *output = out;
    std::map<int, QString> values;
    static const QRegularExpression line(QStringLiteral("^\\[(\\d+)\\]:\\s+(\\S+)"),
                                         QRegularExpression::MultilineOption);
    for (auto m = line.globalMatch(out); m.hasNext();) {
        const auto match = m.next();
        values[match.captured(1).toInt()] = match.captured(2);
    }
    return values;
}

// The replies of a pymodbus script (see PY_PRELUDE) on `port`, one JSON object per request.
std::vector<QJsonObject> run_pymodbus(const QString& python, const QString& port,
                                      const QString& script)
{
    QProcess p;
    p.start(python, {QStringLiteral("-c"), QString::fromLatin1(PY_PRELUDE) + script, port});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    std::vector<QJsonObject> out;
    for (const QByteArray& l : p.readAllStandardOutput().split('\n'))
        if (!l.trimmed().isEmpty())
            out.push_back(QJsonDocument::fromJson(l).object());
    return out;
}

// Tag → value text, as `kivoplc online --json` shows it over the USB port.
std::map<QString, QString> online_values(const QString& port)
{
    const CliResult r = run_kivoplc(
        {QStringLiteral("online"), QStringLiteral("--json"), QStringLiteral("--port"), port});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    std::map<QString, QString> out;
    for (const auto& t : QJsonDocument::fromJson(r.out.toUtf8()).object().value("tags").toArray())
        out[t.toObject().value("name").toString()] = t.toObject().value("value").toString();
    return out;
}

int board_pin_level(VirtualBoardProcess& board, int pin)
{
    const QJsonObject pins =
        QJsonDocument::fromJson(board.command(QStringLiteral("pins")).value_or(QString()).toUtf8())
            .object();
    for (const auto& p : pins.value("pins").toArray())
        if (p.toObject().value("pin").toInt() == pin)
            return p.toObject().value("level").toInt();
    return -1;
}

// A virtual board running a Modbus project, compiled and uploaded once for its suite (each
// suite, Derived, has a board of its own), and the two Modbus clients nobody here wrote.
template <typename Derived> class ModbusBoardTest : public ::testing::Test
{
protected:
    // The board started with `board_args` and `p` uploaded to it; the clients talk to the
    // board's serial port `modbus_serial` (as its `info` names it), or to its USB port when
    // that is empty.
    static void start(const Project& p, const QStringList& board_args,
                      const QString& modbus_serial)
    {
        if (VirtualBoardProcess::program().isEmpty())
            return;
        mbpoll_ = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
        python_ = pymodbus_python();
        if (mbpoll_.isEmpty() || python_.isEmpty())
            return;
        use_only_the_build_trees_arduino_cli();
        dir_ = std::make_unique<QTemporaryDir>();
        project_path_ = dir_->filePath(p.name + QStringLiteral(".kivoplc"));
        p.save(project_path_);
        board_ = std::make_unique<VirtualBoardProcess>(QString(), board_args);
        if (!board_->start()) {
            setup_error_ = board_->error();
            return;
        }
        const CliResult up = run_kivoplc(
            {QStringLiteral("upload"), project_path_, QStringLiteral("--port"), board_->port()},
            {}, 300000);
        if (up.code != 0) {
            setup_error_ =
                QStringLiteral("upload failed (%1): %2\n%3").arg(up.code).arg(up.out, up.err);
            return;
        }
        if (modbus_serial.isEmpty()) {
            modbus_port_ = board_->port();
            return;
        }
        const QJsonObject info =
            QJsonDocument::fromJson(board_->command(QStringLiteral("info")).value_or(QString()).toUtf8())
                .object();
        modbus_port_ = info.value("serial").toObject().value(modbus_serial).toString();
        if (modbus_port_.isEmpty())
            setup_error_ = QStringLiteral("the virtual board lists no %1: ").arg(modbus_serial) +
                           QJsonDocument(info).toJson(QJsonDocument::Compact);
    }
    static void TearDownTestSuite()
    {
        board_.reset();
        dir_.reset();
    }

    void SetUp() override
    {
        if (VirtualBoardProcess::program().isEmpty())
            GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
        if (mbpoll_.isEmpty() || python_.isEmpty()) {
            const QString missing = QStringLiteral("the Modbus clients mbpoll and "
                                                   "python3-pymodbus (scripts/install-deps.sh)");
            // CI installs them: there a missing client is a failure, not a skip.
            if (qEnvironmentVariableIsSet("CI"))
                FAIL() << "missing " << missing.toStdString();
            GTEST_SKIP() << "missing " << missing.toStdString();
        }
        ASSERT_TRUE(setup_error_.isEmpty()) << setup_error_.toStdString();
        ASSERT_TRUE(board_->running());
    }

    // mbpoll once: the values it printed by 0-based reference.
    static std::map<int, QString> mbpoll(const QStringList& args, int* code = nullptr,
                                         QString* output = nullptr)
    {
        return run_mbpoll(mbpoll_, modbus_port_, UNIT, args, code, output);
    }

    // The replies of a pymodbus script (see PY_PRELUDE), one JSON object per request.
    static std::vector<QJsonObject> pymodbus(const QString& script)
    {
        return run_pymodbus(python_, modbus_port_, script);
    }

    // Tag → value text, as `kivoplc online --json` shows it over the USB port.
    static std::map<QString, QString> online() { return online_values(board_->port()); }

    static int pin_level(int pin) { return board_pin_level(*board_, pin); }

    // Every table as mbpoll reads it shows what the engineering link showed (`link`): mbpoll's
    // table and reference, then the tag.
    static void expect_every_table_shows(const std::map<QString, QString>& link)
    {
        const struct
        {
            QStringList args;
            int reference;
            const char* tag;
        } cases[] = {
            {{"-t", "0", "-r", "0", "-c", "3"}, 0, "Y_Lamp"},
            {{"-t", "0", "-r", "0", "-c", "3"}, 1, "Y_Hot"},
            {{"-t", "0", "-r", "0", "-c", "3"}, 2, "M_Done"},
            {{"-t", "1", "-r", "0", "-c", "1"}, 0, "X_In"},
            {{"-t", "3", "-r", "0", "-c", "1"}, 0, "Raw"},
            {{"-t", "4:float", "-B", "-r", "0", "-c", "2"}, 0, "Level"},
            {{"-t", "4:float", "-B", "-r", "0", "-c", "2"}, 2, "Limit"},
            {{"-t", "4:int", "-B", "-r", "4", "-c", "1"}, 4, "Count"},
            {{"-t", "4", "-r", "6", "-c", "1"}, 6, "Setpoint"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.tag);
            int code = -1;
            QString out;
            const std::map<int, QString> values = mbpoll(c.args, &code, &out);
            ASSERT_EQ(code, 0) << out.toStdString();
            ASSERT_EQ(values.count(c.reference), 1u) << out.toStdString();
            const QString expected = link.at(QString::fromLatin1(c.tag));
            EXPECT_DOUBLE_EQ(values.at(c.reference).toDouble(), expected.toDouble())
                << "mbpoll " << values.at(c.reference).toStdString() << ", link "
                << expected.toStdString();
        }
    }

    // A coil → the output pin 13; a REAL set-point in two registers → the comparison's output,
    // pin 12, and the link shows both; then below the limit again and the lamp off.
    static void writes_reach_the_pins_and_the_logic()
    {
        const std::vector<QJsonObject> r = pymodbus(QStringLiteral(R"PY(
call(c.write_coil, 0, True, slave=7)
call(c.write_registers, 0, real(150.0), slave=7)
call(c.read_holding_registers, 0, 2, slave=7)
)PY"));
        ASSERT_EQ(r.size(), 3u);
        EXPECT_TRUE(r[0].value("ok").toBool()) << QJsonDocument(r[0]).toJson().toStdString();
        EXPECT_TRUE(r[1].value("ok").toBool()) << QJsonDocument(r[1]).toJson().toStdString();
        // 150.0f is 0x43160000.
        EXPECT_EQ(r[2].value("registers").toArray(), (QJsonArray{0x4316, 0x0000}));
        EXPECT_TRUE(QTest::qWaitFor([] { return pin_level(13) == 1 && pin_level(12) == 1; }, 3000))
            << "pin 13 " << pin_level(13) << ", pin 12 " << pin_level(12);
        const std::map<QString, QString> link = online();
        ASSERT_EQ(link.count(QStringLiteral("Level")), 1u);
        EXPECT_DOUBLE_EQ(link.at(QStringLiteral("Level")).toDouble(), 150.0);
        EXPECT_EQ(link.at(QStringLiteral("Y_Lamp")), QStringLiteral("1"));
        EXPECT_EQ(link.at(QStringLiteral("Y_Hot")), QStringLiteral("1"));

        const std::vector<QJsonObject> back = pymodbus(QStringLiteral(R"PY(
call(c.write_registers, 0, real(99.5), slave=7)
call(c.write_coils, 0, [False], slave=7)
)PY"));
        ASSERT_EQ(back.size(), 2u);
        EXPECT_TRUE(back[0].value("ok").toBool() && back[1].value("ok").toBool());
        EXPECT_TRUE(QTest::qWaitFor([] { return pin_level(13) == 0 && pin_level(12) == 0; }, 3000));
    }

    static inline std::unique_ptr<QTemporaryDir> dir_;
    static inline std::unique_ptr<VirtualBoardProcess> board_;
    static inline QString project_path_;
    static inline QString setup_error_;
    static inline QString mbpoll_;
    static inline QString python_;
    static inline QString modbus_port_;
};

class ModbusVirtualMega : public ModbusBoardTest<ModbusVirtualMega>
{
protected:
    // Opening the USB port must not restart the board: values written over Modbus are
    // checked across engineering-link sessions.
    static void SetUpTestSuite()
    {
        start(modbus_project(),
              {QStringLiteral("--board"), QStringLiteral("mega"), QStringLiteral("--no-open-reset")},
              QStringLiteral("Serial1"));
    }
};

TEST_F(ModbusVirtualMega, EveryTableReadsWhatTheEngineeringLinkShows)
{
    ASSERT_EQ(board_->command(QStringLiteral("pin 2 high")), QStringLiteral("ok"));
    ASSERT_EQ(board_->command(QStringLiteral("analog A0 612")), QStringLiteral("ok"));
    // The input image is read at the start of each scan.
    QTest::qWait(300);
    const std::map<QString, QString> link = online();
    ASSERT_EQ(link.count(QStringLiteral("Level")), 1u);
    expect_every_table_shows(link);
    // The values are the project's, not zeros that agree by chance.
    EXPECT_EQ(link.at(QStringLiteral("X_In")), QStringLiteral("1"));
    EXPECT_EQ(link.at(QStringLiteral("Raw")), QStringLiteral("612"));
    EXPECT_DOUBLE_EQ(link.at(QStringLiteral("Level")).toDouble(), 25.5);
    EXPECT_EQ(link.at(QStringLiteral("Count")), QStringLiteral("-5"));

    // The timer's preset from input register 1002, its ET beside it.
    const std::map<int, QString> timer = mbpoll({"-t", "3:int", "-B", "-r", "1000", "-c", "2"});
    ASSERT_EQ(timer.count(1002), 1u);
    EXPECT_EQ(timer.at(1002), QStringLiteral("5000"));
}

TEST_F(ModbusVirtualMega, WritesReachThePinsAndTheLogic)
{
    writes_reach_the_pins_and_the_logic();
    if (HasFatalFailure())
        return;

    // A forced tag reports its forced value, and the force holds against a Modbus write.
    ASSERT_EQ(run_kivoplc({"force", "--port", board_->port(), "Setpoint", "555"}).code, 0);
    const std::vector<QJsonObject> forced = pymodbus(QStringLiteral(R"PY(
call(c.read_holding_registers, 6, 1, slave=7)
call(c.write_register, 6, 1, slave=7)
call(c.read_holding_registers, 6, 1, slave=7)
)PY"));
    ASSERT_EQ(run_kivoplc({"unforce", "--port", board_->port(), "Setpoint"}).code, 0);
    ASSERT_EQ(forced.size(), 3u);
    EXPECT_EQ(forced[0].value("registers").toArray(), (QJsonArray{555}));
    EXPECT_TRUE(forced[1].value("ok").toBool());
    EXPECT_EQ(forced[2].value("registers").toArray(), (QJsonArray{555}));
    // Unforced, a write takes again.
    const std::vector<QJsonObject> free = pymodbus(QStringLiteral(R"PY(
call(c.write_register, 6, 1234, slave=7)
call(c.read_holding_registers, 6, 1, slave=7)
)PY"));
    ASSERT_EQ(free.size(), 2u);
    EXPECT_EQ(free[1].value("registers").toArray(), (QJsonArray{1234}));
}

TEST_F(ModbusVirtualMega, BadRequestsGetExceptionsAndOtherUnitsNoReply)
{
    const std::vector<QJsonObject> r = pymodbus(QStringLiteral(R"PY(
call(c.read_holding_registers, 7, 1, slave=7)      # nothing at 7
call(c.read_holding_registers, 5, 3, slave=7)      # runs past Setpoint into 7
call(c.read_coils, 2, 2, slave=7)                  # coil 3 is not mapped
call(c.write_coil, 1, True, slave=7)               # Y_Hot is read only
call(c.write_registers, 6, [1, 2], slave=7)        # Setpoint, then nothing
call(c.read_input_registers, 1001, 126, slave=7)   # above 125 registers
call(c.read_holding_registers, 0, 2, slave=9)      # another unit
call(c.read_holding_registers, 6, 1, slave=7)      # and the slave still answers
)PY"));
    ASSERT_EQ(r.size(), 8u);
    const int expected[] = {2, 2, 2, 2, 2, 3};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(r[size_t(i)].value("exception").toInt(), expected[i])
            << "request " << i << ": " << QJsonDocument(r[size_t(i)]).toJson().toStdString();
    EXPECT_TRUE(r[6].contains("error")) << QJsonDocument(r[6]).toJson().toStdString();
    EXPECT_TRUE(r[7].value("ok").toBool()) << QJsonDocument(r[7]).toJson().toStdString();
    // The refused write of two registers left Setpoint alone.
    EXPECT_NE(r[7].value("registers").toArray(), (QJsonArray{1}));
}

TEST_F(ModbusVirtualMega, TheEngineeringLinkKeepsWorkingDuringModbusTraffic)
{
    // mbpoll polls all holding registers every 20 ms while the link writes and reads
    // (line-buffered, so every poll it printed is there when it stops).
    const QString stdbuf = QStandardPaths::findExecutable(QStringLiteral("stdbuf"));
    ASSERT_FALSE(stdbuf.isEmpty());
    QProcess poller;
    poller.setProcessChannelMode(QProcess::MergedChannels);
    poller.start(stdbuf, QStringList{"-oL", mbpoll_, "-m", "rtu", "-a", QString::number(UNIT),
                                     "-b", "115200", "-P", "none", "-0", "-l", "20", "-o", "1",
                                     "-t", "4", "-r", "0", "-c", "7", modbus_port_});
    ASSERT_TRUE(poller.waitForStarted());
    QTest::qWait(500);
    ASSERT_EQ(run_kivoplc({"write", "--port", board_->port(), "Count", "424242"}).code, 0);
    const std::map<QString, QString> link = online();
    EXPECT_EQ(link.at(QStringLiteral("Count")), QStringLiteral("424242"));
    QTest::qWait(500);
    poller.terminate();
    poller.waitForFinished(5000);
    const QString out = QString::fromUtf8(poller.readAll());
    EXPECT_GE(out.count(QStringLiteral("-- Polling slave")), 10) << out.right(2000).toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("failed"))) << out.right(2000).toStdString();
    // Count 424242 = 0x00067932: registers 4 and 5, high word first, once the link wrote it.
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("\\[4\\]:\\s+6\\s+\\[5\\]:\\s+31026\\s"))))
        << out.right(2000).toStdString();
    // The poller was stopped mid-exchange: a reply to it may still be on its way, and a master
    // that reads it first takes it for garbage and gives up, as a real one would; it asks again.
    std::map<int, QString> after;
    for (int attempt = 0; attempt < 3 && !after.count(4); ++attempt) {
        QTest::qWait(100);
        after = mbpoll({"-t", "4:int", "-B", "-r", "4", "-c", "1"});
    }
    ASSERT_EQ(after.count(4), 1u);
    EXPECT_EQ(after.at(4), QStringLiteral("424242"));
}

// The same map on a virtual Uno, whose only port is the USB one: the engineering link and
// the Modbus masters take turns on it, each holding the port while it runs.
class ModbusVirtualUno : public ModbusBoardTest<ModbusVirtualUno>
{
protected:
    static void SetUpTestSuite()
    {
        Project p = modbus_project();
        p.name = QStringLiteral("ModbusUno");
        p.fqbn = QStringLiteral("arduino:avr:uno");
        p.modbus.port = QStringLiteral("USB");
        start(p, {QStringLiteral("--no-open-reset")}, QString());
    }
};

TEST_F(ModbusVirtualUno, TheUsbPortServesModbusBetweenTwoLinkSessions)
{
    ASSERT_EQ(board_->command(QStringLiteral("pin 2 high")), QStringLiteral("ok"));
    ASSERT_EQ(board_->command(QStringLiteral("analog A0 407")), QStringLiteral("ok"));
    QTest::qWait(300);
    // A session first, then Modbus, then a session again: each one alone on the port.
    const std::map<QString, QString> before = online();
    ASSERT_EQ(before.count(QStringLiteral("Level")), 1u);
    EXPECT_EQ(before.at(QStringLiteral("Raw")), QStringLiteral("407"));
    expect_every_table_shows(before);
    EXPECT_EQ(before.at(QStringLiteral("X_In")), QStringLiteral("1"));
    EXPECT_EQ(before.at(QStringLiteral("Count")), QStringLiteral("-5"));

    const std::map<QString, QString> after = online();
    ASSERT_EQ(after.count(QStringLiteral("Raw")), 1u);
    EXPECT_EQ(after.at(QStringLiteral("Raw")), QStringLiteral("407"));
    EXPECT_EQ(after.at(QStringLiteral("Setpoint")), before.at(QStringLiteral("Setpoint")));
}

TEST_F(ModbusVirtualUno, WritesOverUsbReachThePinAndTheLogic)
{
    writes_reach_the_pins_and_the_logic();
}

TEST_F(ModbusVirtualUno, BadRequestsOverUsbAndTheLinkAfterThem)
{
    const std::vector<QJsonObject> r = pymodbus(QStringLiteral(R"PY(
call(c.read_holding_registers, 7, 1, slave=7)          # nothing at 7
call(c.read_coils, 2, 2, slave=7)                      # coil 3 is not mapped
call(c.read_holding_registers, 0, 2, slave=9)          # another unit
call(c.read_holding_registers, 6, 1, slave=7)          # the slave still answers
call(c.write_registers, 0, [0] * 12, slave=7)          # longer than the map can take
call(c.read_holding_registers, 6, 1, slave=7)          # and it still answers
)PY"));
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].value("exception").toInt(), 2) << QJsonDocument(r[0]).toJson().toStdString();
    EXPECT_EQ(r[1].value("exception").toInt(), 2) << QJsonDocument(r[1]).toJson().toStdString();
    EXPECT_TRUE(r[2].contains("error")) << QJsonDocument(r[2]).toJson().toStdString();
    EXPECT_TRUE(r[3].value("ok").toBool()) << QJsonDocument(r[3]).toJson().toStdString();
    // A request longer than the 2 KB board's buffer is dropped unanswered, nothing written.
    EXPECT_TRUE(r[4].contains("error")) << QJsonDocument(r[4]).toJson().toStdString();
    EXPECT_TRUE(r[5].value("ok").toBool()) << QJsonDocument(r[5]).toJson().toStdString();
    EXPECT_EQ(r[5].value("registers").toArray(), r[3].value("registers").toArray());
    // The link right after them.
    const std::map<QString, QString> link = online();
    ASSERT_EQ(link.count(QStringLiteral("Setpoint")), 1u);
    EXPECT_EQ(link.at(QStringLiteral("Setpoint")),
              QString::number(r[3].value("registers").toArray().at(0).toInt()));
}

TEST_F(ModbusVirtualUno, ARestartOverTheSharedPortIsAnsweredAndModbusServesAfterIt)
{
    // The acknowledgement must leave the port before the watchdog resets the board, also
    // through the port's sharing.
    const CliResult r = run_kivoplc({QStringLiteral("restart"), QStringLiteral("--warm"),
                                     QStringLiteral("--yes"), QStringLiteral("--port"),
                                     board_->port()},
                                    {}, 30000);
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("KIVO|RESTARTACK|WARM"))) << r.out.toStdString();
    int code = -1;
    QString out;
    const std::map<int, QString> values = mbpoll({"-t", "4", "-r", "6", "-c", "1"}, &code, &out);
    ASSERT_EQ(code, 0) << out.toStdString();
    EXPECT_EQ(values.count(6), 1u) << out.toStdString();
}

} // namespace

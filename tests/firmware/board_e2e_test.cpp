// End to end on a virtual Uno: the demonstration project generated, compiled and uploaded
// with the arduino-cli stand-in, then driven over its serial port with the engineering
// protocol: handshake, forcing an output against the logic, and reading back the project.

#include "virtual_board.h"

#include "bench/uno_bench_projects.h"

#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/hmi_exposure.h"
#include "core/importers/arduino_sketch_adapter.h"
#include "core/model/json.h"
#include "core/model/project.h"
#include "core/online/compact_catalog.h"
#include "core/online/compact_frame.h"
#include "core/tags/tag_table.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

#include <gtest/gtest.h>
#include <zlib.h>

namespace kivo {
namespace {

const QString STAND_IN = QStringLiteral(KIVO_BINARY_DIR "/tools/arduino-cli/arduino-cli");
const QString FQBN = QStringLiteral("arduino:avr:uno");

QString run_tool(const QStringList& args, int* code)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(STAND_IN, args);
    p.waitForFinished(180000);
    *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

// The tool side of the line protocol, with time-outs instead of an event loop.
class Link
{
public:
    bool open(const QString& port)
    {
        serial_.setPortName(port);
        serial_.setBaudRate(115200);
        return serial_.open(QIODevice::ReadWrite);
    }

    // Sends one request and collects reply lines until one satisfies `last`.
    QStringList ask(const QString& request, const std::function<bool(const QString&)>& last,
                    int timeout_ms = 5000, bool send = true)
    {
        if (send) {
            serial_.write((request + QLatin1Char('\n')).toUtf8());
            serial_.waitForBytesWritten(1000);
        }
        QStringList lines;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeout_ms) {
            while (buffer_.contains('\n')) {
                const qsizetype nl = buffer_.indexOf('\n');
                QString line = QString::fromUtf8(buffer_.left(nl));
                buffer_.remove(0, nl + 1);
                line.remove(QLatin1Char('\r'));
                lines << line;
                if (last(line))
                    return lines;
            }
            if (serial_.waitForReadyRead(50))
                buffer_ += serial_.readAll();
        }
        return lines;
    }

    // Sends raw bytes at once (several requests in one write).
    void send_raw(const QByteArray& bytes)
    {
        serial_.write(bytes);
        serial_.waitForBytesWritten(1000);
    }

    // Collects reply lines until `last` holds for one (nothing sent).
    QStringList collect(const std::function<bool(const QString&)>& last, int timeout_ms = 10000)
    {
        return ask(QString(), last, timeout_ms, false);
    }

    QString ask_one(const QString& request, int timeout_ms = 5000)
    {
        const QStringList lines = ask(
            request, [](const QString&) { return true; }, timeout_ms);
        return lines.isEmpty() ? QString() : lines.last();
    }

    // Sends a frame and returns the first good frame that comes back (text around it is
    // dropped); nullopt when none comes in time.
    std::optional<compact::Frame> ask_frame(const compact::Frame& request, int timeout_ms = 5000)
    {
        send_raw(compact::encode_frame(request));
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeout_ms) {
            for (;;) {
                const qsizetype open = buffer_.indexOf('\0');
                const qsizetype close = open < 0 ? -1 : buffer_.indexOf('\0', open + 1);
                if (close < 0)
                    break;
                const compact::DecodedFrame d =
                    compact::decode_frame(buffer_.mid(open + 1, close - open - 1));
                buffer_.remove(0, d.ok() ? close + 1 : close);
                if (d.ok())
                    return d.frame;
            }
            if (serial_.waitForReadyRead(50))
                buffer_ += serial_.readAll();
        }
        return std::nullopt;
    }

    // Sends one request frame and feeds the bytes that come back to `take` (text and frames
    // as they are split) until it says the reply is complete.
    bool exchange_frames(const QByteArray& frame,
                         const std::function<bool(const compact::StreamSplitter::Piece&)>& take,
                         int timeout_ms = 5000)
    {
        serial_.write(frame);
        serial_.waitForBytesWritten(1000);
        compact::StreamSplitter splitter;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeout_ms) {
            if (!serial_.waitForReadyRead(50))
                continue;
            for (const compact::StreamSplitter::Piece& piece : splitter.feed(serial_.readAll()))
                if (take(piece))
                    return true;
        }
        return false;
    }

    void drain()
    {
        while (serial_.waitForReadyRead(100))
            serial_.readAll();
        buffer_.clear();
    }

private:
    QSerialPort serial_;
    QByteArray buffer_;
};

QString field(const QString& line, int i)
{
    return line.section(QLatin1Char('|'), i, i);
}

// Generates the project into folder, compiles it, uploads it onto the started board and
// opens the link; returns the firmware's first HELLO reply.
void boot(const Project& p, const QString& folder, VirtualBoardProcess& board, Link& link,
          QString* hello)
{
    ArduinoCodeGenerator generator(p);
    const QString sketch = QFileInfo(generator.export_sketch(folder)).absolutePath();
    int code = 0;
    QString out = run_tool({"compile", "--fqbn", FQBN, "--export-binaries", sketch}, &code);
    ASSERT_EQ(code, 0) << out.toStdString();
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    out = run_tool({"upload", "-p", board.port(), "--fqbn", FQBN, sketch}, &code);
    ASSERT_EQ(code, 0) << out.toStdString();
    ASSERT_TRUE(link.open(board.port()));
    // Opening the port restarts the firmware, as on a real Uno: wait until it answers.
    for (int i = 0; i < 50 && !hello->startsWith("KIVO|HELLO"); ++i) {
        link.drain();
        *hello = link.ask_one("KIVO|HELLO", 200);
    }
}

// Reads the whole project image with PROJINFO and PROJREAD and inflates it.
Project read_back(Link& link, const ProjectArchive& archive)
{
    const QString info = link.ask_one("KIVO|PROJINFO");
    EXPECT_TRUE(info.startsWith("KIVO|PROJINFO|1|")) << info.toStdString();
    const uint size = field(info, 3).toUInt();
    EXPECT_EQ(size, static_cast<uint>(archive.compressed.size()));
    EXPECT_EQ(field(info, 4).toUInt(), archive.crc);
    QByteArray image;
    while (static_cast<uint>(image.size()) < size) {
        const QString chunk = link.ask_one(QStringLiteral("KIVO|PROJREAD|%1").arg(image.size()));
        const QByteArray bytes = QByteArray::fromHex(field(chunk, 3).toLatin1());
        if (field(chunk, 2) != QString::number(image.size()) || bytes.isEmpty() ||
            bytes.size() > 40) {
            ADD_FAILURE() << "bad piece: " << chunk.toStdString();
            return {};
        }
        image += bytes;
    }
    EXPECT_EQ(image, archive.compressed);
    QByteArray json(1 << 20, '\0');
    uLongf n = static_cast<uLongf>(json.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(json.data()), &n,
                         reinterpret_cast<const Bytef*>(image.constData()),
                         static_cast<uLong>(image.size())),
              Z_OK);
    json.resize(static_cast<qsizetype>(n));
    return Project::from_dict(parse_json(json));
}

TEST(BoardEndToEnd, DemoProjectOnAVirtualUno)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Project demo = Project::demo();
    const ProjectArchive archive = project_archive(demo); // what the sketch embeds
    VirtualBoardProcess board;
    Link link;
    QString hello;
    boot(demo, dir.path(), board, link, &hello);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    EXPECT_EQ(hello, "KIVO|HELLO|1|KIVO Arduino PLC");
    EXPECT_EQ(link.ask_one("KIVO|CAPS"),
              "KIVO|CAPS|ENGALL,WRITE,FORCE,UNFORCE,PROJECT_READ,FRAMES,SUBSCRIBE,RESTART");

    auto engall = [&] {
        return link.ask("KIVO|ENGALL", [](const QString& l) { return l == "KIVO|ENDENG"; });
    };
    QStringList eng = engall();
    ASSERT_FALSE(eng.isEmpty());
    EXPECT_EQ(eng.last(), "KIVO|ENDENG");
    QStringList names;
    for (const QString& line : eng)
        if (line.startsWith("KIVO|ENG|"))
            names << field(line, 2);
    EXPECT_EQ(names, QStringList({"X_Start", "X_Stop", "Y_LED", "M_Run", "Counter", "Setpoint",
                                  "@T_Proceso.Q", "@T_Proceso.DN", "@T_Proceso.TT", "@T_Proceso.EN",
                                  "@T_Proceso.IN", "@T_Proceso.ET", "@T_Proceso.PT",
                                  "@IO.Y_LED.PIN_HIGH"}));
    EXPECT_TRUE(eng.contains("KIVO|ENG|Y_LED|BOOL|RW|0|0|1"));
    EXPECT_TRUE(eng.contains("KIVO|ENG|@T_Proceso.PT|DWORD|NONE|1000|0|0"));

    // The logic holds Y_LED off (start not pressed); a force wins over it and reaches pin 13.
    ASSERT_EQ(board.pin_level(13), 0);
    EXPECT_EQ(link.ask_one("KIVO|FORCE|Y_LED|1"), "KIVO|FORCEACK|Y_LED|BOOL|1");
    EXPECT_TRUE(board.wait_pin_level(13, 1));
    QThread::msleep(100); // many scans later it is still forced
    EXPECT_EQ(board.pin_level(13), 1);
    eng = engall();
    EXPECT_TRUE(eng.contains("KIVO|ENG|Y_LED|BOOL|RW|1|1|1"));
    EXPECT_TRUE(eng.contains("KIVO|ENG|@IO.Y_LED.PIN_HIGH|BOOL|NONE|1|0|0"));
    EXPECT_EQ(link.ask_one("KIVO|UNFORCE|Y_LED"), "KIVO|UNFORCEACK|Y_LED|BOOL|0");
    EXPECT_TRUE(board.wait_pin_level(13, 0));

    // The real logic: start pressed (active low) lights the LED and the TON starts timing.
    ASSERT_EQ(board.command("pin 2 low").value_or(QString()), "ok");
    EXPECT_TRUE(board.wait_pin_level(13, 1));
    EXPECT_EQ(link.ask_one("KIVO|GET|M_Run"), "KIVO|VAL|M_Run|BOOL|0");
    QElapsedTimer t;
    t.start();
    QString run;
    while (t.elapsed() < 5000 && run != "KIVO|VAL|M_Run|BOOL|1") {
        QThread::msleep(50);
        run = link.ask_one("KIVO|GET|M_Run");
    }
    EXPECT_EQ(run, "KIVO|VAL|M_Run|BOOL|1");
    EXPECT_GE(t.elapsed(), 500); // the 1000 ms preset runs on the board's clock

    // Project read-back: size and CRC match the generator's archive, and it inflates to the
    // project.
    const QString info = link.ask_one("KIVO|PROJINFO");
    ASSERT_TRUE(info.startsWith("KIVO|PROJINFO|1|")) << info.toStdString();
    const uint size = field(info, 3).toUInt();
    const uint crc = field(info, 4).toUInt();
    EXPECT_EQ(size, static_cast<uint>(archive.compressed.size()));
    EXPECT_EQ(crc, archive.crc);
    QByteArray image;
    while (static_cast<uint>(image.size()) < size) {
        const QString chunk = link.ask_one(QStringLiteral("KIVO|PROJREAD|%1").arg(image.size()));
        ASSERT_EQ(field(chunk, 2), QString::number(image.size())) << chunk.toStdString();
        const QByteArray bytes = QByteArray::fromHex(field(chunk, 3).toLatin1());
        ASSERT_FALSE(bytes.isEmpty());
        ASSERT_LE(bytes.size(), 40);
        image += bytes;
    }
    EXPECT_EQ(link.ask_one(QStringLiteral("KIVO|PROJREAD|%1").arg(size)), "KIVO|ERR|PROJECT_RANGE");
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(image.constData()),
                    static_cast<uInt>(image.size())),
              crc);
    QByteArray json(1 << 20, '\0');
    uLongf n = static_cast<uLongf>(json.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(json.data()), &n,
                         reinterpret_cast<const Bytef*>(image.constData()),
                         static_cast<uLong>(image.size())),
              Z_OK);
    json.resize(static_cast<qsizetype>(n));
    EXPECT_EQ(Project::from_dict(parse_json(json)), demo);
}

// An adapted sketch's int8_t and short globals on the board: on AVR neither is a
// fixed-width type of the bridge, and the int8_t one has its own one-byte storage.
TEST(BoardEndToEnd, AdaptedSketchSmallIntegersOnAVirtualUno)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Project p = Project::blank();
    p.fqbn = FQBN;
    ArduinoSketchAdapter::adapt(
        p, ArduinoSketchAdapter::read_sketch(QStringLiteral(TEST_DATA_DIR "/importers/riego.ino")),
        QStringLiteral("riego.ino"));
    VirtualBoardProcess board;
    Link link;
    QString hello;
    boot(p, dir.path(), board, link, &hello);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    ASSERT_TRUE(hello.startsWith("KIVO|HELLO|1|")) << hello.toStdString();

    const QStringList eng =
        link.ask("KIVO|ENGALL", [](const QString& l) { return l == "KIVO|ENDENG"; });
    EXPECT_TRUE(eng.contains("KIVO|ENG|ajuste|INT|RW|-2|0|1")) << eng.join('\n').toStdString();
    // The sketch never writes ajuste itself: every value below is the bridge's.
    // Values outside the storage range are refused and change nothing.
    const char* const steps[][2] = {
        {"KIVO|WRITE|ajuste|300", "KIVO|ERR|OUT_OF_RANGE|ajuste"},
        {"KIVO|WRITE|ajuste|-300", "KIVO|ERR|OUT_OF_RANGE|ajuste"},
        {"KIVO|GET|ajuste", "KIVO|VAL|ajuste|INT|-2"},
        {"KIVO|WRITE|ajuste|-5", "KIVO|WRITEACK|ajuste|INT|-5"},
        {"KIVO|WRITE|ajuste|-5.9", "KIVO|ERR|BAD_VALUE|ajuste"},
        {"KIVO|FORCE|ajuste|99", "KIVO|FORCEACK|ajuste|INT|99"},
        {"KIVO|FORCE|ajuste|1000", "KIVO|ERR|OUT_OF_RANGE|ajuste"},
        {"KIVO|GET|ajuste", "KIVO|VAL|ajuste|INT|99"},
        {"KIVO|UNFORCE|ajuste", "KIVO|UNFORCEACK|ajuste|INT|-5"},
        {"KIVO|GET|ajuste", "KIVO|VAL|ajuste|INT|-5"},
        // lecturas counts up in the sketch's loop; the replies come before the next pass.
        {"KIVO|WRITE|lecturas|40000", "KIVO|ERR|OUT_OF_RANGE|lecturas"},
        {"KIVO|FORCE|lecturas|-32768", "KIVO|FORCEACK|lecturas|INT|-32768"},
        {"KIVO|WRITE|lecturas|-1234.5", "KIVO|ERR|BAD_VALUE|lecturas"},
    };
    for (const auto& step : steps)
        EXPECT_EQ(link.ask_one(QString::fromLatin1(step[0])).toStdString(), step[1]) << step[0];
    // Forced, the counter keeps its forced value through the sketch's own lecturas++.
    QThread::msleep(100);
    EXPECT_EQ(link.ask_one("KIVO|GET|lecturas"), "KIVO|VAL|lecturas|INT|-32768");
    EXPECT_EQ(link.ask("KIVO|FORCES", [](const QString& l) { return l == "KIVO|ENDFORCES"; })
                  .filter("KIVO|FORCESTATE|lecturas|INT|")
                  .size(),
              1);
}

// The large project (200 tags, 350 registry entries in flash) on a virtual Uno: catalogs,
// writes, the force pool and its limit, requests sent while a long reply streams, and the
// project read-back.
TEST(BoardEndToEnd, LargeProjectOnAVirtualUno)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Project p = bench::large_project();
    ASSERT_EQ(p.variables.size(), 200u);
    const ProjectArchive archive = project_archive(p);
    VirtualBoardProcess board;
    Link link;
    QString hello;
    boot(p, dir.path(), board, link, &hello);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    ASSERT_TRUE(hello.startsWith("KIVO|HELLO|1|")) << hello.toStdString();

    // Every tag, then every diagnostic entry, in registration order.
    QStringList expected_names;
    QStringList visible;
    for (const Variable& v : p.variables) {
        expected_names << v.name;
        if (v.hmi_access != "NONE")
            visible << v.name;
    }
    ArduinoCodeGenerator generator(p);
    for (const DiagEntry& e : generator._runtime_diag_entries())
        expected_names << e.name;
    ASSERT_EQ(expected_names.size(), 350);

    auto is_end = [](const char* word) {
        return [word](const QString& l) { return l == QLatin1String(word); };
    };
    const QStringList list = link.ask("KIVO|LIST", is_end("KIVO|END"), 15000);
    QStringList listed;
    for (const QString& line : list)
        if (line.startsWith("KIVO|VAR|"))
            listed << field(line, 2);
    EXPECT_EQ(listed, visible);
    EXPECT_TRUE(list.contains("KIVO|VAR|MI_1|INT|RW|0"));
    EXPECT_TRUE(list.contains("KIVO|VAR|MR_2|REAL|RW|0.000000"));
    EXPECT_TRUE(list.contains("KIVO|VAR|MB_3|BOOL|RO|0"));

    const auto engall = [&] { return link.ask("KIVO|ENGALL", is_end("KIVO|ENDENG"), 15000); };
    QStringList eng = engall();
    QStringList names;
    for (const QString& line : eng)
        if (line.startsWith("KIVO|ENG|"))
            names << field(line, 2);
    EXPECT_EQ(names, expected_names);
    EXPECT_TRUE(eng.contains("KIVO|ENG|MR_5|REAL|NONE|0.000000|0|1"));
    EXPECT_TRUE(eng.contains("KIVO|ENG|@T_16.PT|DWORD|NONE|1600|0|0"));
    // Flag members read from their bits: T_16's input MB_16 is off, so it is not enabled.
    EXPECT_TRUE(eng.contains("KIVO|ENG|@T_16.EN|BOOL|NONE|0|0|0"));

    // WRITE, then a FORCE that the logic cannot undo, and its UNFORCE.
    const char* const steps[][2] = {
        {"KIVO|WRITE|MD_12|-123456", "KIVO|WRITEACK|MD_12|DINT|-123456"},
        {"KIVO|WRITE|MR_5|2.5", "KIVO|WRITEACK|MR_5|REAL|2.500000"},
        {"KIVO|SET|MB_3|1", "KIVO|ERR|READ_ONLY"},
        {"KIVO|SET|MR_5|1", "KIVO|ERR|READ_ONLY"},
        {"KIVO|FORCE|MB_16|1", "KIVO|FORCEACK|MB_16|BOOL|1"},
        {"KIVO|WRITE|@T_16.EN|1", "KIVO|ERR|NOT_WRITABLE_ENGINEERING"},
    };
    for (const auto& step : steps)
        EXPECT_EQ(link.ask_one(QString::fromLatin1(step[0])).toStdString(), step[1]) << step[0];
    QThread::msleep(100); // some scans: T_16 (a TP on MB_16) runs
    eng = engall();
    EXPECT_TRUE(eng.contains("KIVO|ENG|MB_16|BOOL|NONE|1|1|1"));
    EXPECT_TRUE(eng.contains("KIVO|ENG|@T_16.EN|BOOL|NONE|1|0|0"));
    EXPECT_TRUE(eng.contains("KIVO|ENG|@T_16.IN|BOOL|NONE|1|0|0"));
    EXPECT_TRUE(eng.contains("KIVO|ENG|MD_12|DINT|RW|-123456|0|1"));
    EXPECT_EQ(link.ask_one("KIVO|UNFORCE|MB_16"), "KIVO|UNFORCEACK|MB_16|BOOL|0");

    // Sixteen forces at once; the seventeenth is refused until one is taken off.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(link.ask_one(QStringLiteral("KIVO|FORCE|MI_%1|%2").arg(20 + i).arg(i)),
                  QStringLiteral("KIVO|FORCEACK|MI_%1|INT|%2").arg(20 + i).arg(i));
    EXPECT_EQ(link.ask_one("KIVO|FORCE|MR_9|1"), "KIVO|ERR|FORCE_LIMIT");
    EXPECT_EQ(link.ask_one("KIVO|GET|MR_9"), "KIVO|VAL|MR_9|REAL|0.000000");
    EXPECT_EQ(link.ask_one("KIVO|UNFORCE|MI_25"), "KIVO|UNFORCEACK|MI_25|INT|0");
    EXPECT_EQ(link.ask_one("KIVO|FORCE|MR_9|1"), "KIVO|FORCEACK|MR_9|REAL|1.000000");
    EXPECT_EQ(link.ask_one("KIVO|FORCE|MR_10|1"), "KIVO|ERR|FORCE_LIMIT");
    const QStringList forces = link.ask("KIVO|FORCES", is_end("KIVO|ENDFORCES"));
    EXPECT_EQ(forces.size(), 17) << forces.join('\n').toStdString();
    EXPECT_EQ(link.ask_one("KIVO|UNFORCEALL"), "KIVO|UNFORCEALLACK");
    EXPECT_EQ(link.ask("KIVO|FORCES", is_end("KIVO|ENDFORCES")), QStringList{"KIVO|ENDFORCES"});
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(link.ask_one(QStringLiteral("KIVO|FORCE|MR_%1|%2").arg(20 + i).arg(i)),
                  QStringLiteral("KIVO|FORCEACK|MR_%1|REAL|%2.000000").arg(20 + i).arg(i));
    EXPECT_EQ(link.ask_one("KIVO|UNFORCEALL"), "KIVO|UNFORCEALLACK");

    // Three requests (more than the Uno's 64-byte receive ring) sent while the ENGALL reply
    // streams: the reply comes complete, then the three answers in order.
    link.send_raw("KIVO|ENGALL\n");
    QThread::msleep(50);
    link.send_raw("KIVO|WRITE|MD_11|424242\nKIVO|GET|MD_11\nKIVO|FORCE|MR_12|-7.25\n"
                  "KIVO|UNFORCE|MR_12\n");
    const QStringList streamed =
        link.collect([](const QString& l) { return l.startsWith("KIVO|UNFORCEACK|"); }, 15000);
    ASSERT_GE(streamed.size(), 5);
    QStringList streamed_names;
    for (const QString& line : streamed.mid(0, streamed.size() - 5))
        streamed_names << (line.startsWith("KIVO|ENG|") ? field(line, 2) : line);
    EXPECT_EQ(streamed_names, expected_names);
    EXPECT_EQ(
        streamed.mid(streamed.size() - 5),
        QStringList({"KIVO|ENDENG", "KIVO|WRITEACK|MD_11|DINT|424242", "KIVO|VAL|MD_11|DINT|424242",
                     "KIVO|FORCEACK|MR_12|REAL|-7.250000", "KIVO|UNFORCEACK|MR_12|REAL|0.000000"}));

    EXPECT_EQ(read_back(link, archive), p);
}

// The realistic project keeps the values of its forces in what its 16 largest tags need (the
// REALs, DINTs and INTs, then BOOLs): all of them forced at once fit, the seventeenth finds no
// slot, and every value comes back. Its device name is kept in flash.
TEST(BoardEndToEnd, RealisticProjectForcesItsSixteenLargestTags)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Project p = bench::realistic_project();
    p.hmi.device_name = QStringLiteral("Planta Norte");
    VirtualBoardProcess board;
    Link link;
    QString hello;
    boot(p, dir.path(), board, link, &hello);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    EXPECT_EQ(hello, "KIVO|HELLO|1|Planta Norte");
    EXPECT_EQ(field(link.ask_one("KIVO|PROJINFO"), 5), "Planta Norte");
    // The image information as a frame: offset 0xFFFFFFFF, version, size, CRC, then the name.
    const std::optional<compact::Frame> info = link.ask_frame({0x09, {}});
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->type, 0x89);
    EXPECT_EQ(info->payload.mid(0, 5), QByteArray("\xFF\xFF\xFF\xFF\x01", 5));
    EXPECT_EQ(info->payload.mid(13), QByteArray("Planta Norte"));
    link.drain();

    const struct
    {
        const char* name;
        const char* type;
        const char* value;
    } forces[] = {{"M_8", "REAL", "-2.500000"}, {"M_9", "REAL", "1000.250000"},
                  {"M_6", "DINT", "-2000000000"}, {"M_7", "DINT", "123456"},
                  {"AI_Nivel", "INT", "-5"}, {"AI_Temp", "INT", "777"},
                  {"AQ_Valvula", "INT", "128"}, {"M_4", "INT", "-32768"},
                  {"M_5", "INT", "32767"}, {"M_1", "BOOL", "1"}, {"M_2", "BOOL", "1"},
                  {"M_3", "BOOL", "1"}, {"Y_Out1", "BOOL", "1"}, {"Y_Out2", "BOOL", "1"},
                  {"Y_Out3", "BOOL", "1"}, {"Y_Out4", "BOOL", "1"}};
    // In an order other than the registry's: slots and values are kept in entry order.
    for (int k = 15; k >= 0; k -= 2)
        EXPECT_EQ(link.ask_one(QStringLiteral("KIVO|FORCE|%1|%2")
                                   .arg(QLatin1String(forces[k].name), forces[k].value)),
                  QStringLiteral("KIVO|FORCEACK|%1|%2|%3")
                      .arg(QLatin1String(forces[k].name), forces[k].type, forces[k].value));
    for (int k = 0; k < 16; k += 2)
        EXPECT_EQ(link.ask_one(QStringLiteral("KIVO|FORCE|%1|%2")
                                   .arg(QLatin1String(forces[k].name), forces[k].value)),
                  QStringLiteral("KIVO|FORCEACK|%1|%2|%3")
                      .arg(QLatin1String(forces[k].name), forces[k].type, forces[k].value));
    EXPECT_EQ(link.ask_one("KIVO|FORCE|Y_Out5|1"), "KIVO|ERR|FORCE_LIMIT");
    QThread::msleep(100); // scans: the logic writes the outputs, the inputs are read
    const QStringList held = link.ask("KIVO|FORCES", [](const QString& l) {
        return l == "KIVO|ENDFORCES";
    });
    ASSERT_EQ(held.size(), 17) << held.join('\n').toStdString();
    for (const auto& f : forces)
        EXPECT_TRUE(held.contains(
            QStringLiteral("KIVO|FORCESTATE|%1|%2|%3").arg(QLatin1String(f.name), f.type, f.value)))
            << f.name;
    EXPECT_TRUE(board.wait_pin_level(8, 1)); // Y_Out1 forced on against its timer
    // One taken off in the middle: the others hold on, M_6 against the ADD of every scan.
    EXPECT_EQ(link.ask_one("KIVO|UNFORCE|M_7"), "KIVO|UNFORCEACK|M_7|DINT|0");
    QThread::msleep(50);
    EXPECT_EQ(link.ask_one("KIVO|GET|M_6"), "KIVO|VAL|M_6|DINT|-2000000000");
    EXPECT_EQ(link.ask_one("KIVO|GET|M_8"), "KIVO|VAL|M_8|REAL|-2.500000");
    EXPECT_EQ(link.ask_one("KIVO|GET|M_9"), "KIVO|VAL|M_9|REAL|1000.250000");
    EXPECT_EQ(link.ask_one("KIVO|UNFORCEALL"), "KIVO|UNFORCEALLACK");
    EXPECT_EQ(link.ask_one("KIVO|GET|M_9"), "KIVO|VAL|M_9|REAL|0.000000");
    EXPECT_EQ(link.ask_one("KIVO|GET|M_5"), "KIVO|VAL|M_5|INT|0");
    // What the board says when the pin stays up (seen once under a loaded machine).
    EXPECT_TRUE(board.wait_pin_level(8, 0))
        << "pin 8 " << board.pin_level(8) << "; " << link.ask_one("KIVO|GET|Y_Out1").toStdString()
        << "; " << link.ask_one("KIVO|GET|X_In1").toStdString() << "; "
        << link.ask("KIVO|FORCES", [](const QString& l) { return l == "KIVO|ENDFORCES"; })
               .join(' ')
               .toStdString();
}

// A coil writes Motor 1 on every scan and a TON in the next network follows Motor; an ST
// block sets M_Cmd, which a later network copies to a pin; A0 is read by the AI tag and by
// two ANALOG_READs.
Project force_project()
{
    Project p = Project::blank();
    p.name = QStringLiteral("Forces");
    p.fqbn = FQBN;
    p.variables = {bench::tag("Motor", "BOOL", "Q", "12"),    bench::tag("Lamp", "BOOL", "Q", "13"),
                   bench::tag("Y_Aux", "BOOL", "Q", "11"),    bench::tag("M_Cmd", "BOOL", "M", {}),
                   bench::tag("AI_Nivel", "INT", "AI", "A0"), bench::tag("M_Raw", "INT", "M", {}),
                   bench::tag("M_Raw2", "INT", "M", {}),      bench::tag("M_Diff", "BOOL", "M", {}),
                   bench::tag("Setpoint", "INT", "M", {})};
    p.variables.back().initial = QStringLiteral("100");
    using bench::el;
    int n = 0;
    p.ladder = {
        bench::rung(++n, {el("COIL", "Motor")}),
        bench::rung(++n, {el("CONTACT", "Motor"), el("TON", "T_Motor", "300"), el("COIL", "Lamp")}),
        bench::rung(++n, {el("CALL_ST", "FC_Cmd")}),
        bench::rung(++n, {el("CONTACT", "M_Cmd"), el("COIL", "Y_Aux")}),
        bench::rung(++n, {el("ANALOG_READ", "M_Raw", "A0")}),
        bench::rung(++n, {el("ANALOG_READ", "M_Raw2", "A0")}),
        bench::rung(++n, {el("NE", "M_Raw", "M_Raw2"), el("SET", "M_Diff")}),
        bench::rung(++n, {el("NE", "AI_Nivel", "M_Raw"), el("SET", "M_Diff")}),
    };
    STBlock st;
    st.name = QStringLiteral("FC_Cmd");
    st.code = QStringLiteral("M_Cmd := TRUE;\n");
    p.st_blocks = {st};
    return p;
}

// What the screen shows is what the logic uses: a forced tag holds for the whole scan, in
// Ladder and in Structured Text; every input is read once per scan; bad values are refused.
TEST(BoardEndToEnd, ForcesHoldForTheWholeScanAndInputsAreReadOncePerScan)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    VirtualBoardProcess board;
    Link link;
    QString hello;
    boot(force_project(), dir.path(), board, link, &hello);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    ASSERT_TRUE(hello.startsWith("KIVO|HELLO|1|")) << hello.toStdString();
    const auto value_of = [&](const QString& name) {
        return field(link.ask_one(QStringLiteral("KIVO|GET|") + name), 4);
    };
    ASSERT_TRUE(board.wait_pin_level(13, 1)); // Motor on, the TON has timed
    ASSERT_TRUE(board.wait_pin_level(11, 1));

    // Motor forced off: the TON that its contact drives stops timing and the lamp goes out.
    EXPECT_EQ(link.ask_one("KIVO|FORCE|Motor|0"), "KIVO|FORCEACK|Motor|BOOL|0");
    EXPECT_TRUE(board.wait_pin_level(12, 0));
    EXPECT_TRUE(board.wait_pin_level(13, 0));
    QThread::msleep(500); // longer than the preset
    EXPECT_EQ(value_of("@T_Motor.ET"), "0");
    EXPECT_EQ(value_of("@T_Motor.Q"), "0");
    EXPECT_EQ(value_of("Lamp"), "0");
    EXPECT_EQ(board.pin_level(12), 0);
    EXPECT_EQ(board.pin_level(13), 0);
    EXPECT_EQ(link.ask_one("KIVO|UNFORCE|Motor"), "KIVO|UNFORCEACK|Motor|BOOL|1");
    EXPECT_TRUE(board.wait_pin_level(13, 1));

    // The ST block's assignment does not undo a force either.
    EXPECT_EQ(link.ask_one("KIVO|FORCE|M_Cmd|0"), "KIVO|FORCEACK|M_Cmd|BOOL|0");
    EXPECT_TRUE(board.wait_pin_level(11, 0));
    QThread::msleep(200);
    EXPECT_EQ(board.pin_level(11), 0);
    EXPECT_EQ(value_of("M_Cmd"), "0");
    EXPECT_EQ(link.ask_one("KIVO|UNFORCE|M_Cmd"), "KIVO|UNFORCEACK|M_Cmd|BOOL|1");
    EXPECT_TRUE(board.wait_pin_level(11, 1));

    // Values that are no value of the tag change nothing.
    const char* const refused[][2] = {
        {"KIVO|WRITE|Setpoint|abc", "KIVO|ERR|BAD_VALUE|Setpoint"},
        {"KIVO|WRITE|Setpoint|99999999", "KIVO|ERR|OUT_OF_RANGE|Setpoint"},
        {"KIVO|WRITE|M_Diff|2", "KIVO|ERR|BAD_VALUE|M_Diff"},
        {"KIVO|FORCE|Setpoint|1.5", "KIVO|ERR|BAD_VALUE|Setpoint"},
        {"KIVO|WRITE|Setpoint|250", "KIVO|WRITEACK|Setpoint|INT|250"},
        {"KIVO|WRITE|Setpoint|x", "KIVO|ERR|BAD_VALUE|Setpoint"},
    };
    for (const auto& step : refused)
        EXPECT_EQ(link.ask_one(QString::fromLatin1(step[0])).toStdString(), step[1]) << step[0];
    EXPECT_EQ(value_of("Setpoint"), "250");
    EXPECT_EQ(value_of("M_Diff"), "0");

    // A0 ramps while the program reads it at the top of the scan and in two networks: every
    // reading of one scan is the same.
    QElapsedTimer t;
    t.start();
    for (int v = 0; t.elapsed() < 3000; v = (v + 37) % 1024)
        ASSERT_EQ(board.command(QStringLiteral("analog A0 %1").arg(v)).value_or(QString()), "ok");
    EXPECT_EQ(value_of("M_Diff"), "0");
    EXPECT_NE(value_of("AI_Nivel"), ""); // the link still answers
}

} // namespace
} // namespace kivo

namespace kivo {
namespace {

// A "+ DI" input and a "+ DO" output, as the tag table's buttons make them, wired to a
// button and a lamp: the input reads TRUE while the button (to ground) is pressed.
TEST(BoardEndToEnd, AddedDigitalInputIsTrueWhilePressed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Project p = Project::blank();
    p.fqbn = FQBN;
    p.variables.push_back(TagTable::io_tag(QStringLiteral("I"), 1, p.variables, p.fqbn));
    p.variables.push_back(TagTable::io_tag(QStringLiteral("Q"), 2, p.variables, p.fqbn));
    ASSERT_EQ(p.variables[0].pin, QStringLiteral("2"));
    ASSERT_EQ(p.variables[1].pin, QStringLiteral("13"));
    LadderElement contact;
    contact.kind = QStringLiteral("CONTACT");
    contact.symbol = QStringLiteral("DI_1");
    LadderElement coil;
    coil.kind = QStringLiteral("COIL");
    coil.symbol = QStringLiteral("DO_2");
    p.ladder[0].elements = {contact, coil};
    VirtualBoardProcess board;
    Link link;
    QString hello;
    boot(p, dir.path(), board, link, &hello);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    ASSERT_TRUE(hello.startsWith("KIVO|HELLO")) << hello.toStdString();

    // Released: the pull-up holds the pin HIGH, which is "not pressed".
    ASSERT_EQ(board.command("pin 2 released").value_or(QString()), "ok");
    QThread::msleep(100);
    EXPECT_EQ(link.ask_one("KIVO|GET|DI_1"), "KIVO|VAL|DI_1|BOOL|0");
    EXPECT_EQ(board.pin_level(13), 0);
    // Pressed: the button pulls the pin to ground.
    ASSERT_EQ(board.command("pin 2 low").value_or(QString()), "ok");
    EXPECT_TRUE(board.wait_pin_level(13, 1));
    EXPECT_EQ(link.ask_one("KIVO|GET|DI_1"), "KIVO|VAL|DI_1|BOOL|1");
    ASSERT_EQ(board.command("pin 2 released").value_or(QString()), "ok");
    EXPECT_TRUE(board.wait_pin_level(13, 0));
    EXPECT_EQ(link.ask_one("KIVO|GET|DI_1"), "KIVO|VAL|DI_1|BOOL|0");
}

// The registry of a project with every kind of runtime block (the realistic project's TON,
// TOF, TP, CTU, CTD, R_TRIG and F_TRIG, an RTO, and its pin read-backs) as the board lists it:
// every ENGALL and LIST line, the answers to requests that name block members, and the
// catalog frames' entry count and hash. The kept expectation was taken from the firmware in
// which each of those entries was a row of its own with its own name string.
TEST(BoardEndToEnd, RegistryOfEveryBlockKindIsTheKeptOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Project p = bench::realistic_project();
    p.variables.push_back(bench::tag(QStringLiteral("M_R"), "BOOL", "M", {}));
    p.ladder.push_back(bench::rung(
        int(p.ladder.size()) + 1,
        {bench::el("CONTACT", QStringLiteral("X_In6")),
         bench::el("RTO", QStringLiteral("T_R"), QStringLiteral("700"), false,
                   QStringLiteral("M_3")),
         bench::el("COIL", QStringLiteral("M_R"))}));
    VirtualBoardProcess board;
    Link link;
    QString hello;
    boot(p, dir.path(), board, link, &hello);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    ASSERT_TRUE(hello.startsWith("KIVO|HELLO|1|")) << hello.toStdString();
    // The inputs rest HIGH: past the longest preset (3 s) every timer output is settled;
    // only the elapsed times go on counting, so their values are left out.
    QThread::msleep(3500);

    auto until = [](const char* word) {
        return [word](const QString& l) { return l == QLatin1String(word); };
    };
    QStringList seen;
    for (QString line : link.ask("KIVO|ENGALL", until("KIVO|ENDENG"), 15000)) {
        if (field(line, 2).endsWith(QLatin1String(".ET")))
            line = line.section(QLatin1Char('|'), 0, 4) + QStringLiteral("|ET|") +
                   line.section(QLatin1Char('|'), 6);
        seen << line;
    }
    seen << link.ask("KIVO|LIST", until("KIVO|END"), 15000);
    const char* const requests[] = {
        "KIVO|GET|@T_1.Q",      "KIVO|GET|@T_3.EN",     "KIVO|GET|@T_6.PT",
        "KIVO|GET|@T_R.PT",     "KIVO|GET|@T_R.IN",     "KIVO|GET|@C_3.PV",
        "KIVO|GET|@C_4.CV",     "KIVO|GET|@E_2.Q",      "KIVO|GET|@IO.Y_Out6.PIN_HIGH",
        "KIVO|GET|@T_1",        "KIVO|GET|@T_1.",       "KIVO|GET|@T_1.QX",
        "KIVO|GET|@T_1.q",      "KIVO|GET|T_1.Q",       "KIVO|GET|@C_1.ET",
        "KIVO|GET|@IO.Y_Out1",  "KIVO|GET|@E_3.Q",      "KIVO|WRITE|@T_2.PT|5",
        "KIVO|FORCE|@C_1.CV|3", "KIVO|UNFORCE|@E_1.Q",  "KIVO|GET|M_R",
    };
    for (const char* r : requests)
        seen << QString::fromLatin1(r) + QStringLiteral(" -> ") +
                    link.ask_one(QString::fromLatin1(r));
    link.drain();

    compact::CatalogReader reader;
    const bool complete = link.exchange_frames(
        compact::encode_frame({compact::CatalogRequest, {}}), [&](const compact::StreamSplitter::Piece& piece) {
            if (piece.kind != compact::StreamSplitter::Piece::Kind::Frame)
                return false;
            EXPECT_TRUE(reader.add(piece.frame)) << int(piece.frame.type);
            return reader.complete();
        });
    ASSERT_TRUE(complete);
    seen << QStringLiteral("CATALOG|%1|%2")
                .arg(reader.catalog().entries.size())
                .arg(reader.catalog().hash, 4, 16, QLatin1Char('0'));

    QFile kept(QStringLiteral(TEST_DATA_DIR "/firmware/every_block_kind_registry.txt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList expected =
        QString::fromUtf8(kept.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(seen.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
}

} // namespace
} // namespace kivo

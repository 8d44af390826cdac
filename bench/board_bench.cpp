// The board benchmark: the realistic and the large Uno project of uno_bench_projects.h,
// generated, built with the arduino-cli the studio finds (a real one on PATH, else the stand-in
// of the build tree) and run on a virtual Uno. Prints one table: flash and SRAM from the
// toolchain's size report, and the longest interval between two plcScan() starts while the
// board is polled ONLINE by the studio's link (HELLO, CAPS, then ENGALL at the refresh
// interval of the project's tag count). Exits 1 when a target is missed.
//
// The interval is measured on the board: a copy of each project carries two more DINT tags
// and a line at the start of plcScan() that keeps the longest micros() difference between
// two starts in one of them; the link reads it like any tag. The size figures are those of
// the unmodified project. The same copy times every KIVO_HMI.poll() of loop() with micros()
// (simulated time, so cycle-exact to the timer's 4 us) and keeps the longest in
// BENCH_PollMaxUs: a poll() must never hold the scan up for long, also while the project is read
// back through frames.
//
// The probed copy is built with KIVO_HMI_POLL_PROBE, and Timer1 runs at the CPU clock: the
// probe also keeps the cycles of the longest poll() and the steps that call took, in one tag
// (BENCH_PollCycles: the steps in the high 16 bits), printed after each longest-poll figure.
//
// The probe also adds up the time plcScan() takes (BENCH_BusyUs), which gives the cycles of
// an average scan (16 per microsecond). The cost of forces that hold for the whole scan is
// reported against the same project with plain variables instead of KivoTag ones (what a
// sketch had before): flash, SRAM and cycles per scan.
//
// The realistic project is also measured subscribed: the link asks the board to sample 8 of
// its tags every 50 ms (the trend's default) while the ordinary refresh goes on, and counts
// the samples that arrive per second and how late each board stamp is against the board's own
// sample times (the period's grid from the first stamp), together with the longest poll().
//
// Usage: kivo_board_bench [--seconds N] [--no-board] [--keep DIR] [--poll-only]
// --keep DIR builds in DIR and leaves the sketches and their ELF files there (for avr-nm).
// --poll-only runs only what measures the longest poll(): the probed projects and the
// subscribed runs (no plain-variable baselines, no Modbus or retentive rows).
//
// A last table measures the Modbus slave on a virtual Mega: a master (pymodbus) reads 120
// holding registers back to back over Serial1 while the probe keeps the longest interval
// between scan starts and the longest KIVO_Modbus.poll(); then what Modbus on the Uno's USB
// port costs the realistic and large projects, and the same master on a virtual Uno's USB
// port, shared with the engineering link.

#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/modbus_sketch.h"
#include "core/model/project.h"
#include "core/online/online_link.h"
#include "core/toolchain/arduino_cli.h"
#include "uno_bench_projects.h"
#include "virtual_board.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>
#include <optional>

using namespace kivo;

namespace {

const int UNO_SRAM = 2048;
// The longest poll() the link may take: the scan must not stall behind it.
const double POLL_MAX_MS = 0.3;

// The probe's tags (see export_probed).
const char* const PROBE_TAGS[] = {"BENCH_GapMaxUs", "BENCH_Scans", "BENCH_BusyUs",
                                  "BENCH_PollMaxUs", "BENCH_PollCycles"};

// The bits of KivoHmiBridge::probeSteps(), in order.
const char* const POLL_STEPS[] = {"input",        "request frame", "request",      "name search",
                                  "line opened",  "value text",    "line piece",   "frame built",
                                  "changes compared", "frame sealed", "frame piece", "read-back step",
                                  "sample taken", "sample sealed", "sample piece", "again"};

// What the probe says of the longest poll() it saw: its cycles and steps.
QString poll_probe(const QMap<QString, QString>& values)
{
    bool ok = false;
    const quint32 probe = quint32(values.value(QStringLiteral("BENCH_PollCycles")).toLongLong(&ok));
    const int cycles = int(probe & 0xFFFF);
    const int steps = int(probe >> 16);
    if (!ok || cycles <= 0)
        return QStringLiteral("no probe");
    QStringList names;
    for (int bit = 0; bit < 16; ++bit)
        if (steps & (1 << bit))
            names << QString::fromLatin1(POLL_STEPS[bit]);
    return QStringLiteral("%1 cycles (%2 ms): %3")
        .arg(cycles)
        .arg(cycles / 16000.0, 0, 'f', 3)
        .arg(names.isEmpty() ? QStringLiteral("nothing") : names.join(QStringLiteral(" + ")));
}

struct Row
{
    QString project;
    QString shape;
    int flash = -1;
    int flash_max = -1;
    int sram = -1;
    double free_target = 0; // fraction of SRAM that must stay free
    int scan_ms = 0;
    std::optional<double> gap_ms;         // ONLINE
    std::optional<double> offline_gap_ms; // the same board with nobody on the port
    int scans = 0;
    std::optional<double> scan_cycles; // average plcScan() duration ONLINE, in CPU cycles
    std::optional<double> poll_ms;     // longest single poll() ONLINE
    std::optional<double> text_poll_ms; // the same with a client of the text protocol only
    std::optional<double> readback_poll_ms; // the longest during a read-back through frames
    QString poll_probe, text_poll_probe, readback_poll_probe; // see poll_probe()
    QString error;
};

// Subscribed sampling of 8 tags on the realistic project.
struct SubscriptionRow
{
    int tags = 0;
    int period_ms = 0;
    double seconds = 0;
    qint64 samples = 0;
    qint64 missed = 0;           // sample times the board skipped (sequence jumps)
    qint64 latest_stamp_ms = -1; // of every stamp against its place on the period's grid
    std::optional<double> poll_ms;
    QString poll_probe;
    QString error;
};
const double SUB_MIN_RATE = 20.0; // samples per second and tag
const qint64 SUB_MAX_LATE_MS = 1;

bool wait_until(const std::function<bool()>& done, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

int size_figure(const QString& report, const char* pattern)
{
    const auto m = QRegularExpression(QString::fromLatin1(pattern)).match(report);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The project with the scan-interval probe: tags BENCH_GapMaxUs and BENCH_Scans, a function
// in the globals and its call as the first line of plcScan().
// Tags as plain variables, as sketches declared them before forces held for the whole scan:
// the baseline of the force cost.
QString plain_variables(QString text)
{
    static const QRegularExpression tag(
        QStringLiteral("^KivoTag<([^,\\n]+), \\d+> (\\w+)\\((.*)\\);"),
        QRegularExpression::MultilineOption);
    text.replace(tag, QStringLiteral("\\1 \\2 = \\3;"));
    static const QRegularExpression bits(QStringLiteral("^#define KIVO_HMI_FORCE_BITS \\d+$"),
                                         QRegularExpression::MultilineOption);
    text.replace(bits, QStringLiteral("#define KIVO_HMI_FORCE_BITS 0"));
    return text;
}

bool rewrite(const QString& ino, const std::function<QString(QString)>& change)
{
    QFile f(ino);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QString text = change(QString::fromUtf8(f.readAll()));
    f.close();
    if (text.isEmpty() || !f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(text.toUtf8()) >= 0;
}

QString export_probed(const Project& p, const QString& folder, bool plain)
{
    Project probed = p;
    probed.name += QStringLiteral("_Probe");
    for (const char* name : PROBE_TAGS)
        probed.variables.push_back(bench::tag(QString::fromLatin1(name), "DINT", "M", {}));
    probed.cpp_globals +=
        QStringLiteral("\nunsigned long kivo_bench_last = 0;\n"
                       "void kivo_bench_scan_start() {\n"
                       "    const unsigned long now = micros();\n"
                       "    if (BENCH_Scans > 0) {\n"
                       "        const int32_t gap = (int32_t)(now - kivo_bench_last);\n"
                       "        if (gap > BENCH_GapMaxUs) BENCH_GapMaxUs = gap;\n"
                       "    }\n"
                       "    kivo_bench_last = now;\n"
                       "    if (BENCH_Scans < 2147483647L) ++BENCH_Scans;\n"
                       "}\n"
                       "void kivo_bench_scan_end() {\n"
                       "    BENCH_BusyUs += (int32_t)(micros() - kivo_bench_last);\n"
                       "}\n"
                       "void kivo_bench_poll() {\n"
                       "    if (TCCR1B != 1) { TCCR1A = 0; TCCR1B = 1; } // Timer1 counts cycles\n"
                       "    const unsigned long start = micros();\n"
                       "    const uint16_t c0 = TCNT1;\n"
                       "    KIVO_HMI.poll();\n"
                       "    const uint16_t cycles = (uint16_t)(TCNT1 - c0);\n"
                       "    const int32_t took = (int32_t)(micros() - start);\n"
                       "    if (BENCH_PollMaxUs < 0) {\n"
                       "        BENCH_PollMaxUs = 0;\n"
                       "        BENCH_PollCycles = 0;\n"
                       "    } else {\n"
                       "        if (took > BENCH_PollMaxUs) BENCH_PollMaxUs = took;\n"
                       "        if (cycles > (uint16_t)BENCH_PollCycles)\n"
                       "            BENCH_PollCycles = (int32_t)(((uint32_t)KIVO_HMI.probeSteps() << 16) | cycles);\n"
                       "    }\n"
                       "}\n");
    const QString ino = ArduinoCodeGenerator(probed).export_sketch(folder);
    const bool ok = rewrite(ino, [plain](QString text) {
        const QString poll = QStringLiteral("void loop() {\n    KIVO_HMI.poll();\n");
        if (!text.contains(poll))
            return QString();
        text.replace(poll, QStringLiteral("void loop() {\n    kivo_bench_poll();\n"));
        const QString include = QStringLiteral("#include \"KIVO_HMI_Arduino.h\"\n");
        if (!text.contains(include))
            return QString();
        text.replace(include, QStringLiteral("#define KIVO_HMI_POLL_PROBE 1\n") + include);
        const QString head = QStringLiteral("void plcScan() {\n");
        const QString tail = QStringLiteral("    KIVO_syncPhysicalOutputs();\n}\n\nvoid loop() {");
        if (!text.contains(head) || !text.contains(tail))
            return QString();
        text.replace(head, head + QStringLiteral("    kivo_bench_scan_start();\n"));
        text.replace(tail,
                     QStringLiteral("    KIVO_syncPhysicalOutputs();\n    kivo_bench_scan_end();\n}"
                                    "\n\nvoid loop() {"));
        return plain ? plain_variables(text) : text;
    });
    return ok ? QFileInfo(ino).absolutePath() : QString();
}

// One request on the raw port; the value field of its reply.
// A probed sketch of p (see export_probed) in which loop()'s call of `object`.poll()
// (KIVO_Modbus, KIVO_Retain) is timed too: its longest call in microseconds goes to the DINT
// tag `tag`, which starts measuring once written -1. The sketch's path, or an empty one.
QString export_poll_timed(Project p, const QString& folder, const QString& object,
                          const QString& tag)
{
    p.variables.push_back(bench::tag(tag, "DINT", "M", {}));
    p.cpp_globals = QStringLiteral("void kivo_bench_timed_poll() {\n"
                                   "    const unsigned long start = micros();\n"
                                   "    %1.poll();\n"
                                   "    const int32_t took = (int32_t)(micros() - start);\n"
                                   "    if (%2 < 0) %2 = 0;\n"
                                   "    else if (took > %2) %2 = took;\n"
                                   "}\n")
                        .arg(object, tag);
    const QString sketch = export_probed(p, folder, false);
    if (sketch.isEmpty())
        return {};
    const QString ino = QDir(sketch).filePath(QFileInfo(sketch).fileName() + QStringLiteral(".ino"));
    const bool timed = rewrite(ino, [&object](QString text) {
        // loop()'s call, after the link's (which export_probed already measures).
        const QString poll = QStringLiteral("    kivo_bench_poll();\n    %1.poll();\n").arg(object);
        if (!text.contains(poll))
            return QString();
        return text.replace(poll, QStringLiteral("    kivo_bench_poll();\n"
                                                 "    kivo_bench_timed_poll();\n"));
    });
    return timed ? sketch : QString();
}

std::optional<QString> ask_value(const QString& port, const QString& request)
{
    QSerialPort serial;
    serial.setPortName(port);
    serial.setBaudRate(115200);
    if (!serial.open(QIODevice::ReadWrite))
        return std::nullopt;
    serial.write((request + QLatin1Char('\n')).toUtf8());
    serial.waitForBytesWritten(1000);
    QByteArray in;
    QDeadlineTimer deadline(3000);
    while (!in.contains('\n') && !deadline.hasExpired())
        if (serial.waitForReadyRead(50))
            in += serial.readAll();
    if (!in.contains('\n'))
        return std::nullopt;
    return QString::fromUtf8(in.left(in.indexOf('\n'))).trimmed().section(QLatin1Char('|'), -1);
}

// Uploads the probed sketch to a fresh virtual Uno, goes ONLINE as the studio does, clears
// the probe and lets the link poll for `seconds`; the probe's figures into the row.
void measure_gap(const ArduinoCLI& cli, const Project& p, const QString& folder, int seconds,
                 Row& row, bool plain = false, bool frames = true)
{
    const QString sketch = export_probed(p, folder, plain);
    if (sketch.isEmpty()) {
        row.error = QStringLiteral("probe not inserted");
        return;
    }
    ToolResult r = cli.compile_sketch(sketch, p.fqbn);
    if (r.code != 0) {
        row.error = QStringLiteral("probe build failed: ") + r.text.right(400);
        return;
    }
    // The port can be opened again without restarting the firmware: the offline phase
    // reads the probe of the same run.
    VirtualBoardProcess board({}, {QStringLiteral("--no-open-reset")});
    if (!board.start()) {
        row.error = board.error();
        return;
    }
    r = cli.upload_sketch(sketch, p.fqbn, board.port());
    if (r.code != 0) {
        row.error = QStringLiteral("upload failed: ") + r.text.right(400);
        return;
    }
    Project probed = p;
    for (const char* name : PROBE_TAGS)
        probed.variables.push_back(bench::tag(QString::fromLatin1(name), "DINT", "M", {}));
    OnlineLink link;
    link.set_project(&probed);
    link.set_compact_frames(frames);
    if (link.connect_serial(board.port(), p.hmi.baud) != ConnectError::None) {
        row.error = QStringLiteral("cannot open ") + board.port();
        return;
    }
    if (!wait_until([&] { return link.firmware_catalog_ready(); }, 30000)) {
        row.error = QStringLiteral("no ENGALL reply");
        return;
    }
    // Start-up is not measured: the probe starts again from here.
    // -1 starts the poll probe again after the poll that wrote it; the WRITE after it is
    // measured like every other request.
    link.write_tag(QStringLiteral("BENCH_PollMaxUs"), QStringLiteral("-1"));
    link.write_tag(QStringLiteral("BENCH_GapMaxUs"), QStringLiteral("0"));
    wait_until([&] { return link.values().value(QStringLiteral("BENCH_GapMaxUs")) == "0"; }, 5000);
    const auto figure = [&](const char* name) {
        return link.values().value(QString::fromLatin1(name)).toDouble();
    };
    const double busy0 = figure("BENCH_BusyUs"), scans0 = figure("BENCH_Scans");
    QElapsedTimer t;
    t.start();
    wait_until([&] { return t.elapsed() >= seconds * 1000; }, seconds * 1000 + 1000);
    // The figures of the next complete ENGALL reply.
    int replies = 0;
    const auto conn =
        QObject::connect(&link, &OnlineLink::catalogReceived, [&replies] { ++replies; });
    wait_until([&] { return replies > 0; }, 10000);
    QObject::disconnect(conn);
    bool ok = false;
    const double us = link.values().value(QStringLiteral("BENCH_GapMaxUs")).toDouble(&ok);
    row.scans = link.values().value(QStringLiteral("BENCH_Scans")).toInt();
    bool poll_ok = false;
    const double poll_us = link.values().value(QStringLiteral("BENCH_PollMaxUs")).toDouble(&poll_ok);
    if (poll_ok && replies > 0) {
        row.poll_ms = poll_us / 1000.0;
        row.poll_probe = poll_probe(link.values());
    }
    if (row.scans > scans0)
        row.scan_cycles = 16.0 * (figure("BENCH_BusyUs") - busy0) / (row.scans - scans0);
    if (ok && replies > 0)
        row.gap_ms = us / 1000.0;
    else
        row.error = QStringLiteral("no probe value");
    if (frames) {
        // The project read back through frames while the probe runs again.
        link.write_tag(QStringLiteral("BENCH_PollMaxUs"), QStringLiteral("-1"));
        wait_until([&] { return link.values().value(QStringLiteral("BENCH_PollMaxUs")) == "-1"; },
                   5000);
        bool back = false;
        const auto got = QObject::connect(&link, &OnlineLink::projectArchiveReceived,
                                          [&back](const QByteArray&, const QString&) { back = true; });
        link.request_project_archive();
        wait_until([&] { return back; }, 30000);
        QObject::disconnect(got);
        replies = 0;
        const auto after =
            QObject::connect(&link, &OnlineLink::catalogReceived, [&replies] { ++replies; });
        wait_until([&] { return replies > 0; }, 10000);
        QObject::disconnect(after);
        bool read_ok = false;
        const double read_us =
            link.values().value(QStringLiteral("BENCH_PollMaxUs")).toDouble(&read_ok);
        if (back && read_ok && replies > 0) {
            row.readback_poll_ms = read_us / 1000.0;
            row.readback_poll_probe = poll_probe(link.values());
        }
    }
    link.disconnect_serial();

    // Offline: the probe cleared, nobody on the port for the same time, then one GET.
    if (!ask_value(board.port(), QStringLiteral("KIVO|WRITE|BENCH_GapMaxUs|0")))
        return;
    QElapsedTimer idle;
    idle.start();
    wait_until([&] { return idle.elapsed() >= seconds * 1000; }, seconds * 1000 + 1000);
    const std::optional<QString> offline =
        ask_value(board.port(), QStringLiteral("KIVO|GET|BENCH_GapMaxUs"));
    if (offline)
        row.offline_gap_ms = offline->toDouble() / 1000.0;
}

// The probed realistic project, subscribed to 8 tags at `period` ms for `seconds`.
void measure_subscription(const ArduinoCLI& cli, const Project& p, const QString& folder,
                          int seconds, int period, SubscriptionRow& row)
{
    row.period_ms = period;
    const QString sketch = export_probed(p, folder, false);
    if (sketch.isEmpty()) {
        row.error = QStringLiteral("probe not inserted");
        return;
    }
    ToolResult r = cli.compile_sketch(sketch, p.fqbn);
    if (r.code != 0) {
        row.error = QStringLiteral("probe build failed: ") + r.text.right(400);
        return;
    }
    VirtualBoardProcess board;
    if (!board.start()) {
        row.error = board.error();
        return;
    }
    r = cli.upload_sketch(sketch, p.fqbn, board.port());
    if (r.code != 0) {
        row.error = QStringLiteral("upload failed: ") + r.text.right(400);
        return;
    }
    Project probed = p;
    for (const char* name : PROBE_TAGS)
        probed.variables.push_back(bench::tag(QString::fromLatin1(name), "DINT", "M", {}));
    OnlineLink link;
    link.set_project(&probed);
    if (link.connect_serial(board.port(), p.hmi.baud) != ConnectError::None) {
        row.error = QStringLiteral("cannot open ") + board.port();
        return;
    }
    if (!wait_until([&] { return link.subscription_available(); }, 30000)) {
        row.error = QStringLiteral("the board offers no subscription");
        return;
    }
    link.write_tag(QStringLiteral("BENCH_PollMaxUs"), QStringLiteral("-1"));
    wait_until([&] { return !link.reply_pending(); }, 5000);
    QStringList tags;
    for (int i = 0; i < 6 && i < int(p.variables.size()); ++i)
        tags << p.variables[size_t(i)].name;
    tags << QStringLiteral("BENCH_Scans") << QStringLiteral("BENCH_BusyUs");
    row.tags = int(tags.size());
    std::optional<quint32> first_ms;
    quint32 last_ms = 0;
    QElapsedTimer t;
    const auto conn = QObject::connect(
        &link, &OnlineLink::boardSamples, [&](const std::vector<TrendBoardSample>& s) {
            if (s.empty())
                return;
            const quint32 ms = s.front().board_ms;
            if (!first_ms) {
                first_ms = ms;
                t.start();
            }
            last_ms = ms;
            ++row.samples;
            const qint64 since = qint64(quint32(ms - *first_ms));
            // Its place on the grid: the sample time just before it.
            row.latest_stamp_ms = std::max(row.latest_stamp_ms, since % period);
        });
    if (!link.subscribe(tags, period) ||
        !wait_until([&] { return link.subscription_confirmed(); }, 5000)) {
        row.error = QStringLiteral("the board did not take the subscription");
        return;
    }
    wait_until([&] { return first_ms && t.elapsed() >= seconds * 1000; }, seconds * 1000 + 5000);
    row.missed = link.samples_missed();
    row.seconds = first_ms ? double(quint32(last_ms - *first_ms)) / 1000.0 : 0.0;
    if (row.samples > 0)
        --row.samples; // the rate between the first sample and the last
    QObject::disconnect(conn);
    // The longest poll() of the subscribed run, in the next complete refresh.
    int replies = 0;
    const auto done =
        QObject::connect(&link, &OnlineLink::catalogReceived, [&replies] { ++replies; });
    wait_until([&] { return replies > 0; }, 10000);
    QObject::disconnect(done);
    bool ok = false;
    const double poll_us = link.values().value(QStringLiteral("BENCH_PollMaxUs")).toDouble(&ok);
    if (ok && replies > 0) {
        row.poll_ms = poll_us / 1000.0;
        row.poll_probe = poll_probe(link.values());
    }
    link.unsubscribe();
    link.disconnect_serial();
}

} // namespace

bool modbus_row(const ArduinoCLI& cli, const QString& folder, int seconds, bool usb);
bool modbus_usb_size_row(const ArduinoCLI& cli, const QString& folder);
bool retain_row(const ArduinoCLI& cli, const QString& folder, int seconds, bool with_board);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 10;
    bool with_board = true;
    QString keep;
    bool poll_only = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--no-board"))
            with_board = false;
        else if (args[i] == QLatin1String("--keep") && i + 1 < args.size())
            keep = args[++i];
        else if (args[i] == QLatin1String("--poll-only"))
            poll_only = true;
        else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--no-board] [--keep DIR] [--poll-only]\n",
                         argv[0]);
            return 2;
        }
    }
    const ArduinoCLI cli(QStringLiteral(KIVO_BINARY_DIR));
    if (!cli.executable()) {
        std::fprintf(stderr, "no arduino-cli and no stand-in under %s\n", KIVO_BINARY_DIR);
        return 1;
    }
    QTemporaryDir temp;
    if (!temp.isValid())
        return 1;
    const QDir dir(keep.isEmpty() ? temp.path() : keep);
    if (!keep.isEmpty() && !QDir().mkpath(keep))
        return 1;

    struct Case
    {
        const char* name;
        const char* shape;
        Project project;
        double free_target;
    };
    const Case cases[] = {
        {"realistic", "24 tags, 6 timers, 4 counters, 2 edges", bench::realistic_project(), 0.50},
        {"large", "200 tags, 16 timers, 8 counters, 4 edges, 1 ST", bench::large_project(), 0.25},
    };
    std::vector<Row> rows;
    std::vector<Row> baselines; // the same projects with plain variables
    for (const Case& c : cases) {
        Row row;
        row.project = QString::fromLatin1(c.name);
        row.shape = QString::fromLatin1(c.shape);
        row.free_target = c.free_target;
        row.scan_ms = c.project.scan_ms;
        const QString ino = ArduinoCodeGenerator(c.project).export_sketch(
            dir.filePath(QStringLiteral("size_") + row.project));
        const ToolResult r = cli.compile_sketch(QFileInfo(ino).absolutePath(), c.project.fqbn);
        row.flash = size_figure(r.text, "Sketch uses (\\d+) bytes");
        row.flash_max = size_figure(r.text, "program storage space\\. Maximum is (\\d+)");
        row.sram = size_figure(r.text, "Global variables use (\\d+) bytes");
        if (r.code != 0 || row.flash < 0 || row.sram < 0)
            row.error = QStringLiteral("build failed: ") + r.text.right(600);
        else if (with_board)
            measure_gap(cli, c.project, dir.filePath(QStringLiteral("probe_") + row.project),
                        seconds, row);
        if (row.error.isEmpty() && with_board) {
            // A client that speaks only the text protocol (ENGALL lines) polls the same board.
            Row text;
            measure_gap(cli, c.project, dir.filePath(QStringLiteral("probe_text_") + row.project),
                        seconds, text, false, false);
            row.text_poll_ms = text.poll_ms;
            row.text_poll_probe = text.poll_probe;
        }
        rows.push_back(row);
        if (poll_only)
            continue;

        // The same project with plain variables: what holding forces costs.
        Row base;
        base.project = row.project;
        const QString plain_ino = ArduinoCodeGenerator(c.project).export_sketch(
            dir.filePath(QStringLiteral("plain_") + row.project));
        const ToolResult pr =
            rewrite(plain_ino, plain_variables)
                ? cli.compile_sketch(QFileInfo(plain_ino).absolutePath(), c.project.fqbn)
                : ToolResult{1, QStringLiteral("cannot rewrite the sketch")};
        base.flash = size_figure(pr.text, "Sketch uses (\\d+) bytes");
        base.sram = size_figure(pr.text, "Global variables use (\\d+) bytes");
        if (pr.code != 0 || base.flash < 0 || base.sram < 0)
            base.error = QStringLiteral("build failed: ") + pr.text.right(600);
        else if (with_board)
            measure_gap(cli, c.project, dir.filePath(QStringLiteral("probe_plain_") + row.project),
                        seconds, base, true);
        baselines.push_back(base);
    }
    // The trend's period, with its targets; then the board's shortest, to show the headroom.
    std::vector<SubscriptionRow> subscriptions(2);
    if (with_board) {
        measure_subscription(cli, cases[0].project, dir.filePath(QStringLiteral("probe_sub")),
                             seconds, 50, subscriptions[0]);
        measure_subscription(cli, cases[0].project, dir.filePath(QStringLiteral("probe_sub")),
                             seconds, 10, subscriptions[1]);
    }

    bool met = true;
    std::printf("Board benchmark, arduino:avr:uno (SRAM %d bytes), ONLINE for %d s per project\n",
                UNO_SRAM, seconds);
    std::printf("| %-9s | %-46s | %-15s | %-9s | %-15s | %-38s | %-9s | %s\n", "project", "shape",
                "flash", "SRAM used", "SRAM free", "longest plcScan interval ONLINE", "offline",
                "targets");
    for (const Row& row : rows) {
        if (!row.error.isEmpty()) {
            std::printf("| %-9s | %-46s | %s\n", qPrintable(row.project), qPrintable(row.shape),
                        qPrintable(row.error.simplified()));
            met = false;
            continue;
        }
        const int free = UNO_SRAM - row.sram;
        const double free_pct = 100.0 * free / UNO_SRAM;
        const bool sram_ok = free >= row.free_target * UNO_SRAM;
        const bool flash_ok = row.flash_max < 0 || row.flash <= row.flash_max;
        QString gap = QStringLiteral("not measured");
        bool gap_ok = true;
        if (row.gap_ms) {
            gap_ok = *row.gap_ms <= row.scan_ms + 2.0;
            gap = QStringLiteral("%1 ms (scan %2 ms, %3 scans)")
                      .arg(*row.gap_ms, 0, 'f', 2)
                      .arg(row.scan_ms)
                      .arg(row.scans);
        }
        const QString verdict = QStringLiteral("SRAM free >= %1% %2, interval <= scan + 2 ms %3")
                                    .arg(row.free_target * 100, 0, 'f', 0)
                                    .arg(sram_ok ? QStringLiteral("met") : QStringLiteral("MISSED"))
                                    .arg(!row.gap_ms ? QStringLiteral("-")
                                         : gap_ok    ? QStringLiteral("met")
                                                     : QStringLiteral("MISSED"));
        const QString offline = row.offline_gap_ms
                                    ? QStringLiteral("%1 ms").arg(*row.offline_gap_ms, 0, 'f', 2)
                                    : QStringLiteral("-");
        std::printf(
            "| %-9s | %-46s | %5d B (%4.1f%%) | %6d B  | %4d B (%4.1f%%) | %-38s | %-9s | %s\n",
            qPrintable(row.project), qPrintable(row.shape), row.flash,
            row.flash_max > 0 ? 100.0 * row.flash / row.flash_max : 0.0, row.sram, free, free_pct,
            qPrintable(gap), qPrintable(offline), qPrintable(verdict));
        if (row.scan_cycles)
            std::printf("| %-9s | average plcScan() ONLINE: %.0f cycles\n", "", *row.scan_cycles);
        bool poll_ok = true;
        struct PollFigure
        {
            const char* form;
            std::optional<double> ms;
            QString probe;
        };
        for (const PollFigure& f : {PollFigure{"frames", row.poll_ms, row.poll_probe},
                                    PollFigure{"text lines", row.text_poll_ms, row.text_poll_probe},
                                    PollFigure{"read-back", row.readback_poll_ms,
                                               row.readback_poll_probe}}) {
            if (!f.ms)
                continue;
            const bool ok = *f.ms <= POLL_MAX_MS;
            poll_ok = poll_ok && ok;
            std::printf("| %-9s | longest single poll() ONLINE, %-10s: %.3f ms (target <= %.1f ms "
                        "%s) | longest by cycles: %s\n",
                        "", f.form, *f.ms, POLL_MAX_MS, ok ? "met" : "MISSED",
                        qPrintable(f.probe));
        }
        met = met && sram_ok && flash_ok && gap_ok && poll_ok;
    }
    if (with_board) {
        std::printf("\nSubscribed sampling on an Uno (realistic project, the board samples and "
                    "stamps itself, refresh going on)\n");
        for (size_t k = 0; k < subscriptions.size(); ++k) {
            const SubscriptionRow& subscribed = subscriptions[k];
            const bool targets = k == 0;
            if (!subscribed.error.isEmpty()) {
                std::printf("| subscribed | %s\n", qPrintable(subscribed.error.simplified()));
                met = met && !targets;
                continue;
            }
            const double rate =
                subscribed.seconds > 0 ? double(subscribed.samples) / subscribed.seconds : 0.0;
            const bool rate_ok = rate >= SUB_MIN_RATE;
            const bool late_ok =
                subscribed.latest_stamp_ms >= 0 && subscribed.latest_stamp_ms <= SUB_MAX_LATE_MS;
            const bool poll_ok = subscribed.poll_ms && *subscribed.poll_ms <= POLL_MAX_MS;
            std::printf(
                "| %d tags every %d ms | %.1f samples/s each over %.1f s (target >= %.0f "
                "%s), %lld sample times skipped | stamps at most %lld ms after their "
                "sample time (target <= %lld ms %s) | longest poll() %s (target <= %.1f "
                "ms %s)\n",
                subscribed.tags, subscribed.period_ms, rate, subscribed.seconds, SUB_MIN_RATE,
                rate_ok ? "met" : "MISSED", static_cast<long long>(subscribed.missed),
                static_cast<long long>(subscribed.latest_stamp_ms),
                static_cast<long long>(SUB_MAX_LATE_MS), late_ok ? "met" : "MISSED",
                subscribed.poll_ms
                    ? qPrintable(QStringLiteral("%1 ms").arg(*subscribed.poll_ms, 0, 'f', 3))
                    : "not measured",
                POLL_MAX_MS, poll_ok ? "met" : "MISSED");
            std::printf("|   longest poll() by cycles: %s\n", qPrintable(subscribed.poll_probe));
            if (targets)
                met = met && rate_ok && late_ok && poll_ok;
            else
                std::printf("|   (the board's shortest period: figures only, no targets)\n");
        }
    }
    // What holding forces for the whole scan costs: against the same sketch with plain tags.
    std::printf("\nForces held for the whole scan (KivoTag tags) against plain variables\n");
    std::printf("| %-9s | %-16s | %-16s | %s\n", "project", "flash", "SRAM",
                "average plcScan() ONLINE");
    for (size_t i = 0; i < rows.size() && i < baselines.size(); ++i) {
        const Row& row = rows[i];
        const Row& base = baselines[i];
        if (!row.error.isEmpty() || !base.error.isEmpty()) {
            std::printf("| %-9s | %s\n", qPrintable(row.project),
                        qPrintable((base.error.isEmpty() ? row.error : base.error).simplified()));
            continue;
        }
        QString cycles = QStringLiteral("not measured");
        if (row.scan_cycles && base.scan_cycles)
            cycles =
                QStringLiteral("%1 cycles (plain %2, %3%4)")
                    .arg(*row.scan_cycles, 0, 'f', 0)
                    .arg(*base.scan_cycles, 0, 'f', 0)
                    .arg(*row.scan_cycles >= *base.scan_cycles ? QStringLiteral("+") : QString())
                    .arg(*row.scan_cycles - *base.scan_cycles, 0, 'f', 0);
        std::printf("| %-9s | %5d B (%+5d B) | %4d B (%+4d B) | %s\n", qPrintable(row.project),
                    row.flash, row.flash - base.flash, row.sram, row.sram - base.sram,
                    qPrintable(cycles));
    }
    if (poll_only)
        return met ? 0 : 1;
    if (with_board)
        met = modbus_row(cli, dir.filePath(QStringLiteral("modbus")), seconds, false) && met;
    met = modbus_usb_size_row(cli, dir.filePath(QStringLiteral("modbus_usb_size"))) && met;
    if (with_board)
        met = modbus_row(cli, dir.filePath(QStringLiteral("modbus_usb")), seconds, true) && met;
    met = retain_row(cli, dir.filePath(QStringLiteral("retain")), seconds, with_board) && met;
    return met ? 0 : 1;
}

namespace {

// pymodbus as the master, back to back for the given seconds: reads the 120 holding
// registers, and every fourth round writes them first (the write path has its own per-call
// budget) and checks that the read gives back what it wrote. Prints "replies N errors M".
const char* const MODBUS_MASTER = R"PY(
import sys, time
from pymodbus.client import ModbusSerialClient
c = ModbusSerialClient(port=sys.argv[1], baudrate=115200, parity='N', stopbits=1,
                       bytesize=8, timeout=1, retries=0)
c.connect()
end = time.time() + float(sys.argv[2])
ok = bad = rounds = 0
want = None
while time.time() < end:
    rounds += 1
    if rounds % 4 == 0:
        want = [(rounds + i) % 30000 for i in range(120)]
        w = c.write_registers(0, want, slave=1)
        if w is None or w.isError(): bad += 1
        else: ok += 1
    r = c.read_holding_registers(0, 120, slave=1)
    if r is not None and not r.isError() and len(r.registers) == 120 and \
       (want is None or list(r.registers) == want): ok += 1
    else: bad += 1
print('replies %d errors %d' % (ok, bad))
)PY";

QString modbus_python()
{
    for (const QString& python : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
        QProcess p;
        p.start(python, {QStringLiteral("-c"), QStringLiteral("import pymodbus.client")});
        if (p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return python;
    }
    return {};
}

} // namespace

// A virtual Mega with 120 INT tags on holding registers 0–119 and Modbus on Serial1, polled
// back to back by a Modbus master at 115200 (see MODBUS_MASTER) while nobody is on the USB
// port; the probe of export_probed gives the longest interval between scan starts, and one
// more around KIVO_Modbus.poll() its longest call. Prints the rows; false when a target is
// missed or a request failed. With `usb`: a virtual Uno with Modbus on the USB port shared
// with the link; the link reads the probe before and after the master holds the port, and
// the slave's poll includes the demultiplexer's routing.
bool modbus_row(const ArduinoCLI& cli, const QString& folder, int seconds, bool usb)
{
    if (usb)
        std::printf("\nModbus RTU slave, arduino:avr:uno on the USB port shared with the link, "
                    "at 115200\n");
    else
        std::printf("\nModbus RTU slave, arduino:avr:mega on Serial1 at 115200\n");
    const auto fail = [](const QString& why) {
        std::printf("| modbus    | %s\n", qPrintable(why.simplified()));
        return false;
    };
    const QString python = modbus_python();
    if (python.isEmpty())
        return fail(QStringLiteral("pymodbus is missing (scripts/install-deps.sh)"));
    Project p;
    p.name = QStringLiteral("ModbusBench");
    p.fqbn = usb ? QStringLiteral("arduino:avr:uno") : QStringLiteral("arduino:avr:mega");
    p.scan_ms = 10;
    for (int i = 0; i < 120; ++i)
        p.variables.push_back(bench::tag(QStringLiteral("HR_%1").arg(i), "INT", "M", {}));
    p.modbus.enabled = true;
    p.modbus.port = usb ? QStringLiteral("USB") : QStringLiteral("Serial1");
    const QString sketch = export_poll_timed(p, folder, QStringLiteral("KIVO_Modbus"),
                                             QStringLiteral("BENCH_MbPollMaxUs"));
    if (sketch.isEmpty())
        return fail(QStringLiteral("Modbus probe not inserted"));
    ToolResult r = cli.compile_sketch(sketch, p.fqbn);
    if (r.code != 0)
        return fail(QStringLiteral("probe build failed: ") + r.text.right(400));
    const int sram = size_figure(r.text, "Global variables use (\\d+) bytes");
    VirtualBoardProcess board({}, usb ? QStringList{QStringLiteral("--no-open-reset")}
                                      : QStringList{QStringLiteral("--board"), QStringLiteral("mega"),
                                                    QStringLiteral("--no-open-reset")});
    if (!board.start())
        return fail(board.error());
    r = cli.upload_sketch(sketch, p.fqbn, board.port());
    if (r.code != 0)
        return fail(QStringLiteral("upload failed: ") + r.text.right(400));
    const QString serial1 =
        usb ? board.port() : QFileInfo(board.port()).dir().filePath(QStringLiteral("serial1"));
    // Start-up is not measured.
    QThread::msleep(500);
    for (const char* request : {"KIVO|WRITE|BENCH_GapMaxUs|0", "KIVO|WRITE|BENCH_MbPollMaxUs|-1"})
        if (!ask_value(board.port(), QString::fromLatin1(request)))
            return fail(QStringLiteral("no reply to %1").arg(QLatin1String(request)));
    QProcess master;
    master.start(python, {QStringLiteral("-c"), QString::fromLatin1(MODBUS_MASTER), serial1,
                          QString::number(seconds)});
    if (!master.waitForFinished((seconds + 30) * 1000))
        return fail(QStringLiteral("the Modbus master did not finish"));
    const QString polled = QString::fromUtf8(master.readAllStandardOutput()).trimmed();
    const std::optional<QString> gap = ask_value(board.port(), QStringLiteral("KIVO|GET|BENCH_GapMaxUs"));
    const std::optional<QString> poll =
        ask_value(board.port(), QStringLiteral("KIVO|GET|BENCH_MbPollMaxUs"));
    const std::optional<QString> scans = ask_value(board.port(), QStringLiteral("KIVO|GET|BENCH_Scans"));
    const std::optional<QString> link_poll =
        ask_value(board.port(), QStringLiteral("KIVO|GET|BENCH_PollMaxUs"));
    const int replies = polled.section(QLatin1Char(' '), 1, 1).toInt();
    if (!gap || !poll || replies <= 0)
        return fail(QStringLiteral("no figures (master: %1; %2)")
                        .arg(polled, QString::fromUtf8(master.readAllStandardError()).right(300)));
    const double gap_ms = gap->toDouble() / 1000.0;
    const double poll_ms = poll->toDouble() / 1000.0;
    const bool gap_ok = gap_ms <= p.scan_ms + 2.0;
    const bool clean = polled.endsWith(QLatin1String(" errors 0"));
    const bool poll_ok = poll_ms <= POLL_MAX_MS;
    std::printf("| modbus    | master polling 120 holding registers back to back (a write of all "
                "120 every fourth round), %d s: %s\n",
                seconds, qPrintable(polled));
    std::printf("| modbus    | longest plcScan interval: %.2f ms (scan %d ms, %s scans; target <= "
                "scan + 2 ms %s)\n",
                gap_ms, p.scan_ms, qPrintable(scans.value_or(QStringLiteral("?"))),
                gap_ok ? "met" : "MISSED");
    std::printf("| modbus    | longest single KIVO_Modbus.poll(): %.3f ms (target <= %.1f ms %s)\n",
                poll_ms, POLL_MAX_MS, poll_ok ? "met" : "MISSED");
    Project probed = p; // the map as export_probed built it, probe tags included
    for (const char* name : PROBE_TAGS)
        probed.variables.push_back(bench::tag(QString::fromLatin1(name), "DINT", "M", {}));
    if (usb)
        // The link's poll routes the port too; it meets the link's own targets elsewhere.
        std::printf("| modbus    | longest single KIVO_HMI.poll() meanwhile: %s ms; SRAM %d B "
                    "(request buffer %d B)\n",
                    link_poll ? qPrintable(QString::number(link_poll->toDouble() / 1000.0, 'f', 3))
                              : "?",
                    sram, modbus_request_buffer(probed));
    return gap_ok && poll_ok && clean;
}

// What Modbus on the shared USB port costs the realistic and the large Uno projects (flash and
// SRAM against the same project without it), with the request buffer sized to each map.
// Figures only: the large project already fills the Uno's flash, and a build that overflows
// it says by how much. False when a build fails for another reason.
bool modbus_usb_size_row(const ArduinoCLI& cli, const QString& folder)
{
    std::printf("\nModbus on the USB port beside the link, arduino:avr:uno\n");
    bool met = true;
    for (const bool large : {false, true}) {
        const char* name = large ? "large" : "realistic";
        const Project without = large ? bench::large_project() : bench::realistic_project();
        Project with = without;
        with.modbus.enabled = true;
        with.modbus.port = QStringLiteral("USB");
        int flash[2] = {-1, -1}, sram[2] = {-1, -1};
        QString error;
        for (int i = 0; i < 2 && error.isEmpty(); ++i) {
            const Project& p = i == 0 ? without : with;
            const QString ino = ArduinoCodeGenerator(p).export_sketch(QDir(folder).filePath(
                QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(i)));
            const ToolResult r = cli.compile_sketch(QFileInfo(ino).absolutePath(), p.fqbn);
            flash[i] = size_figure(r.text, "Sketch uses (\\d+) bytes");
            sram[i] = size_figure(r.text, "Global variables use (\\d+) bytes");
            if (r.code == 0 && flash[i] >= 0 && sram[i] >= 0)
                continue;
            const int over = size_figure(r.text, "overflowed by (\\d+) bytes");
            if (i == 1 && over > 0) {
                error = QStringLiteral("with Modbus: does not fit the Uno's flash (%1 B without it; "
                                       "overflowed by %2 B)")
                            .arg(flash[0])
                            .arg(over);
            } else {
                error = QStringLiteral("build failed: ") + r.text.right(400);
                met = false;
            }
        }
        if (!error.isEmpty()) {
            std::printf("| %-9s | %s\n", name, qPrintable(error.simplified()));
            continue;
        }
        const int free = UNO_SRAM - sram[1];
        std::printf("| %-9s | flash %d B (%+d B), SRAM %d B (%+d B, request buffer %d B), "
                    "%d B free (%.1f %%)\n",
                    name, flash[1], flash[1] - flash[0], sram[1], sram[1] - sram[0],
                    modbus_request_buffer(with), free, 100.0 * free / UNO_SRAM);
    }
    return met;
}

namespace {

// The realistic project with four retentive values (a set-point, a count that changes on every
// loop, a REAL and a counter's CV), written at most once a second.
Project retain_project()
{
    Project p = bench::realistic_project();
    p.name = QStringLiteral("KIVO_Retain_Bench");
    p.retain_interval_s = 1;
    for (Variable& v : p.variables)
        if (v.name == QLatin1String("M_4") || v.name == QLatin1String("M_6") ||
            v.name == QLatin1String("M_8"))
            v.retentive = true;
    for (LadderRung& r : p.ladder)
        for (LadderElement& e : r.elements)
            if (e.symbol == QLatin1String("C_1"))
                e.retentive = true;
    p.cpp_loop_pre = QStringLiteral("    M_6 = M_6 + 1;");
    return p;
}

} // namespace

// What the retentive store costs the realistic Uno project (flash and SRAM against the same
// project without retentive values), and its longest KIVO_Retain.poll() on a virtual Uno
// while a value changes all the time, so records are written one byte per call.
bool retain_row(const ArduinoCLI& cli, const QString& folder, int seconds, bool with_board)
{
    std::printf("\nRetentive memory, realistic project with 4 retentive values on arduino:avr:uno\n");
    const auto fail = [](const QString& why) {
        std::printf("| retain    | %s\n", qPrintable(why.simplified()));
        return false;
    };
    const Project kept = retain_project();
    Project plain = kept;
    for (Variable& v : plain.variables)
        v.retentive = false;
    for (LadderRung& r : plain.ladder)
        for (LadderElement& e : r.elements)
            e.retentive = false;
    int flash[2] = {-1, -1}, sram[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        const Project& p = i == 0 ? plain : kept;
        const QString ino = ArduinoCodeGenerator(p).export_sketch(
            QDir(folder).filePath(i == 0 ? QStringLiteral("plain") : QStringLiteral("kept")));
        const ToolResult r = cli.compile_sketch(QFileInfo(ino).absolutePath(), p.fqbn);
        flash[i] = size_figure(r.text, "Sketch uses (\\d+) bytes");
        sram[i] = size_figure(r.text, "Global variables use (\\d+) bytes");
        if (r.code != 0 || flash[i] < 0 || sram[i] < 0)
            return fail(QStringLiteral("build failed: ") + r.text.right(400));
    }
    std::printf("| retain    | flash %d B (%+d B), SRAM %d B (%+d B) against the same project "
                "without retentive values\n",
                flash[1], flash[1] - flash[0], sram[1], sram[1] - sram[0]);
    if (!with_board)
        return true;

    const QString sketch =
        export_poll_timed(kept, QDir(folder).filePath(QStringLiteral("probe")),
                          QStringLiteral("KIVO_Retain"), QStringLiteral("BENCH_RetPollMaxUs"));
    if (sketch.isEmpty())
        return fail(QStringLiteral("retentive probe not inserted"));
    ToolResult r = cli.compile_sketch(sketch, kept.fqbn);
    if (r.code != 0)
        return fail(QStringLiteral("probe build failed: ") + r.text.right(400));
    QTemporaryDir eeprom;
    VirtualBoardProcess board({}, {QStringLiteral("--no-open-reset"), QStringLiteral("--eeprom"),
                                   eeprom.filePath(QStringLiteral("bench.eeprom"))});
    if (!board.start())
        return fail(board.error());
    r = cli.upload_sketch(sketch, kept.fqbn, board.port());
    if (r.code != 0)
        return fail(QStringLiteral("upload failed: ") + r.text.right(400));
    QThread::msleep(500); // start-up (the load) is not measured
    if (!ask_value(board.port(), QStringLiteral("KIVO|WRITE|BENCH_RetPollMaxUs|-1")))
        return fail(QStringLiteral("no reply to the probe's reset"));
    QThread::msleep(static_cast<unsigned long>(seconds) * 1000);
    const std::optional<QString> poll =
        ask_value(board.port(), QStringLiteral("KIVO|GET|BENCH_RetPollMaxUs"));
    const QJsonObject info = QJsonDocument::fromJson(
        board.command(QStringLiteral("info")).value_or(QString()).toUtf8()).object();
    if (!poll)
        return fail(QStringLiteral("no probe value"));
    const double poll_ms = poll->toDouble() / 1000.0;
    const bool poll_ok = poll_ms <= POLL_MAX_MS;
    std::printf("| retain    | %d s, %lld EEPROM cell writes; longest single KIVO_Retain.poll(): "
                "%.3f ms (target <= %.1f ms %s)\n",
                seconds, static_cast<long long>(info.value("eeprom_writes").toInteger()), poll_ms,
                POLL_MAX_MS, poll_ok ? "met" : "MISSED");
    return poll_ok;
}

// kivoplc trend against a virtual Uno running a per-scan counter and a 500 ms square wave
// (two timers chasing each other). On firmware built without the compact form the values come
// from ENGALL replies stamped on arrival, so an edge is known only to within the interval
// between the two samples around it: each high or low run is checked to be consistent with
// 500 ms given those samples, not to the scan. make test records 20 s; make soak 10 minutes
// (KIVO_TREND_SECONDS=600). Then the board is unplugged in the middle of another recording.
// On the ordinary firmware the board samples itself (a subscription) and stamps every sample
// with its own clock: the stamps are checked to the scan, over a minute (ten in make soak).

#include "../support/virtual_board.h"
#include "bench/uno_bench_projects.h"
#include "cli_runner.h"
#include "core/codegen/arduino_code_generator.h"
#include "core/online/online_link.h"
#include "core/toolchain/arduino_cli.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kivo;
using bench::el;
using bench::rung;
using bench::tag;

namespace {

Project square_wave_project()
{
    Project p;
    p.name = QStringLiteral("Trend_Onda");
    p.scan_ms = 10;
    p.variables.push_back(tag(QStringLiteral("Contador"), "DINT", "M", {}));
    p.variables.push_back(tag(QStringLiteral("Onda"), "BOOL", "M", {}));
    // T_Alto runs while T_Bajo has not ended; when T_Alto ends, T_Bajo runs and, when it ends,
    // resets T_Alto, which resets T_Bajo: Onda low 500 ms, high 500 ms.
    p.ladder.push_back(rung(1, {el("CONTACT", QStringLiteral("T_Bajo.Q"), {}, true),
                                el("TON", QStringLiteral("T_Alto"), QStringLiteral("500"))}));
    p.ladder.push_back(rung(2, {el("CONTACT", QStringLiteral("T_Alto.Q")),
                                el("TON", QStringLiteral("T_Bajo"), QStringLiteral("500"))}));
    p.ladder.push_back(
        rung(3, {el("CONTACT", QStringLiteral("T_Alto.Q")), el("COIL", QStringLiteral("Onda"))}));
    p.ladder.push_back(rung(4, {el("ADD", QStringLiteral("Contador"), QStringLiteral("Contador"),
                                   false, QStringLiteral("1"))}));
    return p;
}

// The project's firmware with the text protocol only (a board from before the compact form),
// compiled and uploaded with the arduino-cli stand-in.
QString upload_without_frames(const Project& p, const QString& folder, const QString& port)
{
    const QString ino = ArduinoCodeGenerator(p).export_sketch(folder);
    QByteArray text = read_bytes(ino);
    if (text.isEmpty())
        return QStringLiteral("no sketch at ") + ino;
    text.prepend("#define KIVO_HMI_FRAMES 0\n");
    if (!write_bytes(ino, text))
        return QStringLiteral("cannot write ") + ino;
    const QString sketch = QFileInfo(ino).absolutePath();
    const ArduinoCLI cli(QStringLiteral(KIVO_BINARY_DIR));
    const ToolResult built = cli.compile_sketch(sketch, QStringLiteral("arduino:avr:uno"));
    if (built.code != 0)
        return QStringLiteral("compile: ") + built.text;
    const ToolResult up = cli.upload_sketch(sketch, QStringLiteral("arduino:avr:uno"), port);
    return up.code == 0 ? QString() : QStringLiteral("upload: ") + up.text;
}

struct Row
{
    qint64 t = 0;
    double counter = 0;
    double wave = 0;
};

// The CSV read back; a row that does not parse fails the test.
std::vector<Row> parse_csv(const QByteArray& text)
{
    std::vector<Row> rows;
    const QList<QByteArray> lines = text.split('\n');
    EXPECT_EQ(lines.value(0), QByteArray("Tiempo [ms],Contador,Onda"));
    EXPECT_TRUE(text.endsWith('\n'));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QList<QByteArray> cells = lines[i].split(',');
        bool ok_t = false, ok_c = false, ok_w = false;
        Row r;
        if (cells.size() == 3) {
            r.t = cells[0].toLongLong(&ok_t);
            r.counter = cells[1].toDouble(&ok_c);
            r.wave = cells[2].toDouble(&ok_w);
        }
        EXPECT_TRUE(ok_t && ok_c && ok_w) << "row " << i << ": " << lines[i].constData();
        if (ok_t && ok_c && ok_w)
            rows.push_back(r);
    }
    return rows;
}

TEST(TrendVirtualBoard, CounterAndSquareWaveRecordedThenAnUnplugKeepsWhatWasRecorded)
{
    if (VirtualBoardProcess::program().isEmpty())
        GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
    const int seconds = qEnvironmentVariableIntValue("KIVO_TREND_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("KIVO_TREND_SECONDS")
                            : 20;
    use_only_the_build_trees_arduino_cli();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString project = dir.filePath(QStringLiteral("onda.kivoplc"));
    square_wave_project().save(project);
    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    const QString up = upload_without_frames(square_wave_project(),
                                             dir.filePath(QStringLiteral("sketch")), board.port());
    ASSERT_TRUE(up.isEmpty()) << up.toStdString();

    {
        // Such a board cannot sample itself: the link refuses to subscribe.
        OnlineLink link;
        ASSERT_EQ(link.connect_serial(board.port(), 115200), ConnectError::None);
        ASSERT_TRUE(QTest::qWaitFor([&] { return link.firmware_catalog_ready(); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !link.capabilities().isEmpty(); }, 5000));
        EXPECT_FALSE(link.capabilities().contains(QStringLiteral("SUBSCRIBE")));
        EXPECT_FALSE(link.subscription_available());
        EXPECT_FALSE(link.subscribe({QStringLiteral("Onda")}, 50));
        EXPECT_FALSE(link.subscribed());
        link.disconnect_serial();
    }

    const QString csv = dir.filePath(QStringLiteral("onda.csv"));
    const CliResult r = run_kivoplc(
        {QStringLiteral("trend"), QStringLiteral("--port"), board.port(), QStringLiteral("--tags"),
         QStringLiteral("Contador,Onda"), QStringLiteral("--period"), QStringLiteral("50"),
         QStringLiteral("--seconds"), QString::number(seconds), QStringLiteral("--csv"), csv},
        {}, (seconds + 60) * 1000);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Without a board subscription the samples are the ENGALL replies, at the link's refresh.
    EXPECT_TRUE(r.err.contains(QStringLiteral("ENGALL replies stamped on arrival")))
        << r.err.toStdString();
    const auto m = QRegularExpression(QStringLiteral("every (\\d+) ms")).match(r.err);
    ASSERT_TRUE(m.hasMatch()) << r.err.toStdString();
    const int period = m.captured(1).toInt();
    EXPECT_EQ(period, 250);

    const std::vector<Row> rows = parse_csv(read_bytes(csv));
    ASSERT_GE(rows.size(), size_t(seconds * 1000 / period * 8 / 10)) << rows.size();
    EXPECT_TRUE(r.out.contains(QStringLiteral("%1 rows").arg(rows.size()))) << r.out.toStdString();
    EXPECT_EQ(rows.front().t, 0);
    EXPECT_GE(rows.back().t, seconds * 1000 - 2 * period);

    qint64 longest_gap = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        // The counter goes up on every scan, and 250 ms hold many scans.
        EXPECT_GT(rows[i].counter, rows[i - 1].counter) << "t " << rows[i].t;
        longest_gap = std::max(longest_gap, rows[i].t - rows[i - 1].t);
        EXPECT_TRUE(rows[i].wave == 0.0 || rows[i].wave == 1.0) << rows[i].wave;
    }
    EXPECT_LE(longest_gap, 2 * period);

    // Edge k lies between the sample before it (rows[e-1]) and the first showing it (rows[e]).
    std::vector<size_t> edges;
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i].wave != rows[i - 1].wave)
            edges.push_back(i);
    // Every 500 ms but the first and last stretch.
    EXPECT_GE(edges.size(), size_t(seconds * 2 - 4)) << edges.size();
    // The board's runs are 500 ms and a scan or two (the timers restart on the next scan); the
    // stamps move with the reply's transmission and the tool's event loop, some tens of ms.
    constexpr qint64 BOARD_SLACK = 30;
    constexpr qint64 ARRIVAL_JITTER = 40;
    qint64 run_min = 0, run_max = 0;
    for (size_t k = 1; k < edges.size(); ++k) {
        const size_t a = edges[k - 1];
        const size_t b = edges[k];
        const qint64 run = rows[b].t - rows[a].t;
        run_min = k == 1 ? run : std::min(run_min, run);
        run_max = std::max(run_max, run);
        const qint64 shortest = rows[b - 1].t - rows[a].t; // both edges as late/early as can be
        const qint64 longest = rows[b].t - rows[a - 1].t;
        EXPECT_LT(shortest, 500 + BOARD_SLACK + ARRIVAL_JITTER)
            << "run from " << rows[a].t << " to " << rows[b].t << " ms";
        EXPECT_GT(longest, 500 - ARRIVAL_JITTER)
            << "run from " << rows[a].t << " to " << rows[b].t << " ms";
    }

    // The board unplugged in the middle of a recording: what was recorded is written, the
    // command fails.
    const QString lost_csv = dir.filePath(QStringLiteral("lost.csv"));
    QProcess trend;
    trend.setProcessEnvironment(cli_environment());
    trend.start(QStringLiteral(KIVOPLC_PATH),
                {QStringLiteral("trend"), QStringLiteral("--port"), board.port(),
                 QStringLiteral("--tags"), QStringLiteral("Onda"), QStringLiteral("--seconds"),
                 QStringLiteral("120"), QStringLiteral("--csv"), lost_csv});
    ASSERT_TRUE(trend.waitForStarted());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return trend.readAllStandardError().contains("recording"); }, 30000));
    QTest::qWait(1500);
    board.stop();
    const bool ended =
        QTest::qWaitFor([&] { return trend.state() == QProcess::NotRunning; }, 30000);
    if (!ended) {
        trend.kill();
        trend.waitForFinished();
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(trend.exitCode(), 1);
    const QString err = QString::fromUtf8(trend.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("was lost after"))) << err.toStdString();
    const QList<QByteArray> lost = read_bytes(lost_csv).split('\n');
    ASSERT_GE(lost.size(), 5) << lost.size();
    EXPECT_EQ(lost[0], QByteArray("Tiempo [ms],Onda"));
    // Rows up to the loss, then the row that ends the trace (no value).
    EXPECT_TRUE(lost[lost.size() - 2].endsWith(',')) << lost[lost.size() - 2].constData();
    EXPECT_TRUE(err.contains(QStringLiteral("the %1 rows").arg(lost.size() - 2)))
        << err.toStdString();

    std::printf("trend: %zu rows in %d s, longest gap %lld ms, %zu edges, runs %lld to %lld ms\n",
                rows.size(), seconds, static_cast<long long>(longest_gap), edges.size(),
                static_cast<long long>(run_min), static_cast<long long>(run_max));
}

// Every gap between two board stamps, and the run between two edges of the wave, checked to
// the scan: the board took the samples on its own clock.
TEST(TrendVirtualBoard, BoardSamplesAtThePeriodStampedToTheScan)
{
    if (VirtualBoardProcess::program().isEmpty())
        GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
    const int SECONDS = qEnvironmentVariableIntValue("KIVO_TREND_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("KIVO_TREND_SECONDS")
                            : 60;
    constexpr int PERIOD = 50;
    constexpr qint64 SCAN = 10;
    use_only_the_build_trees_arduino_cli();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString project = dir.filePath(QStringLiteral("onda.kivoplc"));
    square_wave_project().save(project);
    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    const CliResult up = run_kivoplc(
        {QStringLiteral("upload"), project, QStringLiteral("--port"), board.port()}, {}, 300000);
    ASSERT_EQ(up.code, 0) << up.out.toStdString() << up.err.toStdString();

    const QString csv = dir.filePath(QStringLiteral("onda.csv"));
    const CliResult r = run_kivoplc(
        {QStringLiteral("trend"), QStringLiteral("--port"), board.port(), QStringLiteral("--tags"),
         QStringLiteral("Contador,Onda"), QStringLiteral("--period"), QString::number(PERIOD),
         QStringLiteral("--seconds"), QString::number(SECONDS), QStringLiteral("--csv"), csv},
        {}, (SECONDS + 60) * 1000);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("stamped by the board's clock every 50 ms")))
        << r.err.toStdString();

    const std::vector<Row> rows = parse_csv(read_bytes(csv));
    ASSERT_GE(rows.size(), size_t(SECONDS * 1000 / PERIOD * 9 / 10)) << rows.size();
    qint64 longest_gap = 0;
    int off_grid = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_GT(rows[i].counter, rows[i - 1].counter) << "t " << rows[i].t;
        const qint64 gap = rows[i].t - rows[i - 1].t;
        longest_gap = std::max(longest_gap, gap);
        // The board's sample times are a grid of the period; a sample is taken at the first
        // pass of the loop after its time, so within a scan of it.
        const qint64 k = (gap + PERIOD / 2) / PERIOD;
        EXPECT_GE(k, 1) << "t " << rows[i].t;
        EXPECT_LE(std::abs(gap - k * PERIOD), SCAN) << "t " << rows[i].t << " gap " << gap;
        if (k != 1)
            ++off_grid;
        EXPECT_TRUE(rows[i].wave == 0.0 || rows[i].wave == 1.0) << rows[i].wave;
    }
    EXPECT_LE(longest_gap, 2 * PERIOD);
    EXPECT_LE(off_grid, int(rows.size()) / 100) << "sample times the board skipped";
    std::printf("board-clock trend: %zu rows in %d s, longest gap %lld ms, %d off the grid\n",
                rows.size(), SECONDS, static_cast<long long>(longest_gap), off_grid);

    std::vector<size_t> edges;
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i].wave != rows[i - 1].wave)
            edges.push_back(i);
    EXPECT_GE(edges.size(), size_t(SECONDS * 2 - 4)) << edges.size();
    // A run is 500 ms and up to two scans (each timer restarts on the scan after the other
    // ends); with the board's stamps the only other slack is the millisecond of the stamp.
    for (size_t k = 1; k < edges.size(); ++k) {
        const size_t a = edges[k - 1];
        const size_t b = edges[k];
        const qint64 shortest = rows[b - 1].t - rows[a].t;
        const qint64 longest = rows[b].t - rows[a - 1].t;
        EXPECT_LE(shortest, 500 + 2 * SCAN + 1)
            << "run from " << rows[a].t << " to " << rows[b].t << " ms";
        EXPECT_GE(longest, 500 - 1) << "run from " << rows[a].t << " to " << rows[b].t << " ms";
    }

    // In the studio's link: a forced tag's samples carry its forced value and the flag.
    OnlineLink link;
    ASSERT_EQ(link.connect_serial(board.port(), 115200), ConnectError::None);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.subscription_available(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link.reply_pending(); }, 5000));
    ASSERT_EQ(link.force_tag(QStringLiteral("Onda"), QStringLiteral("1")), CommandOutcome::Sent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.forces().value(QStringLiteral("Onda")); }, 5000));
    std::vector<std::vector<TrendBoardSample>> got;
    QObject::connect(&link, &OnlineLink::boardSamples,
                     [&](const std::vector<TrendBoardSample>& s) { got.push_back(s); });
    ASSERT_TRUE(link.subscribe({QStringLiteral("Onda"), QStringLiteral("Contador")}, PERIOD));
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() >= 30; }, 10000)) << got.size();
    EXPECT_EQ(link.subscribed_tags(), (QStringList{"Onda", "Contador"}));
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].size(), 2u);
        EXPECT_EQ(got[i][0].pen, 0);
        EXPECT_EQ(got[i][0].value, 1.0);
        EXPECT_TRUE(got[i][0].forced);
        EXPECT_FALSE(got[i][1].forced);
        EXPECT_EQ(got[i][0].board_ms, got[i][1].board_ms);
        if (i == 0)
            continue;
        EXPECT_GT(got[i][1].value, got[i - 1][1].value);
        const qint64 gap = qint64(got[i][0].board_ms - got[i - 1][0].board_ms);
        EXPECT_LE(std::abs(gap - PERIOD), SCAN) << gap;
    }
    EXPECT_EQ(link.samples_missed(), 0);
    link.unsubscribe();
    EXPECT_FALSE(link.subscribed());
    const size_t before = got.size();
    ASSERT_EQ(link.unforce_tag(QStringLiteral("Onda")), CommandOutcome::Sent);
    QTest::qWait(500);
    EXPECT_LE(got.size(), before + 1); // at most one already on the line

    // The board restarts and forgets the subscription: the link notices the samples stopped
    // and subscribes again; the counter starts again from the restart.
    ASSERT_TRUE(link.subscribe({QStringLiteral("Contador")}, PERIOD));
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() >= before + 10; }, 5000));
    const double before_reset = got.back()[0].value;
    ASSERT_TRUE(board.command(QStringLiteral("reset")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return got.back()[0].value < before_reset && link.subscription_confirmed(); }, 15000))
        << got.back()[0].value << " " << before_reset;
    const size_t resumed = got.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() >= resumed + 10; }, 5000));
    link.disconnect_serial();
}

} // namespace

// kivoplc online against boards that do not play by the protocol: catalogs that never end or
// run past the firmware's limit, and names full of terminal control characters. Memory stays
// bounded (the child's peak RSS is read from /proc), --timeout holds for the whole command,
// and nothing from the board reaches the terminal raw.

#include "../core/online/pty_board.h"
#include "cli_runner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

struct ChildRun
{
    int code = -1;
    QString out;
    QString err;
    qint64 ms = 0;
    qint64 peak_rss_kb = 0;
};

qint64 peak_rss_kb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Runs kivoplc while this thread's event loop serves the board; samples the child's peak RSS.
ChildRun run_sampled(const QStringList& args, int limit_ms = 60000)
{
    QProcess p;
    p.setProcessEnvironment(cli_environment());
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(KIVOPLC_PATH), args);
    ChildRun r;
    if (!p.waitForStarted())
        return r;
    p.closeWriteChannel();
    const qint64 pid = p.processId();
    (void)QTest::qWaitFor(
        [&] {
            r.peak_rss_kb = std::max(r.peak_rss_kb, peak_rss_kb(pid));
            return p.state() == QProcess::NotRunning;
        },
        limit_ms);
    r.ms = clock.elapsed();
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString eng(const QString& name)
{
    return QStringLiteral("KIVO|ENG|%1|BOOL|RW|0|0|1").arg(name);
}

struct BoardCase
{
    const char* label;
    int timeout_s;
    // Sets the board up; `feed` is called every few milliseconds while the command runs.
    std::function<void(PtyBoard&, std::function<void()>& feed)> setup;
    const char* err; // in the error message
};

class HostileBoard : public ::testing::TestWithParam<BoardCase>
{
};

void PrintTo(const BoardCase& c, std::ostream* os)
{
    *os << c.label;
}

TEST_P(HostileBoard, EndsWithAClearErrorInBoundedMemoryAndTime)
{
    const BoardCase& c = GetParam();
    PtyBoard board;
    ASSERT_TRUE(board.ok());
    std::function<void()> feed;
    c.setup(board, feed);
    QTimer pump;
    pump.setInterval(2);
    QObject::connect(&pump, &QTimer::timeout, [&] {
        if (feed)
            feed();
    });
    pump.start();
    const ChildRun r =
        run_sampled({QStringLiteral("online"), QStringLiteral("--port"), board.path(),
                     QStringLiteral("--timeout"), QString::number(c.timeout_s)});
    pump.stop();
    EXPECT_EQ(r.code, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << r.err.toStdString();
    // The deadline is the whole command's, closing included.
    EXPECT_LT(r.ms, c.timeout_s * 1000 + 2500) << "ran " << r.ms << " ms";
    // A catalog at the firmware's limit takes a few MB; nothing grows past that.
    EXPECT_GT(r.peak_rss_kb, 0);
    EXPECT_LT(r.peak_rss_kb, 200 * 1024) << "peak RSS " << r.peak_rss_kb << " kB";
    std::cerr << c.label << ": " << r.ms << " ms, peak RSS " << r.peak_rss_kb << " kB\n";
}

// Streams ENG lines (name(i) for the i-th) as fast as the pty takes them, once ENGALL came.
void endless(PtyBoard& board, std::function<void()>& feed, std::function<QString(qint64)> name)
{
    board.hook = [](const QString& request) -> std::optional<QStringList> {
        if (request == QLatin1String("KIVO|ENGALL"))
            return QStringList();
        return std::nullopt;
    };
    qint64 next = 0;
    feed = [&board, next, name]() mutable {
        if (board.count(QStringLiteral("KIVO|ENGALL")) == 0 || !board.all_written())
            return;
        QByteArray chunk;
        for (int i = 0; i < 500; ++i)
            chunk += (eng(name(next++)) + QStringLiteral("\r\n")).toUtf8();
        board.write_raw(chunk);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Catalogs, HostileBoard,
    ::testing::Values(
        BoardCase{"endless_new_names", 30,
                  [](PtyBoard& b, std::function<void()>& feed) {
                      endless(b, feed, [](qint64 i) { return QStringLiteral("T%1").arg(i); });
                  },
                  "65534"},
        BoardCase{"endless_same_name", 30,
                  [](PtyBoard& b, std::function<void()>& feed) {
                      endless(b, feed, [](qint64) { return QStringLiteral("Motor"); });
                  },
                  "65534"},
        BoardCase{"hundred_thousand_entries", 30,
                  [](PtyBoard& b, std::function<void()>&) {
                      for (int i = 0; i < 100000; ++i)
                          b.entries.push_back({QStringLiteral("T%1").arg(i)});
                  },
                  "65534"},
        // Never over a limit, never finished: only the deadline ends it.
        BoardCase{"trickling_catalog", 3,
                  [](PtyBoard& b, std::function<void()>& feed) {
                      b.hook = [](const QString& request) -> std::optional<QStringList> {
                          if (request == QLatin1String("KIVO|ENGALL"))
                              return QStringList();
                          return std::nullopt;
                      };
                      feed = [&b, n = 0]() mutable {
                          if (b.count(QStringLiteral("KIVO|ENGALL")) > 0)
                              b.write_line(eng(QStringLiteral("T%1").arg(n++ % 50)));
                      };
                  },
                  "no complete tag catalog within 3 s"}),
    [](const ::testing::TestParamInfo<BoardCase>& info) { return std::string(info.param.label); });

// The firmware's largest catalog is no fault: it is listed whole.
TEST(HostileBoardText, CatalogAtTheFirmwaresLimitIsListedWhole)
{
    PtyBoard board;
    ASSERT_TRUE(board.ok());
    for (int i = 0; i < 65534; ++i)
        board.entries.push_back({QStringLiteral("T%1").arg(i)});
    const ChildRun r =
        run_sampled({QStringLiteral("online"), QStringLiteral("--port"), board.path(),
                     QStringLiteral("--json"), QStringLiteral("--timeout"), QStringLiteral("60")},
                    90000);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("\"name\":\"T65533\"")));
    EXPECT_EQ(r.out.count(QStringLiteral("\"name\":")), 65534);
    std::cerr << "65534 entries: " << r.ms << " ms, peak RSS " << r.peak_rss_kb << " kB\n";
}

// Names and values with ESC, CR, BS, NUL and a title sequence are printed escaped: in the
// table, its header (the device name) and the --verbose lines.
TEST(HostileBoardText, ControlCharactersArePrintedEscaped)
{
    PtyBoard board;
    ASSERT_TRUE(board.ok());
    board.device = QStringLiteral("Placa\x1b]0;pwned\x07\x1b[2J");
    board.entries = {{QStringLiteral("Clear\x1b[2J\rX"), QStringLiteral("BOOL"),
                      QStringLiteral("RW"), QStringLiteral("1\b\b")},
                     {QStringLiteral("Nul") + QChar(0) + QStringLiteral("Tag")}};
    const ChildRun r = run_sampled({QStringLiteral("online"), QStringLiteral("--port"),
                                    board.path(), QStringLiteral("--verbose"),
                                    QStringLiteral("--timeout"), QStringLiteral("10")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QString all = r.out + r.err;
    for (const QChar raw : {QChar(0x1b), QChar(0x07), QChar('\b'), QChar('\r'), QChar(0)})
        EXPECT_FALSE(all.contains(raw)) << "raw U+" << std::hex << unsigned(raw.unicode());
    EXPECT_TRUE(r.out.contains(QStringLiteral("Placa\\x1b]0;pwned\\x07\\x1b[2J")))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Clear\\x1b[2J\\x0dX"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("1\\x08\\x08"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Nul\\x00Tag"))) << r.out.toStdString();
    // The verbose lines carry the HELLO reply with the device name.
    EXPECT_TRUE(r.err.contains(QStringLiteral("KIVO|HELLO|1|Placa\\x1b]0;pwned")))
        << r.err.toStdString();
}

} // namespace

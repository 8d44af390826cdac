// The online link held ONLINE against a virtual Uno running the realistic benchmark project,
// with a write or a force every second: no reply lost, open file descriptors constant, and over
// a long run (make soak: KIVO_SOAK_SECONDS=1800) resident memory grows by at most 1 MB.
// make test runs 15 seconds of it.

#include "../support/virtual_board.h"
#include "bench/uno_bench_projects.h"
#include "cli_runner.h"
#include "core/online/online_link.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

using namespace kivo;

namespace {

long resident_kb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

int open_fds()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot).size());
}

// Runs the event loop until `done` holds or `ms` pass.
bool spin_until(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return done();
}

// A virtual Uno running the realistic project, uploaded with kivoplc; the link goes ONLINE to it.
struct RealisticBoard
{
    QTemporaryDir dir;
    Project project = bench::realistic_project();
    VirtualBoardProcess board;
    QString error;

    bool start()
    {
        use_only_the_build_trees_arduino_cli();
        const QString file = dir.filePath(QStringLiteral("realistic.kivoplc"));
        project.save(file);
        if (!board.start()) {
            error = board.error();
            return false;
        }
        const CliResult up = run_kivoplc(
            {QStringLiteral("upload"), file, QStringLiteral("--port"), board.port()}, {}, 300000);
        error = up.out + up.err;
        project.port = board.port();
        return up.code == 0;
    }
};

// A board restarted while ONLINE (its reset line) answers again and the link goes on without
// being reopened; a board that stops (unplugged) is reported and the link closes.
TEST(OnlineBoardEvents, ResetKeepsTheLinkWorkingAndUnplugClosesIt)
{
    if (VirtualBoardProcess::program().isEmpty())
        GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
    RealisticBoard b;
    ASSERT_TRUE(b.start()) << b.error.toStdString();
    OnlineLink link;
    link.set_project(&b.project);
    int acks = 0;
    bool went_offline = false;
    QObject::connect(&link, &OnlineLink::lineReceived, [&](const QStringList& f) {
        acks += f.value(1) == QLatin1String("WRITEACK");
    });
    QObject::connect(&link, &OnlineLink::onlineChanged, [&](bool on) { went_offline = !on; });
    ASSERT_EQ(link.connect_serial(b.board.port(), 115200), ConnectError::None);
    ASSERT_TRUE(spin_until([&] { return link.firmware_catalog_ready(); }, 60000));

    ASSERT_TRUE(b.board.command(QStringLiteral("reset")).has_value());
    // Commands sent while the bootloader waits are lost; one after it is answered.
    bool answered = false;
    for (int k = 0; k < 20 && !answered; ++k) {
        const int before = acks;
        link.write_tag(QStringLiteral("M_4"), QString::number(k));
        answered = spin_until([&] { return acks > before; }, 1000);
    }
    EXPECT_TRUE(answered) << "no reply after the reset";
    EXPECT_TRUE(link.is_open());
    EXPECT_FALSE(went_offline);

    b.board.stop();
    EXPECT_TRUE(spin_until([&] { return !link.is_open(); }, 10000)) << "an unplugged board kept "
                                                                       "the link ONLINE";
    EXPECT_TRUE(went_offline);
    EXPECT_FALSE(link.status_text().isEmpty());
}

TEST(OnlineSoak, WritesAndForcesEverySecondLoseNothing)
{
    if (VirtualBoardProcess::program().isEmpty())
        GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
    RealisticBoard b;
    ASSERT_TRUE(b.start()) << b.error.toStdString();
    const int seconds = std::max(15, qEnvironmentVariableIntValue("KIVO_SOAK_SECONDS"));
    OnlineLink link;
    link.set_project(&b.project);
    int acks = 0;
    QObject::connect(&link, &OnlineLink::lineReceived, [&](const QStringList& f) {
        const QString word = f.value(1);
        if (word == QLatin1String("WRITEACK") || word == QLatin1String("FORCEACK") ||
            word == QLatin1String("UNFORCEACK"))
            ++acks;
    });
    ASSERT_EQ(link.connect_serial(b.board.port(), 115200), ConnectError::None);
    ASSERT_TRUE(spin_until([&] { return link.firmware_catalog_ready(); }, 60000))
        << link.status_text().toStdString();
    spin_until([] { return false; }, 2000); // settle: buffers, timers, the first refreshes
    const long rss_start = resident_kb();
    const int fds_start = open_fds();

    int sent = 0;
    QElapsedTimer clock;
    clock.start();
    for (int k = 0; clock.elapsed() < seconds * 1000LL; ++k) {
        CommandOutcome outcome;
        switch (k % 3) {
        case 0:
            outcome = link.write_tag(QStringLiteral("M_4"), QString::number(k % 1000));
            break;
        case 1:
            outcome = link.force_tag(QStringLiteral("M_2"), QStringLiteral("1"));
            break;
        default:
            outcome = link.unforce_tag(QStringLiteral("M_2"));
            break;
        }
        ASSERT_EQ(outcome, CommandOutcome::Sent) << "command " << k;
        ++sent;
        const int wanted = sent;
        spin_until([&] { return false; }, 1000);
        ASSERT_TRUE(link.is_open()) << link.status_text().toStdString();
        EXPECT_TRUE(spin_until([&] { return acks >= wanted; }, 5000)) << "reply " << k << " lost";
    }
    const long rss_end = resident_kb();
    const int fds_end = open_fds();
    std::printf("soak %d s: %d commands, %d replies; RSS %ld -> %ld kB; fds %d -> %d\n", seconds,
                sent, acks, rss_start, rss_end, fds_start, fds_end);
    EXPECT_EQ(acks, sent);
    EXPECT_EQ(fds_end, fds_start);
    // Allocator noise dominates a short run; the bound is for the long one.
    if (seconds >= 600) {
        EXPECT_LE(rss_end - rss_start, 1024);
    }
    link.disconnect_serial();
}

} // namespace

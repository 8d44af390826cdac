// A board subscription at 1% byte corruption, through the fault relay, against a virtual Uno
// running a per-scan counter and a 500 ms square wave: the subscribe request gets through
// (sent again while unconfirmed), damaged samples are dropped whole and never taken, and every
// sample taken agrees with the board's sample grid: its stamp is as far from the last one as
// its sequence number says. The refresh goes on meanwhile: the samples on the line do not hold
// up the requests sent again after a damaged reply.

#include "bench/uno_bench_projects.h"
#include "core/online/online_link.h"
#include "core/toolchain/arduino_cli.h"
#include "tests/support/fault_relay.h"
#include "tests/support/virtual_board.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

using namespace kivo;
using bench::el;
using bench::rung;

namespace {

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

Project counter_and_wave()
{
    Project p;
    p.name = QStringLiteral("Suscripcion_Ruido");
    p.scan_ms = 10;
    p.variables.push_back(bench::tag(QStringLiteral("Contador"), "DINT", "M", {}));
    p.variables.push_back(bench::tag(QStringLiteral("Onda"), "BOOL", "M", {}));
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

TEST(SubscriptionUnderCorruption, NoDamagedSampleIsTakenAndTheGridHolds)
{
    if (VirtualBoardProcess::program().isEmpty())
        GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
    constexpr int SECONDS = 10;
    constexpr int PERIOD = 50;
    constexpr qint64 SCAN = 10;
    use_only_the_build_trees_arduino_cli();
    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    Project project = counter_and_wave();
    project.port = board.port();
    const ToolResult up = ArduinoCLI(QStringLiteral(KIVO_BINARY_DIR)).upload(project);
    ASSERT_EQ(up.code, 0) << up.text.toStdString();

    FaultRelayProcess relay;
    ASSERT_EQ(relay.start(board.port(), QStringLiteral("0.01"), 11), QString());
    const QString relay_port = relay.port();
    const auto faults = [&](bool on) { relay.faults(on); };

    OnlineLink link;
    link.set_project(&project);
    ASSERT_EQ(link.connect_serial(relay_port, 115200), ConnectError::None);
    ASSERT_TRUE(spin_until([&] { return link.subscription_available(); }, 60000))
        << link.status_text().toStdString();

    std::vector<std::vector<TrendBoardSample>> got;
    QObject::connect(&link, &OnlineLink::boardSamples,
                     [&](const std::vector<TrendBoardSample>& s) { got.push_back(s); });
    faults(true); // the request itself goes through the faults too
    ASSERT_TRUE(link.subscribe({QStringLiteral("Contador"), QStringLiteral("Onda")}, PERIOD));
    ASSERT_TRUE(spin_until([&] { return link.subscription_confirmed(); }, 10000));
    int refreshes = 0;
    QObject::connect(&link, &OnlineLink::catalogReceived, [&] { ++refreshes; });
    QElapsedTimer t;
    t.start();
    spin_until([&] { return t.elapsed() >= SECONDS * 1000; }, SECONDS * 1000 + 1000);
    faults(false);
    const qint64 received = link.samples_received();
    const qint64 missed = link.samples_missed();
    link.unsubscribe();

    // A sample frame is some 20 bytes: at 1% per byte about one in six is damaged.
    ASSERT_GE(got.size(), size_t(SECONDS * 1000 / PERIOD * 6 / 10)) << got.size();
    EXPECT_EQ(qint64(got.size()), received);
    int gaps = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].size(), 2u);
        EXPECT_TRUE(got[i][1].value == 0.0 || got[i][1].value == 1.0) << got[i][1].value;
        EXPECT_FALSE(got[i][0].forced || got[i][1].forced);
        if (i == 0)
            continue;
        // Five scans to a period: the counter moves on, by about five per period.
        const qint64 gap = qint64(got[i][0].board_ms - got[i - 1][0].board_ms);
        const double counted = got[i][0].value - got[i - 1][0].value;
        const qint64 periods = (gap + PERIOD / 2) / PERIOD;
        EXPECT_GE(periods, 1) << "at " << got[i][0].board_ms;
        EXPECT_LE(std::abs(gap - periods * PERIOD), SCAN) << "at " << got[i][0].board_ms;
        EXPECT_GT(counted, 0) << "at " << got[i][0].board_ms;
        EXPECT_LE(counted, double(gap / SCAN + 1)) << "at " << got[i][0].board_ms;
        if (periods > 1)
            ++gaps;
    }
    // Every sample that went missing shows as a jump of the sequence, never as a sample that
    // is not the board's.
    EXPECT_EQ(missed > 0, gaps > 0);
    // Every 250 ms without faults; a damaged reply is asked again once the line is quiet, so
    // at least one a second even on a loaded machine (none if the samples held them up).
    EXPECT_GE(refreshes, SECONDS) << "refreshes while subscribed";
    std::printf("subscription at 1%% corruption: %zu samples in %d s, %d gaps, %lld missed, "
                "%d refreshes\n",
                got.size(), SECONDS, gaps, static_cast<long long>(missed), refreshes);

    link.disconnect_serial();
    relay.stop();
}

} // namespace

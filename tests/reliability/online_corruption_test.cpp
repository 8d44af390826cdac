// ONLINE at 1% byte corruption, through the fault relay, against a virtual Uno running the
// realistic benchmark project. Round after round: an input pin and an analog input change, the
// link keeps refreshing through the faults and one write or force goes out; then the faults stop
// and the next refresh must show the board as it is (the pin, the analog value, every tag
// written so far). Counted: commands done, commands reported as failed, writes that changed
// another tag than the one asked for, and commands reported done whose value is wrong (none
// may be: the link checks each acknowledgement against what it sent).
// make test runs 25 seconds; make soak runs it for KIVO_CORRUPTION_SECONDS (600).

#include "bench/uno_bench_projects.h"
#include "core/online/command_echo.h"
#include "core/online/online_link.h"
#include "core/toolchain/arduino_cli.h"
#include "tests/support/fault_relay.h"
#include "tests/support/virtual_board.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

using namespace kivo;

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

void spin_for(int ms)
{
    spin_until([] { return false; }, ms);
}

struct Written
{
    const char* name;
    const char* type;
    bool force;
};

// Memory tags the logic never writes (M_4 is only read by a comparison), so what they hold is
// what the commands left there.
const Written WRITTEN[] = {{"M_4", "INT", false},
                           {"M_5", "INT", false},
                           {"M_7", "DINT", false},
                           {"M_8", "REAL", false},
                           {"M_9", "REAL", true}};

QString value_for(const Written& w, int round)
{
    if (QLatin1String(w.type) == QLatin1String("REAL"))
        return QStringLiteral("%1.5").arg(round);
    if (QLatin1String(w.type) == QLatin1String("DINT"))
        return QString::number(100000 + round);
    return QString::number(100 + round);
}

TEST(OnlineUnderCorruption, ValuesAreCurrentOnceFaultsStopAndNoWrongCommandIsReportedDone)
{
    if (VirtualBoardProcess::program().isEmpty())
        GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
    const int seconds = std::max(25, qEnvironmentVariableIntValue("KIVO_CORRUPTION_SECONDS"));

    // Only the stand-in of the build tree compiles and uploads here.
    use_only_the_build_trees_arduino_cli();
    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    Project project = bench::realistic_project();
    project.port = board.port();
    const ToolResult up = ArduinoCLI(QStringLiteral(KIVO_BINARY_DIR)).upload(project);
    ASSERT_EQ(up.code, 0) << up.text.toStdString();

    FaultRelayProcess relay;
    ASSERT_EQ(relay.start(board.port(), QStringLiteral("0.01"), 7), QString());
    const QString relay_port = relay.port();
    const auto faults = [&](bool on) { relay.faults(on); };

    OnlineLink link;
    link.set_project(&project);
    std::optional<CommandEcho> echo;
    QObject::connect(&link, &OnlineLink::commandEchoed, [&](const CommandEcho& e) { echo = e; });
    ASSERT_EQ(link.connect_serial(relay_port, 115200), ConnectError::None);
    ASSERT_TRUE(spin_until([&] { return link.catalog_replies() >= 2; }, 60000))
        << link.status_text().toStdString();
    // Once the faults stop, the reply in flight may still be damaged; the one after it must
    // show the board as it is.
    const auto clean_refresh = [&] {
        const int seen = link.catalog_replies();
        return spin_until([&] { return link.catalog_replies() >= seen + 2; }, 20000);
    };
    ASSERT_TRUE(clean_refresh());
    std::map<QString, QString> model;
    for (const Written& w : WRITTEN)
        model[QLatin1String(w.name)] = link.values().value(QLatin1String(w.name));

    int rounds = 0, done = 0, reported = 0, stale = 0;
    int other_tag_changed = 0, other_tag_silent = 0, wrong_value_silent = 0;
    std::map<CommandEcho::Result, int> results;
    QElapsedTimer clock;
    clock.start();
    for (int k = 0; clock.elapsed() < seconds * 1000LL; ++k) {
        SCOPED_TRACE(k);
        const int level = k % 2;
        const int analog = (k * 37) % 1024;
        ASSERT_TRUE(board.command(QStringLiteral("pin 2 %1").arg(level ? "high" : "low")));
        ASSERT_TRUE(board.command(QStringLiteral("analog A0 %1").arg(analog)));

        faults(true);
        spin_for(1000);
        const Written& w = WRITTEN[k % std::size(WRITTEN)];
        const QString name = QLatin1String(w.name);
        const QString value = value_for(w, k);
        echo.reset();
        const CommandOutcome sent =
            w.force ? link.force_tag(name, value) : link.write_tag(name, value);
        ASSERT_EQ(sent, CommandOutcome::Sent);
        ASSERT_TRUE(spin_until([&] { return echo.has_value(); }, 20000)) << "no outcome";
        spin_for(500);
        faults(false);
        ASSERT_TRUE(link.is_open()) << link.status_text().toStdString();
        ASSERT_TRUE(clean_refresh()) << "no refresh once the faults stopped";
        ++rounds;
        ++results[echo->result];

        // The board as it is, within one refresh.
        const bool current =
            link.values().value(QStringLiteral("X_In1")) == QString::number(level) &&
            link.values().value(QStringLiteral("AI_Nivel")) == QString::number(analog);
        stale += !current;
        EXPECT_TRUE(current) << "X_In1 " << link.values().value("X_In1").toStdString() << " (pin "
                             << level << "), AI_Nivel "
                             << link.values().value("AI_Nivel").toStdString() << " (" << analog
                             << ")";
        bool others = false;
        for (const Written& u : WRITTEN)
            if (u.name != w.name &&
                link.values().value(QLatin1String(u.name)) != model[QLatin1String(u.name)])
                others = true;
        // Names of the clean reply only: a damaged ENG line leaves a name the board does not
        // have in the link's maps (counted below).
        QStringList forced_elsewhere;
        for (const QString& n : link.last_catalog())
            if (link.forces().value(n) && n != QLatin1String("M_9"))
                forced_elsewhere << n;
        others = others || !forced_elsewhere.isEmpty();
        const bool right = echo_matches(QLatin1String(w.type), value, link.values().value(name));
        other_tag_changed += others;
        if (echo->confirmed()) {
            ++done;
            other_tag_silent += others;
            wrong_value_silent += !right;
            EXPECT_TRUE(right && !others)
                << "reported done: " << w.name << " = " << value.toStdString() << ", board holds "
                << link.values().value(name).toStdString();
        } else {
            ++reported;
            // A refusal is the board's error line (a damaged name the board does not have).
            EXPECT_EQ(echo->text().isEmpty(), echo->result == CommandEcho::Result::Refused);
        }
        // What the board holds now is the starting point of the next round; a force left on
        // another tag by a damaged command is taken off while the line is clean.
        for (const Written& u : WRITTEN)
            model[QLatin1String(u.name)] = link.values().value(QLatin1String(u.name));
        for (const QString& f : forced_elsewhere) {
            link.unforce_tag(f);
            ASSERT_TRUE(spin_until([&] { return !link.forces().value(f); }, 10000));
        }
    }
    QSet<QString> junk;
    for (const QString& n : link.firmware_tags())
        if (!n.startsWith(QLatin1Char('@')) &&
            std::none_of(project.variables.begin(), project.variables.end(),
                         [&](const Variable& v) { return v.name == n; }))
            junk.insert(n);
    // The refreshes went as changed-only values, falling back to every value when spoiled.
    const int changed_replies = link.changed_value_replies();
    const int whole_replies = link.whole_value_replies();
    link.disconnect_serial();
    const QByteArray relayed = relay.stop();
    std::printf(
        "ONLINE %d s at 1%% corruption: %d rounds; %d done, %d reported failed "
        "(acknowledged another tag %d, another value %d, no acknowledgement %d, refused %d); "
        "other "
        "tag changed %d (reported done %d); wrong value reported done %d; stale after "
        "the faults stopped %d; damaged names in the catalog %lld\n%s",
        seconds, rounds, done, reported, results[CommandEcho::Result::OtherName],
        results[CommandEcho::Result::OtherValue], results[CommandEcho::Result::NoReply],
        results[CommandEcho::Result::Refused], other_tag_changed, other_tag_silent,
        wrong_value_silent, stale, static_cast<long long>(junk.size()),
        relayed.constData());
    std::printf("values replies: %d changed-only, %d of every value\n", changed_replies,
                whole_replies);
    EXPECT_GT(changed_replies, 0);
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(other_tag_silent, 0);
    EXPECT_EQ(wrong_value_silent, 0);
    EXPECT_EQ(stale, 0);
}

} // namespace

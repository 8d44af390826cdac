// The recorder fed by a real online link over a pseudo-terminal board: one arrival-stamped
// sample per pen and ENGALL reply, the values the board printed, and the trace ended when the
// link goes down.

#include "../online/pty_board.h"
#include "core/online/online_link.h"
#include "core/trend/trend_recorder.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace kivo;

namespace {

TEST(TrendFromOnlineLink, OneArrivalSamplePerReplyAndAGapWhenTheLinkEnds)
{
    PtyBoard board;
    ASSERT_TRUE(board.ok());
    board.entries = {{QStringLiteral("Contador"), QStringLiteral("DINT"), QStringLiteral("R"),
                      QStringLiteral("0")},
                     {QStringLiteral("Bomba"), QStringLiteral("BOOL"), QStringLiteral("RW"),
                      QStringLiteral("1"), true}};
    int replies = 0;
    // The board's counter advances between two replies.
    board.hook = [&](const QString& request) -> std::optional<QStringList> {
        if (request == QLatin1String("KIVO|ENGALL"))
            board.entries[0].value = QString::number(++replies * 7);
        return std::nullopt;
    };

    TrendRecorder rec;
    TrendPen counter;
    counter.tag = QStringLiteral("Contador");
    TrendPen pump;
    pump.tag = QStringLiteral("Bomba");
    pump.digital = true;
    ASSERT_EQ(rec.add_pen(counter), 0);
    ASSERT_EQ(rec.add_pen(pump), 1);
    QElapsedTimer clock;
    clock.start();
    OnlineLink link;
    QObject::connect(&link, &OnlineLink::stateChanged,
                     [&](const OnlineValueMap& m) { rec.add_arrival_values(m, clock.elapsed()); });
    ASSERT_EQ(link.connect_serial(board.path(), 115200), ConnectError::None);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.samples(0).size() >= 4; }, 8000));
    QTest::qWait(30); // the user goes OFFLINE a moment after the last reply
    link.disconnect_serial();

    const TrendRing& c = rec.samples(0);
    ASSERT_GE(c.size(), 5); // four replies and the end of the link
    for (int i = 0; i + 1 < c.size(); ++i) {
        EXPECT_EQ(c.at(i).clock, TrendClock::Arrival);
        // What the board printed, reply after reply.
        EXPECT_EQ(std::fmod(c.at(i).value, 7.0), 0.0) << i;
        if (i + 2 < c.size()) {
            EXPECT_GT(c.at(i + 1).value, c.at(i).value) << i;
        }
        EXPECT_LT(c.at(i).t_ms, c.at(i + 1).t_ms) << i;
    }
    EXPECT_FALSE(c.newest().has_value());
    EXPECT_FALSE(rec.value_at(0, c.newest().t_ms).has_value());
    const auto pump_before = rec.value_at(1, c.at(c.size() - 2).t_ms);
    ASSERT_TRUE(pump_before.has_value());
    EXPECT_EQ(pump_before->value, 1.0);
    EXPECT_TRUE(pump_before->forced);
    EXPECT_EQ(rec.to_csv().count('\n'), c.size() + 1);
}

} // namespace

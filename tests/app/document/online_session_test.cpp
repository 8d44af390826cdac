// The online session without a window: a monitor given the session drives its link, and
// whoever observes the session sees the link go ONLINE, the board's values and the end.

#include "app/document/online_session.h"
#include "app/online/kivo_monitor_widget.h"
#include "tests/app/window_fixture.h"
#include "tests/core/online/pty_board.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(OnlineSessionTest, TheMonitorDrivesTheSessionItIsGivenAndObserversFollowIt)
{
    PtyBoard board;
    ASSERT_TRUE(board.ok());
    board.entries = {{QStringLiteral("MOTOR"), QStringLiteral("BOOL"), QStringLiteral("RW"),
                      QStringLiteral("1")}};
    Project project = Project::blank();
    project.variables.push_back(Variable{QStringLiteral("MOTOR")});

    OnlineSession session;
    KivoMonitorWidget monitor(session);
    test::ScriptedPrompts asked; // a failure tells, and never blocks the test
    monitor.prompts = asked.make();
    monitor.current_port = [&] { return board.path(); };
    monitor.set_project(&project);
    QSignalSpy online(&session, &OnlineSession::onlineChanged);
    QSignalSpy state(&session, &OnlineSession::stateChanged);

    QTest::mouseClick(test::child_named<QPushButton>(&monitor, "primary"), Qt::LeftButton);
    ASSERT_TRUE(session.is_online())
        << (asked.asked.empty() ? std::string() : asked.asked[0].text.toStdString());
    ASSERT_EQ(online.count(), 1);
    EXPECT_TRUE(online.at(0).at(0).toBool());
    EXPECT_EQ(&monitor.link(), &session.link());
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.link().firmware_catalog_ready(); }, 5000));
    ASSERT_GE(state.count(), 1);
    const auto last = state.last().at(0).value<OnlineValueMap>();
    EXPECT_EQ(last.values.value(QStringLiteral("MOTOR")), QStringLiteral("1"));

    const qsizetype before_end = online.count();
    QTest::mouseClick(test::child_named<QPushButton>(&monitor, "primary"), Qt::LeftButton);
    EXPECT_FALSE(session.is_online());
    ASSERT_EQ(online.count(), before_end + 1);
    EXPECT_FALSE(online.last().at(0).toBool());
}

} // namespace
} // namespace kivo

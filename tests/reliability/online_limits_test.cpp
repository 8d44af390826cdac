// The largest project the studio's figures use, 200 tags on an Uno, ONLINE against a virtual
// board: every tag is in the board's catalog with a value, and the values refresh (an input pin,
// an analog input and the output the logic moves it to, a write and a force).

#include "bench/uno_bench_projects.h"
#include "core/online/online_link.h"
#include "core/toolchain/arduino_cli.h"
#include "tests/support/virtual_board.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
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

TEST(OnlineLimits, TwoHundredTagsOnAnUnoAllShowAndRefresh)
{
    if (VirtualBoardProcess::program().isEmpty())
        GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
    use_only_the_build_trees_arduino_cli();
    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    Project project = bench::large_project();
    ASSERT_EQ(project.variables.size(), 200u);
    project.port = board.port();
    const ToolResult up = ArduinoCLI(QStringLiteral(KIVO_BINARY_DIR)).upload(project);
    ASSERT_EQ(up.code, 0) << up.text.toStdString();

    OnlineLink link;
    link.set_project(&project);
    std::optional<CommandEcho> echo;
    QObject::connect(&link, &OnlineLink::commandEchoed, [&](const CommandEcho& e) { echo = e; });
    ASSERT_EQ(link.connect_serial(board.port(), 115200), ConnectError::None);
    ASSERT_TRUE(spin_until([&] { return link.catalog_replies() >= 2; }, 60000))
        << link.status_text().toStdString();
    EXPECT_EQ(link.refresh_interval(), OnlineLink::MAX_REFRESH_MS);
    EXPECT_EQ(link.firmware_state().kind, FirmwareState::Kind::Synchronized)
        << link.firmware_state().text.toStdString();
    QStringList missing;
    for (const Variable& v : project.variables)
        if (!link.firmware_tags().contains(v.name) || link.values().value(v.name).isEmpty())
            missing << v.name;
    EXPECT_TRUE(missing.isEmpty()) << missing.join(' ').toStdString();
    // A whole reply lists every tag, in project order, before the diagnostic entries.
    ASSERT_GE(link.last_catalog().size(), 200);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(link.last_catalog()[i], project.variables[size_t(i)].name);

    // Untouched by the logic: MI_46 and MR_45.
    ASSERT_TRUE(board.command(QStringLiteral("pin 2 high")));
    ASSERT_TRUE(board.command(QStringLiteral("analog A5 777")));
    const struct
    {
        const char* tag;
        const char* value;
        bool force;
        const char* shown;
    } commands[] = {{"MI_46", "4321", false, "4321"}, {"MR_45", "2.5", true, "2.500000"}};
    for (const auto& c : commands) {
        echo.reset();
        const QString tag = QString::fromLatin1(c.tag);
        ASSERT_EQ(c.force ? link.force_tag(tag, QString::fromLatin1(c.value))
                          : link.write_tag(tag, QString::fromLatin1(c.value)),
                  CommandOutcome::Sent);
        ASSERT_TRUE(spin_until([&] { return echo.has_value(); }, 20000)) << c.tag;
        EXPECT_TRUE(echo->confirmed()) << echo->text().toStdString();
    }
    const std::pair<const char*, const char*> expected[] = {
        {"X_In1", "1"}, {"AI_6", "777"}, {"AQ_6", "777"}, {"MI_46", "4321"}, {"MR_45", "2.500000"}};
    const int seen = link.catalog_replies();
    ASSERT_TRUE(spin_until(
        [&] {
            if (link.catalog_replies() < seen + 2)
                return false;
            for (const auto& [tag, value] : expected)
                if (link.values().value(QLatin1String(tag)) != QLatin1String(value))
                    return false;
            return true;
        },
        30000))
        << "X_In1 " << link.values().value("X_In1").toStdString() << ", AI_6 "
        << link.values().value("AI_6").toStdString() << ", AQ_6 "
        << link.values().value("AQ_6").toStdString() << ", MI_46 "
        << link.values().value("MI_46").toStdString() << ", MR_45 "
        << link.values().value("MR_45").toStdString();
    EXPECT_TRUE(link.forces().value(QStringLiteral("MR_45")));
    link.disconnect_serial();
}

// Variables the project's own C++ code registers are served beside its tags on an Uno, where
// the tags' registry is a flash table: none is left out without a word.
TEST(OnlineLimits, HandWrittenRegistrationsAreListedByTheBoard)
{
    if (VirtualBoardProcess::program().isEmpty())
        GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
    use_only_the_build_trees_arduino_cli();
    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    Project project = bench::realistic_project();
    project.cpp_globals = QStringLiteral("int16_t Extra = 5;\nbool Flag = true;\n");
    project.cpp_setup = QStringLiteral("    KIVO_HMI_EXPOSE(Extra, true);\n"
                                       "    KIVO_PLC_REGISTER(Flag, false, true, true);\n");
    project.port = board.port();
    const ToolResult up = ArduinoCLI(QStringLiteral(KIVO_BINARY_DIR)).upload(project);
    ASSERT_EQ(up.code, 0) << up.text.toStdString();

    OnlineLink link;
    link.set_project(&project);
    ASSERT_EQ(link.connect_serial(board.port(), 115200), ConnectError::None);
    ASSERT_TRUE(spin_until([&] { return link.catalog_replies() >= 2; }, 60000))
        << link.status_text().toStdString();
    EXPECT_EQ(link.values().value(QStringLiteral("Extra")), QStringLiteral("5"));
    EXPECT_EQ(link.values().value(QStringLiteral("Flag")), QStringLiteral("1"));
    for (const Variable& v : project.variables)
        EXPECT_TRUE(link.firmware_tags().contains(v.name)) << v.name.toStdString();
    EXPECT_EQ(link.firmware_state().kind, FirmwareState::Kind::Synchronized);
    link.disconnect_serial();
}

} // namespace

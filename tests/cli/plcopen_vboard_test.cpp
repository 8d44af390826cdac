// A PLCopen round trip judged by the board: the demo (start/stop, a 1 s on-delay driving a
// second output) exported, imported back and both uploaded to one virtual Uno must answer the
// same input sequence with the same outputs, the on-delay included.

#include "../support/virtual_board.h"
#include "cli_runner.h"

#include "core/model/project.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace kivo;

namespace {

constexpr int START = 2;    // X_Start, INPUT_PULLUP: pressed = pin low
constexpr int STOP = 3;     // X_Stop
constexpr int LAMP = 13;    // Y_LED
constexpr int RUNNING = 12; // M_Run, made an output here so the timer can be seen

// What the board shows for one input step: both outputs, and whether the delayed one was
// still low right after the lamp came on.
struct Observed
{
    QString step;
    int lamp = -1;
    int running = -1;
    bool delayed = false;
    bool operator==(const Observed&) const = default;
};

std::vector<Observed> drive(const VirtualBoardProcess& board)
{
    const auto set = [&](int pin, const char* state) {
        board.command(QStringLiteral("pin %1 %2").arg(pin).arg(QLatin1String(state)));
    };
    std::vector<Observed> seen;
    const auto observe = [&](const char* step) {
        QThread::msleep(100); // a few scans
        seen.push_back(
            {QString::fromLatin1(step), board.pin_level(LAMP), board.pin_level(RUNNING), false});
    };
    observe("rest");
    set(START, "low");
    const bool lamp_on = board.wait_pin_level(LAMP, 1, 3000);
    const bool early = board.pin_level(RUNNING) == 0;
    const bool later = board.wait_pin_level(RUNNING, 1, 4000);
    seen.push_back({QStringLiteral("start"), lamp_on ? 1 : 0, later ? 1 : 0, early && later});
    set(STOP, "low");
    observe("start+stop");
    set(START, "released");
    observe("stop");
    set(STOP, "released");
    observe("released");
    return seen;
}

TEST(CliPlcopenBoard, RoundTripRunsTheSameOnTheBoard)
{
    if (VirtualBoardProcess::program().isEmpty())
        GTEST_SKIP() << "kivo-vboard was not built (libsimavr missing)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Project p = Project::demo();
    for (Variable& v : p.variables)
        if (v.name == QLatin1String("M_Run")) {
            v.area = QStringLiteral("Q");
            v.pin = QString::number(RUNNING);
            v.io_mode = QStringLiteral("OUTPUT");
        }
    const QString original = dir.filePath(QStringLiteral("original.kivoplc"));
    const QString xml = dir.filePath(QStringLiteral("demo.xml"));
    const QString back = dir.filePath(QStringLiteral("back.kivoplc"));
    p.save(original);
    const CliResult out = run_kivoplc({QStringLiteral("export-plcopen"), original, xml});
    ASSERT_EQ(out.code, 0) << out.err.toStdString();
    const CliResult in = run_kivoplc({QStringLiteral("import-plcopen"), xml, back});
    ASSERT_EQ(in.code, 0) << in.err.toStdString();

    VirtualBoardProcess board;
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    const std::vector<Observed> expected = {
        {QStringLiteral("rest"), 0, 0, false},
        {QStringLiteral("start"), 1, 1, true}, // the second output a timer's delay later
        {QStringLiteral("start+stop"), 0, 0, false},
        {QStringLiteral("stop"), 0, 0, false},
        {QStringLiteral("released"), 0, 0, false},
    };
    for (const QString& file : {original, back}) {
        SCOPED_TRACE(file.toStdString());
        const CliResult up = run_kivoplc(
            {QStringLiteral("upload"), file, QStringLiteral("--port"), board.port()}, {}, 300000);
        ASSERT_EQ(up.code, 0) << up.out.toStdString() << up.err.toStdString();
        const std::vector<Observed> seen = drive(board);
        ASSERT_EQ(seen.size(), expected.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].step, expected[i].step);
            EXPECT_EQ(seen[i].lamp, expected[i].lamp) << expected[i].step.toStdString();
            EXPECT_EQ(seen[i].running, expected[i].running) << expected[i].step.toStdString();
            EXPECT_EQ(seen[i].delayed, expected[i].delayed) << expected[i].step.toStdString();
        }
    }
}

} // namespace

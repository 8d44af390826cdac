// kivoplc upload onto a virtual Uno, then the generated Ladder logic seen on the pins: a timer
// whose preset is a tag, and an unnamed timer inside a subroutine.

#include "../core/codegen/codegen_fixtures.h"
#include "cli_runner.h"

#include "../support/virtual_board.h"
#include "core/model/project.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kivo::LadderElement;
using kivo::Project;
using kivo::Variable;
using kivo::test::element;

namespace {

Variable tag(const char* name, const char* type, const char* area, const char* pin,
             const char* initial)
{
    Variable v;
    v.name = QString::fromLatin1(name);
    v.data_type = QString::fromLatin1(type);
    v.area = QString::fromLatin1(area);
    v.pin = QString::fromLatin1(pin);
    v.initial = QString::fromLatin1(initial);
    return v;
}

Project timer_project()
{
    Project p = Project::blank();
    p.name = QStringLiteral("Board timers");
    Variable start = tag("Start", "BOOL", "I", "2", "FALSE");
    start.inverted = true;
    start.io_mode = QStringLiteral("INPUT_PULLUP");
    p.variables = {start, tag("Preset", "DINT", "M", "", "1500"),
                   tag("Lamp", "BOOL", "Q", "13", "FALSE"),
                   tag("Lamp2", "BOOL", "Q", "12", "FALSE")};
    p.ladder[0].elements = {element("CONTACT", "Start"), element("TON", "T_Lamp", "Preset"),
                            element("COIL", "Lamp")};
    kivo::LadderRung call;
    call.name = QStringLiteral("Network 2");
    call.elements = {element("CALL_SUB", "FC_Sub")};
    p.ladder.push_back(call);
    kivo::LadderSubroutine sub;
    sub.name = QStringLiteral("FC_Sub");
    kivo::LadderRung r;
    r.elements = {element("CONTACT", "Start"), element("TON", "", "100"), element("COIL", "Lamp2")};
    sub.rungs.push_back(r);
    p.subroutines.push_back(sub);
    return p;
}

TEST(CliBoard, UploadRunsTheGeneratedLogicOnAVirtualUno)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("timers.kivoplc"));
    timer_project().save(file);
    // Board and kivoplc share one temporary folder: the build folder stays inside dir, and the
    // stand-in finds the board where it published itself.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), dir.path());
    VirtualBoardProcess board;
    board.process().setProcessEnvironment(env);
    ASSERT_TRUE(board.start()) << board.error().toStdString();
    QProcess kivoplc;
    kivoplc.setProcessEnvironment(env);
    kivoplc.start(QStringLiteral(KIVOPLC_PATH),
                  {QStringLiteral("upload"), file, QStringLiteral("--port"), board.port()});
    ASSERT_TRUE(kivoplc.waitForFinished(240000));
    ASSERT_EQ(kivoplc.exitCode(), 0) << kivoplc.readAllStandardOutput().toStdString()
                                     << kivoplc.readAllStandardError().toStdString();

    // Start released (pull-up, active low): both lamps stay off.
    ASSERT_TRUE(board.wait_pin_level(13, 0));
    EXPECT_EQ(board.pin_level(12), 0);
    ASSERT_TRUE(board.command(QStringLiteral("pin 2 low")).has_value());
    // The 100 ms unnamed timer of the subroutine ends first; the timer whose preset is the tag
    // Preset (1500 ms) is still running then, and ends later.
    EXPECT_TRUE(board.wait_pin_level(12, 1));
    EXPECT_EQ(board.pin_level(13), 0);
    EXPECT_TRUE(board.wait_pin_level(13, 1, 6000));
    ASSERT_TRUE(board.command(QStringLiteral("pin 2 released")).has_value());
    EXPECT_TRUE(board.wait_pin_level(13, 0));
    EXPECT_TRUE(board.wait_pin_level(12, 0));
}

} // namespace

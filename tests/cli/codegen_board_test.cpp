// kivoplc upload onto a virtual Uno, then the generated Ladder logic seen on the pins: a timer
// whose preset is a tag, an unnamed timer inside a subroutine, literal operands; and the
// project read back from the board.

#include "../core/codegen/codegen_fixtures.h"
#include "cli_runner.h"
#include "core/model/json_value.h"

#include "../support/virtual_board.h"
#include "core/codegen/arduino_code_generator.h"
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

// A virtual Uno running `project`, uploaded by kivoplc; board.running() is false on failure.
class UploadedBoard
{
public:
    explicit UploadedBoard(const Project& project)
    {
        if (!dir_.isValid())
            return;
        const QString file = dir_.filePath(QStringLiteral("project.kivoplc"));
        project.save(file);
        // Board and kivoplc share one temporary folder: the build folder stays inside dir,
        // and the stand-in finds the board where it published itself.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), dir_.path());
        board.process().setProcessEnvironment(env);
        if (!board.start()) {
            failure = board.error();
            return;
        }
        QProcess kivoplc;
        kivoplc.setProcessEnvironment(env);
        kivoplc.start(QStringLiteral(KIVOPLC_PATH),
                      {QStringLiteral("upload"), file, QStringLiteral("--port"), board.port()});
        if (!kivoplc.waitForFinished(240000) || kivoplc.exitCode() != 0)
            failure =
                QString::fromUtf8(kivoplc.readAllStandardOutput() + kivoplc.readAllStandardError());
        else
            uploaded = true;
    }

    QTemporaryDir dir_;
    VirtualBoardProcess board;
    bool uploaded = false;
    QString failure;
};

TEST(CliBoard, UploadRunsTheGeneratedLogicOnAVirtualUno)
{
    UploadedBoard up(timer_project());
    ASSERT_TRUE(up.uploaded) << up.failure.toStdString();
    VirtualBoardProcess& board = up.board;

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

// Literal operands where an operand is a value: a counter with the operands a new CTU gets
// (preset 10, reset "FALSE"), contacts on TRUE/FALSE, comparisons of numbers, a duration.
TEST(CliBoard, LiteralOperandsCompileAndRun)
{
    Project p = Project::blank();
    p.name = QStringLiteral("Literals");
    Variable in = tag("In", "BOOL", "I", "2", "FALSE");
    in.inverted = true;
    in.io_mode = QStringLiteral("INPUT_PULLUP");
    p.variables = {in,
                   tag("Echo", "BOOL", "Q", "12", "FALSE"),
                   tag("Done", "BOOL", "Q", "13", "FALSE"),
                   tag("OnTrue", "BOOL", "Q", "11", "FALSE"),
                   tag("OnFalse", "BOOL", "Q", "10", "FALSE"),
                   tag("OnNotFalse", "BOOL", "Q", "9", "FALSE"),
                   tag("OnGreater", "BOOL", "Q", "8", "FALSE"),
                   tag("OnLess", "BOOL", "Q", "7", "FALSE"),
                   tag("OnParallel", "BOOL", "Q", "6", "FALSE"),
                   tag("OnTimer", "BOOL", "Q", "5", "FALSE")};
    const auto net = [](const char* name, std::vector<LadderElement> elements) {
        kivo::LadderRung r;
        r.name = QString::fromLatin1(name);
        r.elements = std::move(elements);
        return r;
    };
    LadderElement ctu = element("CTU", "C_Batch", "10");
    ctu.parameter2 = QStringLiteral("FALSE");
    LadderElement not_false = element("CONTACT", "FALSE");
    not_false.negated = true;
    LadderElement parallel = element("PARALLEL_CONTACTS", "FALSE", "TRUE");
    p.ladder = {
        net("Network 1", {element("CONTACT", "In"), element("COIL", "Echo")}),
        net("Network 2", {element("CONTACT", "In"), ctu, element("COIL", "Done")}),
        net("Network 3", {element("CONTACT", "TRUE"), element("COIL", "OnTrue")}),
        net("Network 4", {element("CONTACT", "false"), element("COIL", "OnFalse")}),
        net("Network 5", {not_false, element("COIL", "OnNotFalse")}),
        // IEC numbers: leading zeros stay decimal, based integers, separators, durations.
        net("Network 6", {element("GT", "1.5", "0"), element("EQ", "TRUE", "1"),
                          element("EQ", "0100", "100"), element("GT", "16#0A", "0009"),
                          element("EQ", "T#1.5s", "1_500"), element("COIL", "OnGreater")}),
        net("Network 7", {element("LT", "1.5", "0"), element("COIL", "OnLess")}),
        net("Network 8", {parallel, element("COIL", "OnParallel")}),
        net("Network 9", {element("CONTACT", "In"), element("TON", "T_Hold", "T#200ms"),
                          element("COIL", "OnTimer")}),
    };
    UploadedBoard up(p);
    ASSERT_TRUE(up.uploaded) << up.failure.toStdString();
    VirtualBoardProcess& board = up.board;

    ASSERT_TRUE(board.wait_pin_level(11, 1));
    const std::vector<std::pair<int, int>> levels = {{10, 0}, {9, 1}, {8, 1}, {7, 0}, {6, 1}};
    for (const auto& [pin, level] : levels)
        EXPECT_EQ(board.pin_level(pin), level) << "pin " << pin;

    // Ten presses reach the preset; the echo output shows that each one was scanned.
    for (int press = 1; press <= 10; ++press) {
        EXPECT_EQ(board.pin_level(13), 0) << "before press " << press;
        ASSERT_TRUE(board.command(QStringLiteral("pin 2 low")).has_value());
        ASSERT_TRUE(board.wait_pin_level(12, 1));
        ASSERT_TRUE(board.command(QStringLiteral("pin 2 released")).has_value());
        ASSERT_TRUE(board.wait_pin_level(12, 0));
    }
    EXPECT_TRUE(board.wait_pin_level(13, 1));

    // Held, the input lets the timer with a duration preset run out.
    EXPECT_EQ(board.pin_level(5), 0);
    ASSERT_TRUE(board.command(QStringLiteral("pin 2 low")).has_value());
    EXPECT_TRUE(board.wait_pin_level(5, 1));
}

// A tank-control block written the way an IEC programmer writes it: (* *) comments, an
// instance declared in VAR, CASE on the mode, a timer call with a T# preset, one-line IFs,
// REAL_TO_INT rounding and REPEAT, on the pins of a virtual Uno.
TEST(CliBoard, StructuredTextTankControlRunsAsWritten)
{
    Project p = Project::blank();
    p.name = QStringLiteral("Tank");
    const auto pulled_up = [](const char* name, const char* pin) {
        Variable v = tag(name, "BOOL", "I", pin, "FALSE");
        v.inverted = true;
        v.io_mode = QStringLiteral("INPUT_PULLUP");
        return v;
    };
    p.variables = {pulled_up("Start", "2"),
                   pulled_up("High", "3"),
                   tag("Pump", "BOOL", "Q", "13", "FALSE"),
                   tag("Valve", "BOOL", "Q", "12", "FALSE"),
                   tag("Full", "BOOL", "Q", "11", "FALSE"),
                   tag("Mode", "INT", "M", "", "0"),
                   tag("Cycles", "INT", "M", "", "0"),
                   tag("Percent", "INT", "M", "", "0"),
                   tag("n", "INT", "M", "", "0")};
    kivo::STBlock tank;
    tank.name = QStringLiteral("FC_Tank");
    tank.block_type = QStringLiteral("FC");
    tank.code = QString::fromUtf8(
        "(* Tank control. Mode: 0 idle, 1 filling, 2 draining\n"
        "   (* the valve stays open until the high switch is free and T_Drain ran out *) *)\n"
        "VAR\n  T_Drain : TON;\nEND_VAR\n"
        "CASE Mode OF\n"
        "  0: Pump := FALSE; Valve := FALSE;\n"
        "     IF Start THEN Mode := 1; END_IF;\n"
        "  1: Pump := TRUE;\n"
        "     IF High THEN Pump := FALSE; Mode := 2; END_IF;\n"
        "  2: Valve := TRUE;\n"
        "ELSE\n  Mode := 0;\nEND_CASE;\n"
        "T_Drain(IN := Mode = 2, PT := T#1s500ms);\n"
        "IF T_Drain.Q AND NOT High THEN Valve := FALSE; Cycles := Cycles + 1; Mode := 0; "
        "END_IF;\n"
        "Percent := REAL_TO_INT(INT_TO_REAL(Cycles) * 33.4); // 2 cycles: 66.8 gives 67\n"
        "n := 0;\nREPEAT n := n + 1; UNTIL n >= 3 END_REPEAT;\n"
        "Full := Percent >= 67 AND n = 3;\n");
    p.st_blocks = {tank};
    p.ladder[0].elements = {element("CALL_ST", "FC_Tank")};
    ASSERT_TRUE(kivo::ArduinoCodeGenerator(p).physical_io_issues().errors.isEmpty())
        << kivo::ArduinoCodeGenerator(p).physical_io_issues().errors.join('\n').toStdString();

    UploadedBoard up(p);
    ASSERT_TRUE(up.uploaded) << up.failure.toStdString();
    VirtualBoardProcess& board = up.board;
    ASSERT_TRUE(board.wait_pin_level(13, 0));
    for (int cycle = 1; cycle <= 2; ++cycle) {
        EXPECT_EQ(board.pin_level(11), 0) << "cycle " << cycle;
        ASSERT_TRUE(board.command(QStringLiteral("pin 2 low")).has_value());
        ASSERT_TRUE(board.wait_pin_level(13, 1)) << "cycle " << cycle;
        ASSERT_TRUE(board.command(QStringLiteral("pin 2 released")).has_value());
        EXPECT_EQ(board.pin_level(12), 0);
        ASSERT_TRUE(board.command(QStringLiteral("pin 3 low")).has_value());
        ASSERT_TRUE(board.wait_pin_level(12, 1)) << "cycle " << cycle;
        EXPECT_TRUE(board.wait_pin_level(13, 0));
        ASSERT_TRUE(board.command(QStringLiteral("pin 3 released")).has_value());
        ASSERT_TRUE(board.wait_pin_level(12, 0, 8000)) << "cycle " << cycle;
    }
    // 2 * 33.4 = 66.8 rounds to 67; truncation would leave Full off.
    EXPECT_TRUE(board.wait_pin_level(11, 1));
}

} // namespace

namespace {

// A leg record as the editor writes it.
kivo::BranchRecord leg(const char* id, const char* group, int lane, int from, int to)
{
    return kivo::BranchRecord{{QStringLiteral("id"), QString::fromLatin1(id)},
                              {QStringLiteral("group"), QString::fromLatin1(group)},
                              {QStringLiteral("lane"), lane},
                              {QStringLiteral("from_col"), from},
                              {QStringLiteral("to_col"), to}};
}

LadderElement placed(LadderElement e, int column, const char* branch = "", int lane = 0)
{
    e.column = column;
    e.branch_id = QString::fromLatin1(branch);
    e.lane = lane;
    return e;
}

Project seal_in(bool with_branches)
{
    Project p = Project::blank();
    p.name = QStringLiteral("Cinta");
    Variable start = tag("Start", "BOOL", "I", "2", "FALSE");
    start.comment = QStringLiteral("Marcha (NA)");
    p.variables = {start, tag("Stop", "BOOL", "I", "3", "FALSE"),
                   tag("Motor", "BOOL", "Q", "8", "FALSE"), tag("Jog", "BOOL", "M", "", "FALSE")};
    p.ladder[0].comment = QStringLiteral("Autorretención");
    p.ladder[0].elements = {placed(element("CONTACT", "Start"), 0),
                            placed(element("CONTACT", "Stop", "", true), 1),
                            placed(element("COIL", "Motor"), 2)};
    if (with_branches) {
        p.ladder[0].elements.push_back(placed(element("CONTACT", "Motor"), 0, "B1", 1));
        p.ladder[0].elements.push_back(placed(element("CONTACT", "Jog"), 0, "B2", 2));
        p.ladder[0].branches = {leg("B1", "G1", 1, 0, 0), leg("B2", "G1", 2, 0, 0)};
    }
    return p;
}

// What the studio saved, uploaded, read back and saved again is the same file, but for the
// port the upload stored.
TEST(CliBoard, RecoveredProjectSavesAsTheUploadedFile)
{
    for (const bool branches : {false, true}) {
        SCOPED_TRACE(branches ? "with branches" : "without branches");
        const Project original = seal_in(branches);
        UploadedBoard up(original);
        ASSERT_TRUE(up.uploaded) << up.failure.toStdString();
        const QString saved = up.dir_.filePath(QStringLiteral("project.kivoplc"));
        const QString back = up.dir_.filePath(QStringLiteral("back.kivoplc"));
        const CliResult r = run_kivoplc(
            {QStringLiteral("recover"), QStringLiteral("--port"), up.board.port(), back});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        QByteArray expected = read_bytes(saved);
        ASSERT_TRUE(expected.contains("\"port\": \"\""));
        expected.replace("\"port\": \"\"", "\"port\": \"" + up.board.port().toUtf8() + "\"");
        EXPECT_EQ(read_bytes(back), expected);
    }
}

} // namespace

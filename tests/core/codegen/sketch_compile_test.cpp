// Generated sketches built for a real Uno with the AVR toolchain (through the arduino-cli
// stand-in of the build tree, or a real arduino-cli on PATH).

#include "core/codegen/arduino_code_generator.h"

#include "codegen_fixtures.h"
#include "core/model/instruction_set.h"
#include "core/toolchain/arduino_cli.h"
#include "uno_build.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using kivo::ArduinoCLI;
using kivo::ArduinoCodeGenerator;
using kivo::Project;

namespace {

Project every_instruction()
{
    return Project::load(QStringLiteral(TEST_DATA_DIR "/codegen/every_instruction.kivoplc"));
}

struct BuildCase
{
    const char* name;
    std::function<Project()> make;
};

// The name becomes the last part of the ctest name, Projects/SketchBuild.CompilesForUno/demo.
void PrintTo(const BuildCase& c, std::ostream* os)
{
    *os << c.name;
}

class SketchBuild : public ::testing::TestWithParam<BuildCase>
{
};

TEST_P(SketchBuild, CompilesForUno)
{
    kivo::test::expect_builds_for_uno(GetParam().make());
}

INSTANTIATE_TEST_SUITE_P(
    Projects, SketchBuild,
    ::testing::Values(BuildCase{"blank", [] { return Project::blank(); }},
                      BuildCase{"demo", [] { return Project::demo(); }},
                      BuildCase{"relay_demo", [] { return Project::relay_demo(); }},
                      BuildCase{"every_instruction", [] { return every_instruction(); }},
                      BuildCase{"every_instruction_without_link",
                                [] {
                                    Project p = every_instruction();
                                    p.hmi.enabled = false;
                                    return p;
                                }},
                      BuildCase{"every_instruction_without_image", [] {
                                    Project p = every_instruction();
                                    p.embed_project = false;
                                    return p;
                                }}));

TEST(SketchBuild, EveryInstructionKindIsInTheFixture)
{
    const Project p = every_instruction();
    QSet<QString> kinds;
    for (const kivo::LadderRung& r : p.ladder)
        for (const kivo::LadderElement& e : r.elements)
            kinds.insert(e.kind.toUpper());
    for (const kivo::LadderSubroutine& s : p.subroutines)
        for (const kivo::LadderRung& r : s.rungs)
            for (const kivo::LadderElement& e : r.elements)
                kinds.insert(e.kind.toUpper());
    for (const QString& kind : kivo::InstructionSet::kinds())
        EXPECT_TRUE(kinds.contains(kind)) << kind.toStdString();
}

} // namespace

namespace {

struct GateCase
{
    const char* line;
    bool named;    // the build gate names the line
    bool compiles; // the AVR compiler accepts the sketch
};

void PrintTo(const GateCase& c, std::ostream* os)
{
    *os << kivo::test::param_label(kivo::test::S(c.line));
}

class StGateAgainstCompiler : public ::testing::TestWithParam<GateCase>
{
};

// One ST line in a block: the gate names it exactly when it would not run as written, either
// because the compiler rejects it or because it became a comment that compiles to nothing.
TEST_P(StGateAgainstCompiler, NamesWhatWouldNotRunAsWritten)
{
    const GateCase& c = GetParam();
    using kivo::test::S;
    using kivo::test::tag;
    Project p = Project::blank();
    p.variables = {tag(S("Run"), S("BOOL"), S("M")), tag(S("Flag"), S("BOOL"), S("M")),
                   tag(S("Raw"), S("INT"), S("M")), tag(S("Out"), S("INT"), S("M"))};
    p.cpp_globals = S("int Helper(int v) { return v * 2; }");
    kivo::STBlock block;
    block.name = S("FC_Line");
    block.code = S(c.line);
    p.st_blocks = {block};
    p.ladder[0].elements = {kivo::test::element(S("CALL_ST"), S("FC_Line"))};
    const QStringList errors = ArduinoCodeGenerator(p).physical_io_issues().errors;
    EXPECT_EQ(errors.size(), c.named ? 1 : 0) << errors.join(QLatin1Char('\n')).toStdString();
    const kivo::ToolResult built = kivo::test::build_for_uno(p);
    ASSERT_NE(built.code, -1) << built.text.toStdString();
    EXPECT_EQ(built.code == 0, c.compiles) << built.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StGateAgainstCompiler,
    ::testing::Values(GateCase{"Out := constrain(Raw, 0, 100) + Helper(2);", false, true},
                      GateCase{"Flag := NOT (Run AND Flag) OR Raw MOD 3 = 0;", false, true},
                      GateCase{"Out := Raw * 2; (* escala *)", false, true},
                      GateCase{"Out := LIMIT(0, Raw, 100);", false, true},
                      GateCase{"IF Run THEN Out := 1; END_IF;", false, true},
                      GateCase{"Out := REAL_TO_INT(Raw * 1.5); Flag := T#2s > 16#FF;", false, true},
                      GateCase{"Out := (Raw + 1; Flag := Run;", true, false},
                      GateCase{"IF Run THEN Out := 1;", true, true},
                      GateCase{"CASE Raw OF", true, true}));

} // namespace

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

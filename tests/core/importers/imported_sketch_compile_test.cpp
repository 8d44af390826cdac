// Imported and adapted projects built for a real Uno with the AVR toolchain (through the
// arduino-cli stand-in of the build tree, or a real arduino-cli on PATH).

#include "../codegen/uno_build.h"
#include "core/codegen/arduino_code_generator.h"
#include "core/importers/arduino_sketch_adapter.h"
#include "core/importers/ldmicro_importer.h"
#include "core/tags/logic_tag_synchronizer.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace kivo;

namespace {

struct ImportCase
{
    const char* name;
    std::function<Project()> make;
};

class ImportedProjectBuild : public ::testing::TestWithParam<ImportCase>
{
};

TEST_P(ImportedProjectBuild, CompilesForUno)
{
    Project p = GetParam().make();
    // The build path synchronises the tags first.
    LogicTagSynchronizer::synchronize(p);
    test::expect_builds_for_uno(p);
}

QString fixture_sketch()
{
    return ArduinoSketchAdapter::read_sketch(QStringLiteral(TEST_DATA_DIR "/importers/riego.ino"));
}

Project adapted_sketch()
{
    Project p = Project::blank();
    ArduinoSketchAdapter::adapt(p, fixture_sketch(), QStringLiteral("riego.ino"));
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Imports, ImportedProjectBuild,
    ::testing::Values(
        ImportCase{
            "ldmicro",
            [] {
                return import_ldmicro(QStringLiteral(TEST_DATA_DIR "/importers/bomba.ld")).project;
            }},
        ImportCase{"adapted_sketch", adapted_sketch},
        ImportCase{"adapted_twice_into_the_demo",
                   [] {
                       Project p = Project::demo();
                       const QString source = fixture_sketch();
                       ArduinoSketchAdapter::adapt(p, source, QStringLiteral("riego.ino"));
                       ArduinoSketchAdapter::adapt(p, source, QStringLiteral("riego.ino"));
                       return p;
                   }}),
    [](const ::testing::TestParamInfo<ImportCase>& info) { return std::string(info.param.name); });

// Every type word of the adapter's table is in the fixture, int8_t and short included, which
// on AVR are no fixed-width type of the bridge's registrations: built without the tag
// synchroniser, exactly as the adapter leaves the project.
TEST(ImportedProjectBuild, FixtureSketchAsWrittenCompilesForUno)
{
    test::expect_builds_for_uno(adapted_sketch());
}

} // namespace

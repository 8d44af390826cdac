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

namespace {

// What an official example keeps in its comments (code of another language), a string that
// mentions delay(, a function taking a type the sketch defines, the C spelling of the
// headers, and globals that cannot be tags.
const char* const TRICKY_SKETCH = R"ino(/*
  Processing code for this example:
  float boxX;
  int boxSize = 20;
  void setup() { size(200, 200); }
*/
struct Punto {
  int x;
  int y;
};
const int LED = 13;
int brillo = 0; // nivel actual
volatile bool pulsado = false;
int lecturas[4];
unsigned long ultimo = 0; /* ms */ // último cambio

void setup(void) {
  pinMode(LED, OUTPUT);
  Serial.begin(9600);
  Serial.println("Llame a delay( sólo si hace falta; int nada = 1;");
}

void loop(void) {
  Punto p = {brillo, 2};
  brillo = suma(p) % 256;
  lecturas[0] = brillo;
  analogWrite(LED, brillo);
}

int suma(Punto p) {
  return p.x + p.y + 1;
}
)ino";

TEST(ImportedProjectBuild, SketchWithCodeInCommentsAndOwnTypesIsAdaptedExactly)
{
    Project p = Project::blank();
    const qsizetype before = qsizetype(p.variables.size());
    const QStringList notes =
        ArduinoSketchAdapter::adapt(p, QString::fromUtf8(TRICKY_SKETCH), QStringLiteral("t.ino"));
    EXPECT_EQ(notes,
              (QStringList{
                  "Se generaron 1 prototipo(s) de funciones Arduino para conservar llamadas a "
                  "funciones declaradas más abajo.",
                  "El sketch configura Serial a 9600 baudios: el enlace KIVO HMI del proyecto "
                  "usa ahora 9600 baudios, así los envíos del sketch conservan su velocidad.",
                  "A 9600 baudios el refresco ONLINE de los tags será lento.",
                  "El sketch usa Serial a través del canal KIVO HMI: recibe la entrada serie que "
                  "no es una petición \"KIVO|\" y sus envíos salen por el mismo puerto. El "
                  "sketch no debe enviar líneas que empiecen por \"KIVO|\" ni llamar a "
                  "Serial.end().",
                  "Variables Arduino globales detectadas y acopladas a KIVO HMI: 2.",
                  "Se omitieron 1 constante(s) global(es); KIVO HMI publica variables "
                  "modificables, no constantes de compilación.",
                  "Globales no publicadas como tags (arrays o volatile): pulsado, lecturas. KIVO "
                  "HMI publica variables escalares; copie el valor a una global escalar si debe "
                  "verse online."}))
        << notes.join(QLatin1Char('\n')).toStdString();
    QStringList tags;
    for (qsizetype i = before; i < qsizetype(p.variables.size()); ++i) {
        const Variable& v = p.variables[size_t(i)];
        tags << QStringList{v.name, v.data_type, v.initial, v.comment, v.source}.join('|');
    }
    EXPECT_EQ(tags, (QStringList{"brillo|INT|0|nivel actual|ARDUINO",
                                 "ultimo|DWORD|0|último cambio|ARDUINO"}));
    // The prototype sits below the type it needs; the commented setup() is left alone.
    EXPECT_TRUE(p.cpp_globals.contains(QStringLiteral("  int y;\n};\nint suma(Punto p);\n")))
        << p.cpp_globals.toStdString();
    EXPECT_TRUE(p.cpp_globals.contains(QStringLiteral("  void setup() { size(200, 200); }")));
    EXPECT_TRUE(p.cpp_globals.contains(QStringLiteral("void KIVO_USER_setup() {")));
    EXPECT_TRUE(p.cpp_globals.contains(QStringLiteral("void KIVO_USER_loop() {")));
    test::expect_builds_for_uno(p);
}

} // namespace

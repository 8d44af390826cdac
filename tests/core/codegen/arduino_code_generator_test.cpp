#include "core/codegen/arduino_code_generator.h"

#include "codegen_fixtures.h"
#include "core/model/json.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using kivo::ArduinoCodeGenerator;
using kivo::Project;
using kivo::test::element;
using kivo::test::rung;
using kivo::test::S;
using kivo::test::tag;

namespace {

Project minimal()
{
    Project p;
    p.name = QStringLiteral("Vacio");
    p.hmi.enabled = false;
    p.ladder.push_back(rung(QStringLiteral("Network 1"), {}));
    return p;
}

TEST(SketchAssembly, MinimalProjectWithoutLinkExactText)
{
    Project p = minimal();
    EXPECT_EQ(ArduinoCodeGenerator(p).generate(),
              S("// ================================================================\n"
                "// KIVO PLC Arduino Studio - Generated sketch\n"
                "// Project: Vacio\n"
                "// Target : arduino:avr:uno\n"
                "// Scan   : 10 ms\n"
                "// KIVO HMI: DISABLED\n"
                "// Physical output map:\n"
                "//   Sin salidas Q físicas mapeadas\n"
                "// ================================================================\n"
                "#include <Arduino.h>\n"
                "\n"
                "\n"
                "\n"
                "// Project image recovery disabled\n"
                // Empty declarations, instances, shadows, prototypes, globals, ST blocks and
                // subroutines still leave their separators.
                "\n"
                "\n"
                "\n"
                "\n"
                "\n"
                "\n"
                "\n"
                "\n"
                "\n"
                "\n"
                "\n"
                "\n"
                "\n"
                "void KIVO_syncPhysicalOutputs() {\n"
                "    // Sin salidas físicas\n"
                "}\n"
                "\n"
                "void setup() {\n"
                "    // Sin E/S físicas configuradas\n"
                "\n"
                "\n"
                "    // Drive every mapped Q to its declared initial PLC state immediately.\n"
                "    KIVO_syncPhysicalOutputs();\n"
                "}\n"
                "void plcScan() {\n"
                "    // Sin entradas físicas\n"
                "    // FORCE is applied after physical input acquisition so forced inputs and\n"
                "    // memories are the values seen by the PLC program.\n"
                "    // HMI/forces disabled\n"
                "\n"
                "    // Network 1:\n"
                "    bool __rung_1 = true;\n"
                "    // Network vacío\n"
                "\n"
                "    // Apply again after logic so forced Q/M values cannot be overwritten by\n"
                "    // the user program during the scan.\n"
                "    // HMI/forces disabled\n"
                "    // HARD PHYSICAL OUTPUT COMMIT: every mapped Q is written on every PLC scan.\n"
                "    KIVO_syncPhysicalOutputs();\n"
                "}\n"
                "\n"
                "void loop() {\n"
                "\n"
                "\n"
                "    static unsigned long lastScan = 0;\n"
                "    const unsigned long now = millis();\n"
                "    if ((unsigned long)(now - lastScan) >= 10UL) {\n"
                "        lastScan = now;\n"
                "        plcScan();\n"
                "    }\n"
                "}\n"));
}

TEST(SketchAssembly, UserSnippetsGoWhereTheyBelong)
{
    Project p = minimal();
    p.cpp_globals = QStringLiteral("int userCount = 0;");
    p.cpp_setup = QStringLiteral("    userCount = 1;");
    p.cpp_loop_pre = QStringLiteral("    userCount++;");
    const QString text = ArduinoCodeGenerator(p).generate();
    EXPECT_TRUE(text.contains(QStringLiteral("\n\nint userCount = 0;\n\n")));
    EXPECT_TRUE(text.contains(
        S("void setup() {\n    // Sin E/S físicas configuradas\n    userCount = 1;\n\n"
          "    // Drive every")));
    EXPECT_TRUE(text.contains(
        QStringLiteral("void loop() {\n\n    userCount++;\n    static unsigned long lastScan")));
}

TEST(SketchAssembly, HeaderFoldsLineBreaksInNameAndTarget)
{
    Project p = minimal();
    p.name = S("Planta\r\nint x = 1;");
    p.fqbn = S("arduino:avr:uno\nvoid f(){}");
    p.scan_ms = 0;
    const QString text = ArduinoCodeGenerator(p).generate();
    const QStringList lines = text.split(QLatin1Char('\n'));
    EXPECT_EQ(lines[2], S("// Project: Planta  int x = 1;"));
    EXPECT_EQ(lines[3], S("// Target : arduino:avr:uno void f(){}"));
    // The header shows the stored period, the timer uses at least 1 ms.
    EXPECT_EQ(lines[4], S("// Scan   : 0 ms"));
    EXPECT_TRUE(text.contains(QStringLiteral(">= 1UL) {")));
    for (const QString& line : lines)
        EXPECT_FALSE(line.startsWith(QLatin1String("int x")) ||
                     line.startsWith(QLatin1String("void f")))
            << line.toStdString();
}

TEST(SketchAssembly, IncludeListLibrariesAndDuplicates)
{
    struct Case
    {
        QStringList libraries;
        const char* includes;
    } cases[] = {
        {{}, "#include <Arduino.h>"},
        {{QStringLiteral("Wire"), QStringLiteral(" Wire.h "), QStringLiteral("")},
         "#include <Arduino.h>\n#include <Wire.h>"},
        {{QStringLiteral("Servo"), QStringLiteral("Foo.hpp"),
          QStringLiteral("#include \"local.h\""), QStringLiteral("Servo.h"), QStringLiteral("   "),
          QStringLiteral("#include <Arduino.h>"), QStringLiteral("lib.H")},
         "#include <Arduino.h>\n#include <Servo.h>\n#include <Foo.hpp.h>\n#include \"local.h\"\n"
         "#include <lib.H.h>"},
    };
    for (const Case& c : cases) {
        Project p = minimal();
        p.libraries = c.libraries;
        EXPECT_EQ(ArduinoCodeGenerator(p)._include_list().toStdString(), c.includes);
    }
}

// On AVR the bridge takes the embedded image's size and CRC as constants, given before the
// header; without an embedded image, or beyond AVR, it is handed over in setup() only.
TEST(SketchAssembly, AvrBridgeTakesTheEmbeddedImageAsConstants)
{
    Project p = minimal();
    p.hmi.enabled = true;
    p.fqbn = QStringLiteral("arduino:avr:uno");
    const auto archive = ArduinoCodeGenerator(p).project_archive();
    const QString size =
        QStringLiteral("#define KIVO_HMI_IMAGE_SIZE %1UL").arg(archive.compressed.size());
    const QString crc = QStringLiteral("#define KIVO_HMI_IMAGE_CRC %1UL").arg(archive.crc);
    const QStringList lines = ArduinoCodeGenerator(p).generate().split(QLatin1Char('\n'));
    const qsizetype header = lines.indexOf(QStringLiteral("#include \"KIVO_HMI_Arduino.h\""));
    ASSERT_GT(header, 0);
    EXPECT_TRUE(lines.mid(0, header).contains(size));
    EXPECT_TRUE(lines.mid(0, header).contains(crc));
    EXPECT_TRUE(lines.contains(QStringLiteral("const uint32_t KIVO_PROJECT_IMAGE_CRC = %1UL;")
                                   .arg(archive.crc)));
    const std::function<void(Project&)> changes[] = {
        [](Project& q) { q.embed_project = false; },
        [](Project& q) { q.fqbn = QStringLiteral("esp32:esp32:esp32"); }};
    for (const auto& change : changes) {
        Project other = p;
        change(other);
        const QString text = ArduinoCodeGenerator(other).generate();
        EXPECT_FALSE(text.contains(QLatin1String("KIVO_HMI_IMAGE_SIZE"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("KIVO_HMI_IMAGE_CRC")));
    }
}

TEST(SketchAssembly, LinkEnabledIncludesTheBridgeAfterItsDefines)
{
    Project p = minimal();
    p.hmi.enabled = true;
    p.libraries = {QStringLiteral("Wire")};
    const QStringList lines = ArduinoCodeGenerator(p)._include_list().split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines.first(), QStringLiteral("#include <Arduino.h>"));
    const int header = lines.indexOf(QStringLiteral("#include \"KIVO_HMI_Arduino.h\""));
    ASSERT_GT(header, 0);
    EXPECT_EQ(lines.last(), QStringLiteral("#include <Wire.h>"));
    for (int i = 1; i < header; ++i)
        EXPECT_TRUE(lines[i].startsWith(QLatin1String("#define KIVO_HMI_")))
            << lines[i].toStdString();
}

TEST(SketchAssembly, PrototypesAndStFunctions)
{
    Project p = minimal();
    auto st = [](const char* name, const char* code, const char* comment, bool enabled,
                 const char* type = "FC") {
        kivo::STBlock b;
        b.name = S(name);
        b.code = S(code);
        b.comment = S(comment);
        b.enabled = enabled;
        b.block_type = S(type);
        return b;
    };
    p.st_blocks.push_back(st("FC-1", "x := 1;", "", true));
    p.st_blocks.push_back(st("FC 1", "", "Segundo\r\nbloque", true, "FB"));
    p.st_blocks.push_back(st("Apagado", "y := 2;", "", false));
    p.st_blocks.push_back(st("Señal", "", "ruta C:\\", true, "OB"));
    kivo::LadderSubroutine sub;
    sub.name = QStringLiteral("FC_Sub");
    p.subroutines.push_back(sub);
    kivo::LadderSubroutine off;
    off.name = QStringLiteral("FC_Off");
    off.enabled = false;
    p.subroutines.push_back(off);
    p.ladder[0].elements.push_back(element(QStringLiteral("CALL_ST"), QStringLiteral("Apagado")));

    ArduinoCodeGenerator g(p);
    EXPECT_EQ(g._block_prototypes(), S("void FC_1();\nvoid Señal();\nvoid FC_Sub();"));
    EXPECT_EQ(g._st_functions(), S("// FC FC-1 \n"
                                   "void FC_1() {\n"
                                   "    x = 1;\n"
                                   "}\n"
                                   "\n"
                                   "// FB FC 1 - Segundo  bloque\n"
                                   "void FC_1() {\n"
                                   "\n"
                                   "}\n"
                                   "\n"
                                   "// OB Señal - ruta C:\\ .\n"
                                   "void Señal() {\n"
                                   "\n"
                                   "}"));
    // A call of a disabled block is still emitted; the compiler reports it.
    EXPECT_TRUE(g.generate().contains(QStringLiteral("    if (__rung_1) Apagado();")));
}

TEST(SketchAssembly, ImageIsTakenBeforeColumnsArePlaced)
{
    Project p = minimal();
    p.hmi.enabled = true;
    p.ladder[0].elements = {element(QStringLiteral("CONTACT"), QStringLiteral("A")),
                            element(QStringLiteral("COIL"), QStringLiteral("B"))};
    const Project before = p;
    const QString sketch = ArduinoCodeGenerator(p).generate();
    EXPECT_EQ(p.ladder[0].elements[1].column, 1);
    // The placed columns change the image, and the sketch embeds the one from before.
    const kivo::ProjectImageBlock image = kivo::project_image_cpp(before);
    ASSERT_TRUE(image.emitted);
    ASSERT_NE(image.text, kivo::project_image_cpp(p).text);
    EXPECT_TRUE(sketch.contains(image.text));
    // The const constructor leaves the caller's project alone.
    const Project untouched = before;
    ArduinoCodeGenerator(untouched).generate();
    EXPECT_EQ(untouched.ladder[0].elements[1].column, -1);
}

TEST(SketchAssembly, SketchNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Demo 1", "Demo_1"},
        {"Relé demo", "Rel_demo"},
        {"***", "KIVO_PLC"},
        {"", "KIVO_PLC"},
        {"__x__", "x"},
        {"a--b  c", "a_b_c"},
        {"../../etc", "etc"},
        {"a\U0001F600b", "a_b"},
        // Arduino's limit of 63 characters; no underscore left at the cut.
        {"Linea de embotellado numero 1 con control de nivel y llenado automatico",
         "Linea_de_embotellado_numero_1_con_control_de_nivel_y_llenado_au"},
        {"Linea de embotellado numero 1 con control de nivel y llenadoab cd",
         "Linea_de_embotellado_numero_1_con_control_de_nivel_y_llenadoab"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ArduinoCodeGenerator::sketch_name(S(in)), S(out)) << in;
}

TEST(SketchExport, WritesTheFolderAndBridgeFilesOnlyWithTheLink)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Project p = Project::demo();
    p.name = QStringLiteral("Demo 1");
    const Project before = p; // export places the unplaced columns of p
    const QString ino =
        ArduinoCodeGenerator(p).export_sketch(dir.filePath(QStringLiteral("out/deeper")));
    const QString folder = dir.filePath(QStringLiteral("out/deeper/Demo_1"));
    EXPECT_EQ(ino, folder + QStringLiteral("/Demo_1.ino"));
    QFile f(ino);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), ArduinoCodeGenerator(before).generate().toUtf8());
    QFile header(folder + QStringLiteral("/KIVO_HMI_Arduino.h"));
    ASSERT_TRUE(header.open(QIODevice::ReadOnly));
    EXPECT_EQ(header.readAll(), kivo::bridge_header_text().toUtf8());
    QFile catalog(folder + QStringLiteral("/KIVO_HMI_tags.json"));
    ASSERT_TRUE(catalog.open(QIODevice::ReadOnly));
    EXPECT_EQ(catalog.readAll(), kivo::write_json_pretty(kivo::hmi_catalog(before)));

    // Export again without the link into the same folder: the .ino is replaced, the bridge
    // files of the earlier export stay.
    p.hmi.enabled = false;
    p.cpp_globals = QStringLiteral("// second export");
    ArduinoCodeGenerator(p).export_sketch(dir.filePath(QStringLiteral("out/deeper")));
    QFile again(ino);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_TRUE(again.readAll().contains("// second export"));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/KIVO_HMI_tags.json")));
}

TEST(SketchExport, NameWithoutAsciiCharactersAndUnwritableFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Project p = minimal();
    p.name = QStringLiteral("***");
    EXPECT_EQ(ArduinoCodeGenerator(p).export_sketch(dir.path()),
              dir.filePath(QStringLiteral("KIVO_PLC/KIVO_PLC.ino")));
    // A plain file where the folder should be.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(ArduinoCodeGenerator(p).export_sketch(dir.filePath(QStringLiteral("file"))),
                 kivo::CodegenError);
}

} // namespace

#include <thread>

namespace {

TEST(SketchAssembly, GeneratorsRunConcurrentlyOverDifferentProjects)
{
    const Project demo = Project::demo();
    const Project relay = Project::relay_demo();
    const QString expected_demo = ArduinoCodeGenerator(demo).generate();
    const QString expected_relay = ArduinoCodeGenerator(relay).generate();
    std::vector<QString> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round)
                results[i] = ArduinoCodeGenerator(i % 2 ? relay : demo).generate();
        });
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], i % 2 ? expected_relay : expected_demo);
}

} // namespace

namespace {

TEST(SketchAssembly, DemoFunctionsWithTheLinkEnabled)
{
    Project p = Project::demo();
    ArduinoCodeGenerator g(p);
    const QString sketch = g.generate();
    const QString setup =
        S("void setup() {\n"
          "    pinMode(2, INPUT_PULLUP); // I X_Start\n"
          "    pinMode(3, INPUT_PULLUP); // I X_Stop\n"
          "    digitalWrite(13, LOW); // preload OFF before OUTPUT — Y_LED\n"
          "    pinMode(13, OUTPUT); // Q Y_LED\n"
          "\n") +
        kivo::hmi_setup(p, g._instances(), true) +
        S("\n"
          "    // Drive every mapped Q to its declared initial PLC state immediately.\n"
          "    KIVO_syncPhysicalOutputs();\n"
          "}\n");
    const QString scan_and_loop =
        S("void plcScan() {\n"
          "    X_Start = (digitalRead(2) == LOW);\n"
          "    X_Stop = (digitalRead(3) == LOW);\n"
          "    // FORCE is applied after physical input acquisition so forced inputs and\n"
          "    // memories are the values seen by the PLC program.\n"
          "    KIVO_HMI.applyForces();\n"
          "\n"
          "    // Network 1: Marcha y paro\n"
          "    bool __rung_1 = true;\n"
          "    __rung_1 = __rung_1 && (X_Start);\n"
          "    __rung_1 = __rung_1 && (!(X_Stop));\n"
          "    Y_LED = __rung_1;\n"
          "\n"
          "    // Network 2: Temporizador IEC\n"
          "    bool __rung_2 = true;\n"
          "    __rung_2 = __rung_2 && (Y_LED);\n"
          "    T_Proceso.update(__rung_2, 1000UL);\n"
          "    __rung_2 = T_Proceso.Q;\n"
          "    M_Run = __rung_2;\n"
          "\n"
          "    // Network 3: Llamada a bloque ST\n"
          "    bool __rung_3 = true;\n"
          "    __rung_3 = __rung_3 && (M_Run);\n"
          "    if (__rung_3) FC_Calculo();\n"
          "\n"
          "    // Apply again after logic so forced Q/M values cannot be overwritten by\n"
          "    // the user program during the scan.\n"
          "    KIVO_HMI.applyForces();\n"
          "    // HARD PHYSICAL OUTPUT COMMIT: every mapped Q is written on every PLC scan.\n"
          "    KIVO_syncPhysicalOutputs();\n"
          "}\n"
          "\n"
          "void loop() {\n"
          "    KIVO_HMI.poll();\n"
          "\n"
          "    static unsigned long lastScan = 0;\n"
          "    const unsigned long now = millis();\n"
          "    if ((unsigned long)(now - lastScan) >= 10UL) {\n"
          "        lastScan = now;\n"
          "        plcScan();\n"
          "    }\n"
          "}\n");
    EXPECT_TRUE(sketch.endsWith(setup + scan_and_loop)) << sketch.toStdString();
    // The pieces the bridge side supplies sit where the sketch layout puts them.
    const kivo::RuntimeClasses runtime = kivo::runtime_classes(g._instances(), true);
    const QString image = kivo::project_image_cpp(Project::demo()).text;
    EXPECT_TRUE(sketch.contains(QStringLiteral("#include \"KIVO_HMI_Arduino.h\"\n\n") +
                                runtime.definitions + QStringLiteral("\n\n") + image +
                                QStringLiteral("\n\nKivoTag<bool, 0> X_Start(false);")));
    EXPECT_TRUE(sketch.contains(
        S("KivoTag<int16_t, 5> Setpoint(100); // Setpoint HMI\n") + runtime.declarations +
        S("\nbool __kivo_pinraw_Y_LED = false;\n\nvoid FC_Calculo();\n\n\n\n"
          "// FC FC_Calculo - Bloque de cálculo de ejemplo\nvoid FC_Calculo() {\n")));
}

} // namespace

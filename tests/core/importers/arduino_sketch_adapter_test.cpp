#include "core/importers/arduino_sketch_adapter.h"

#include "../tags/project_builders.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;
using kivo::tags_test::find_tag;

namespace {

QString fixture_text()
{
    QFile f(QStringLiteral(TEST_DATA_DIR "/importers/riego.ino"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll());
}

const QString SETUP_CALL = QStringLiteral("    KIVO_USER_setup(); // sketch Arduino adaptado\n");
const QString LOOP_CALL = QStringLiteral("    KIVO_USER_loop(); // sketch Arduino adaptado\n");

} // namespace

TEST(ArduinoSketchAdapter, FixtureSketchIsFoldedIntoTheProject)
{
    Project p;
    const QString source = fixture_text();
    const QStringList notes = ArduinoSketchAdapter::adapt(p, source, QStringLiteral("riego.ino"));
    EXPECT_EQ(notes,
              (QStringList{
                  "Se generaron 2 prototipo(s) de funciones Arduino para conservar llamadas a "
                  "funciones declaradas más abajo.",
                  "El sketch usa delay(); puede bloquear temporalmente el scan PLC y el canal HMI.",
                  "El sketch configura Serial a 9600 baudios: el enlace KIVO HMI del proyecto "
                  "usa ahora 9600 baudios, así los envíos del sketch conservan su velocidad.",
                  "A 9600 baudios el refresco ONLINE de los tags será lento.",
                  "El sketch usa Serial a través del canal KIVO HMI: recibe la entrada serie que "
                  "no es una petición \"KIVO|\" y sus envíos salen por el mismo puerto. El "
                  "sketch no debe enviar líneas que empiecen por \"KIVO|\" ni llamar a "
                  "Serial.end().",
                  "Variables Arduino globales detectadas y acopladas a KIVO HMI: 16.",
                  "Se omitieron 1 constante(s) global(es); KIVO HMI publica variables "
                  "modificables, no constantes de compilación."}));
    EXPECT_EQ(p.arduino_source, source);
    EXPECT_EQ(p.arduino_source_name, QStringLiteral("riego.ino"));
    EXPECT_EQ(p.libraries, (QStringList{"#include <EEPROM.h>", "#include <Wire.h>"}));
    EXPECT_EQ(p.cpp_setup, SETUP_CALL);
    EXPECT_EQ(p.cpp_loop_pre, LOOP_CALL);

    const QString g = p.cpp_globals;
    EXPECT_TRUE(g.startsWith(
        QStringLiteral("// ===== Arduino sketch adaptado: riego.ino =====\n"
                       "#ifdef KIVO_HMI_HAS_SKETCH_SERIAL\n"
                       "#define Serial KIVO_HMI_SKETCH_SERIAL\n"
                       "#endif\n"
                       "// Prototipos conservadores generados por el adaptador Arduino\n"
                       "int leerHumedad(int pin);\n"
                       "void actualizarValvula();\n"
                       "\n"
                       "// Control de riego con sensor de humedad y registro en EEPROM\n"
                       "\n#define PIN_SENSOR A0\n")))
        << g.left(400).toStdString();
    EXPECT_TRUE(g.endsWith(QStringLiteral("}\n\n#ifdef KIVO_HMI_HAS_SKETCH_SERIAL\n#undef Serial\n"
                                          "#endif\n// ===== FIN Arduino sketch adaptado =====\n")));
    EXPECT_TRUE(g.contains(QStringLiteral("void KIVO_USER_setup() {\n  Serial.begin(9600);")));
    EXPECT_TRUE(g.contains(QStringLiteral("void KIVO_USER_loop() {\n")));
    EXPECT_FALSE(g.contains(QStringLiteral("void setup")));
    EXPECT_FALSE(g.contains(QStringLiteral("#include")));

    const struct
    {
        const char* name;
        const char* type;
        const char* initial;
        const char* comment;
    } tags[] = {
        {"riegoActivo", "BOOL", "false", "estado de la válvula"},
        {"alarma", "BOOL", "FALSE", "Global importada desde Arduino"},
        {"modo", "BYTE", "1", "Global importada desde Arduino"},
        {"intentos", "BYTE", "0", "Global importada desde Arduino"},
        {"ajuste", "INT", "-2", "Global importada desde Arduino"},
        {"lecturas", "INT", "0", "Global importada desde Arduino"},
        {"humedad", "INT", "0", "lectura cruda"},
        {"desvio", "INT", "0", "Global importada desde Arduino"},
        {"ciclos", "WORD", "0", "Global importada desde Arduino"},
        {"pulsos", "WORD", "0", "Global importada desde Arduino"},
        {"acumulado", "DINT", "0L", "Global importada desde Arduino"},
        {"totalRiegos", "DINT", "0", "Global importada desde Arduino"},
        {"ultimoMs", "DWORD", "0", "Global importada desde Arduino"},
        {"periodo", "DWORD", "1000UL", "Global importada desde Arduino"},
        {"temperatura", "REAL", "21.5", "Global importada desde Arduino"},
        {"media", "LREAL", "0.0", "Global importada desde Arduino"},
    };
    ASSERT_EQ(p.variables.size(), std::size(tags));
    for (size_t i = 0; i < std::size(tags); ++i) {
        Variable expected;
        expected.name = QString::fromUtf8(tags[i].name);
        expected.data_type = QString::fromUtf8(tags[i].type);
        expected.initial = QString::fromUtf8(tags[i].initial);
        expected.comment = QString::fromUtf8(tags[i].comment);
        expected.source = QStringLiteral("ARDUINO");
        EXPECT_EQ(p.variables[i], expected) << tags[i].name;
    }
}

TEST(ArduinoSketchAdapter, GlobalDeclarationPattern)
{
    const struct
    {
        const char* line;
        const char* tag; // "name type initial|comment", empty for none
    } cases[] = {
        {"int counter = 0; // piezas", "counter INT 0|piezas"},
        {"bool flag;", "flag BOOL FALSE|Global importada desde Arduino"},
        {"float t;", "t REAL 0|Global importada desde Arduino"},
        {"unsigned long t0 = 0;", "t0 DWORD 0|Global importada desde Arduino"},
        {"unsigned  long t1 = 0;", "t1 DINT 0|Global importada desde Arduino"},
        {"UNSIGNED LONG t2;", "t2 DWORD 0|Global importada desde Arduino"},
        {"unsigned int w = 0x10 ;", "w WORD 0x10|Global importada desde Arduino"},
        {"\tInt big = 3 ;  //  grande  ", "big INT 3|grande"},
        {"int x = 1; /* uno */ ", "x INT 1|Global importada desde Arduino"},
        {"/* a */ long y /* b */ = 2;", "y DINT 2|Global importada desde Arduino"},
        {"int a, b;", ""},
        {"int arr[4];", ""},
        {"volatile int v;", ""},
        {"static int s;", ""},
        {"String s;", ""},
        {"unsigned char c;", ""},
        {"int y = 2; int z = 3;", ""},
        {"int braced = 0; {", ""},
        {"int f();", ""},
        {"int noend = 5", ""},
    };
    for (const auto& c : cases) {
        Project p;
        ArduinoSketchAdapter::adapt(p, QString::fromUtf8(c.line));
        QString got;
        if (!p.variables.empty()) {
            const Variable& v = p.variables.front();
            got = v.name + ' ' + v.data_type + ' ' + v.initial + '|' + v.comment;
        }
        EXPECT_EQ(got, QString::fromUtf8(c.tag)) << c.line;
    }
}

// A global that becomes a tag is declared so that a force holds against the sketch's own
// writes; its comment stays. Constants and what is no tag keep their line.
TEST(ArduinoSketchAdapter, TagGlobalsAreDeclaredAsHeldTags)
{
    const struct
    {
        const char* line;
        const char* declared;
    } cases[] = {
        {"int counter = 0; // piezas", "KIVO_HMI_TAG(int, counter)(0); // piezas"},
        {"bool flag;", "KIVO_HMI_TAG(bool, flag)(0);"},
        {"  unsigned  long t0 = millis() ;", "  KIVO_HMI_TAG(unsigned long, t0)(millis());"},
        {"float k = 1.5; /* gain */", "KIVO_HMI_TAG(float, k)(1.5); /* gain */"},
        {"const int LIMIT = 10;", "const int LIMIT = 10;"},
        {"int arr[4];", "int arr[4];"},
    };
    for (const auto& c : cases) {
        Project p;
        ArduinoSketchAdapter::adapt(p, QString::fromUtf8(c.line));
        EXPECT_TRUE(p.cpp_globals.contains(QLatin1Char('\n') + QString::fromUtf8(c.declared) +
                                           QLatin1Char('\n')))
            << c.line << "\n"
            << p.cpp_globals.toStdString();
    }
}

TEST(ArduinoSketchAdapter, OnlyFileScopeDeclarationsBecomeTags)
{
    Project p;
    ArduinoSketchAdapter::adapt(p, QStringLiteral("struct S { int inner; };\n"
                                                  "int top = 1;\n"
                                                  "struct T {\n"
                                                  "  int member;\n"
                                                  "}; int after = 2;\n"
                                                  "void f() {\n"
                                                  "  int local = 3;\n"
                                                  "  if (top) { int deeper; }\n"
                                                  "}\n"
                                                  "}} // stray closers do not go negative\n"
                                                  "int last = 4; /* { */\n"
                                                  "int final = 5;\n"));
    QStringList names;
    for (const Variable& v : p.variables)
        names << v.name;
    EXPECT_EQ(names, (QStringList{"top", "last", "final"}));
}

TEST(ArduinoSketchAdapter, ConstantsAndExistingTags)
{
    Project p;
    Variable limit;
    limit.name = QStringLiteral("LIMIT");
    Variable counter;
    counter.name = QStringLiteral("counter");
    counter.initial = QStringLiteral("7");
    counter.comment = QStringLiteral("del usuario");
    counter.area = QStringLiteral("DB");
    Variable second_counter = counter;
    second_counter.comment = QStringLiteral("duplicado");
    p.variables = {limit, counter, second_counter};
    const QStringList notes = ArduinoSketchAdapter::adapt(
        p, QStringLiteral("const int LIMIT = 10;\nconst int OTHER = 1;\nconst bool B = true;\n"
                          "long counter = 0; // nuevo\nint counter;\n"));
    EXPECT_EQ(notes,
              (QStringList{"No se encontró setup(); se integró sólo el código global.",
                           "No se encontró loop(); el sketch no aportará ciclo de usuario.",
                           "Conflicto: el sketch declara const LIMIT y ya existe un tag PLC con "
                           "ese nombre. Renombre uno de los dos antes de compilar.",
                           "Tag existente counter enlazado con la variable global del sketch "
                           "Arduino.",
                           "Tag existente counter enlazado con la variable global del sketch "
                           "Arduino.",
                           "Variables Arduino globales detectadas y acopladas a KIVO HMI: 0.",
                           "Se omitieron 2 constante(s) global(es); KIVO HMI publica variables "
                           "modificables, no constantes de compilación."}));
    ASSERT_EQ(p.variables.size(), 3u);
    EXPECT_EQ(p.variables[0], limit);
    Variable linked = counter;
    linked.source = QStringLiteral("ARDUINO");
    linked.data_type = QStringLiteral("INT"); // the last declaration seen
    EXPECT_EQ(p.variables[1], linked);
    EXPECT_EQ(p.variables[2], second_counter) << "only the first tag of a name is linked";
    EXPECT_TRUE(p.cpp_setup.isEmpty());
    EXPECT_TRUE(p.cpp_loop_pre.isEmpty());
}

TEST(ArduinoSketchAdapter, PrototypesForFunctionHeadersThatStartALine)
{
    const QString body =
        QStringLiteral("void setup() {}\nvoid loop() { leer(1); }\n"
                       "int leer(int pin) {\n  return pin;\n}\n"
                       "static unsigned   long  ahora( void )\n\n{ return 0; }\n"
                       "  void g(int a,\n         int b)   {\n}\n"
                       "int leer(int pin) {\n}\n"
                       "int8_t h() { if (x) { y(); } }\n"
                       "uint64_t big(const char* s, int (*cb)(int)) {}\n"
                       "Int k() {}\nString name() {}\nvoid decl();\nint m() const {}\n"
                       "void KIVO_USER_loop() {}\nx = 1; int late() {}\n"
                       "unsigned u() {}\nlong\nsplit() {}\n");
    Project p;
    const QStringList notes = ArduinoSketchAdapter::adapt(p, body);
    const QString expected_head =
        QStringLiteral("// ===== Arduino sketch adaptado: PastedSketch.ino =====\n"
                       "// Prototipos conservadores generados por el adaptador Arduino\n"
                       "int leer(int pin);\n"
                       "static unsigned   long ahora(void);\n"
                       "void g(int a,\n         int b);\n"
                       "int8_t h();\n"
                       "uint64_t big(const char* s, int (*cb)(int));\n"
                       "long split();\n"
                       "\n"
                       "void KIVO_USER_setup() {}\nvoid KIVO_USER_loop() { leer(1); }\n");
    EXPECT_TRUE(p.cpp_globals.startsWith(expected_head)) << p.cpp_globals.toStdString();
    EXPECT_EQ(notes.front(), QStringLiteral("Se generaron 6 prototipo(s) de funciones Arduino "
                                            "para conservar llamadas a funciones declaradas más "
                                            "abajo."));
}

TEST(ArduinoSketchAdapter, HeadersIncludesAndNotes)
{
    const struct
    {
        const char* source;
        const char* globals_has;
        bool setup_call;
        bool loop_call;
        const char* notes; // first words of each note joined by "|"
    } cases[] = {
        {"void  setup ( )\n{}\nvoid\tloop(\n)\n{}",
         "void KIVO_USER_setup()\n{}\nvoid KIVO_USER_loop()\n{}", true, true, "Variables"},
        {"void setup(){}\nvoid setup(){}", "void KIVO_USER_setup(){}\nvoid setup(){}", true, false,
         "Se generaron|No se encontró loop()|Variables"},
        {"myvoid setup() {}\nvoidsetup(){}\nvoid setupX(){}", "myvoid setup() {}", false, false,
         "Se generaron|No se encontró setup()|No se encontró loop()|Variables"},
        {"void loop(){ delayMicroseconds(5); Serial .begin (9600); }", "KIVO_USER_loop()", false,
         true,
         "No se encontró setup()|El sketch configura Serial a 9600|A 9600 baudios|El sketch usa "
         "Serial|Variables"},
        {"void loop(){ mydelay(1); Serial.println(1); delay (5); }", "mydelay", false, true,
         "No se encontró setup()|El sketch usa delay()|El sketch usa Serial|Variables"},
        {"void setup( void ) {}\nvoid loop(void){}",
         "void KIVO_USER_setup() {}\nvoid KIVO_USER_loop(){}", true, true, "Variables"},
        // Only code counts: headers, calls and notes in comments and strings are not there.
        {"// void setup() {}\n/* void loop() { delay(5); }\nSerial.begin(1); */\n"
         "void f() { print(\"delay(\"); print(\"Serial.begin(\"); }",
         "// void setup() {}\n/* void loop() { delay(5); }", false, false,
         "Se generaron 1 |No se encontró setup()|No se encontró loop()|Variables"},
        {"void loop() { char c = '\"'; delay(1); } // \"", "char c = '\"'; delay(1);", false, true,
         "No se encontró setup()|El sketch usa delay()|Variables"},
    };
    for (const auto& c : cases) {
        Project p;
        const QStringList notes = ArduinoSketchAdapter::adapt(p, QString::fromUtf8(c.source));
        EXPECT_TRUE(p.cpp_globals.contains(QString::fromUtf8(c.globals_has)))
            << c.source << "\n"
            << p.cpp_globals.toStdString();
        EXPECT_EQ(p.cpp_setup == SETUP_CALL, c.setup_call) << c.source;
        EXPECT_EQ(p.cpp_setup.isEmpty(), !c.setup_call) << c.source;
        EXPECT_EQ(p.cpp_loop_pre == LOOP_CALL, c.loop_call) << c.source;
        EXPECT_EQ(p.cpp_loop_pre.isEmpty(), !c.loop_call) << c.source;
        const QStringList expected = QString::fromUtf8(c.notes).split(QLatin1Char('|'));
        ASSERT_EQ(notes.size(), expected.size()) << c.source << "\n"
                                                 << notes.join("\n").toStdString();
        for (qsizetype i = 0; i < notes.size(); ++i)
            EXPECT_TRUE(notes[i].startsWith(expected[i])) << notes[i].toStdString();
    }

    Project p;
    p.libraries = {QStringLiteral("Servo.h"), QStringLiteral("#include <Servo.h>")};
    ArduinoSketchAdapter::adapt(
        p, QStringLiteral("#include <Servo.h>\r\n  #include \"config.h\"  \r"
                          "#include MY_HEADER\r\n#define X 1\n#include<SPI.h>"));
    EXPECT_EQ(p.libraries, (QStringList{"Servo.h", "#include <Servo.h>", "#include \"config.h\"",
                                        "#include<SPI.h>"}));
    EXPECT_EQ(p.arduino_source,
              QStringLiteral("#include <Servo.h>\n  #include \"config.h\"  \n#include MY_HEADER\n"
                             "#define X 1\n#include<SPI.h>"));
    EXPECT_TRUE(
        p.cpp_globals.contains(QStringLiteral("=====\n#include MY_HEADER\n#define X 1\n// =====")))
        << p.cpp_globals.toStdString();
}

TEST(ArduinoSketchAdapter, AdaptingAgainReplacesTheEarlierAdaptation)
{
    Project p;
    p.cpp_globals = QStringLiteral("\n\n// propio del usuario\nint propio = 0;\n");
    p.cpp_setup = QStringLiteral("  pinMode(4, OUTPUT);\n");
    p.cpp_loop_pre = QStringLiteral("  leerBoton();");
    const QString sketch = fixture_text();
    ArduinoSketchAdapter::adapt(p, sketch, QStringLiteral("riego.ino"));
    const Project once = p;
    const QStringList again = ArduinoSketchAdapter::adapt(p, sketch, QStringLiteral("riego.ino"));
    EXPECT_EQ(p.cpp_globals, once.cpp_globals);
    EXPECT_EQ(p.cpp_setup, QStringLiteral("  pinMode(4, OUTPUT);\n") + SETUP_CALL);
    EXPECT_EQ(p.cpp_loop_pre, QStringLiteral("  leerBoton();\n") + LOOP_CALL);
    EXPECT_EQ(p.variables, once.variables);
    EXPECT_EQ(p.libraries, once.libraries);
    EXPECT_TRUE(again.contains(QStringLiteral(
        "Tag existente humedad enlazado con la variable global del sketch Arduino.")));
    EXPECT_TRUE(again.contains(
        QStringLiteral("Variables Arduino globales detectadas y acopladas a KIVO HMI: 0.")));
    EXPECT_EQ(p.cpp_globals.count(QStringLiteral("// ===== Arduino sketch adaptado:")), 1);
    EXPECT_TRUE(p.cpp_globals.startsWith(QStringLiteral(
        "// propio del usuario\nint propio = 0;\n\n// ===== Arduino sketch adaptado: riego.ino")));

    // Another sketch without loop(): its block replaces the first one and the stale loop call
    // goes, blank lines above it included.
    p.cpp_loop_pre =
        QStringLiteral("  leerBoton();\n\n\n") + LOOP_CALL + QStringLiteral("  otra();\n");
    ArduinoSketchAdapter::adapt(p, QStringLiteral("void setup() { int z = 0; }\n"),
                                QStringLiteral("otro.ino"));
    EXPECT_EQ(p.cpp_globals, QStringLiteral("// propio del usuario\nint propio = 0;\n\n"
                                            "// ===== Arduino sketch adaptado: otro.ino =====\n"
                                            "void KIVO_USER_setup() { int z = 0; }\n\n"
                                            "// ===== FIN Arduino sketch adaptado =====\n"));
    EXPECT_EQ(p.cpp_setup, QStringLiteral("  pinMode(4, OUTPUT);\n") + SETUP_CALL);
    EXPECT_EQ(p.cpp_loop_pre, QStringLiteral("  leerBoton();\n  otra();\n"));
    EXPECT_EQ(p.arduino_source_name, QStringLiteral("otro.ino"));
}

TEST(ArduinoSketchAdapter, LargeUnstructuredInputIsHandled)
{
    // Many candidate headers that never reach a brace, one very long line and binary noise.
    QString text;
    for (int i = 0; i < 50000; ++i)
        text += QStringLiteral("int f%1(int a,\n").arg(i);
    text += QString(200000, QLatin1Char('/')) + QStringLiteral("/* ");
    text += QString(200000, QLatin1Char('*'));
    for (int i = 1; i < 256; ++i)
        text += QChar(i);
    text += QStringLiteral("\nint g() {}\nint tail = 1;\n");
    Project p;
    const QStringList notes = ArduinoSketchAdapter::adapt(p, text);
    EXPECT_TRUE(notes.front().startsWith(QStringLiteral("Se generaron 1 prototipo(s)")));
    ASSERT_EQ(p.variables.size(), 1u);
    EXPECT_EQ(p.variables[0].name, QStringLiteral("tail"));
}

TEST(ArduinoSketchAdapter, ReadSketchFailsClearlyAndReplacesBadBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile huge(dir.filePath(QStringLiteral("huge.ino")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(ArduinoSketchAdapter::MAX_FILE_BYTES + 1)); // sparse
    huge.close();
    EXPECT_THROW(ArduinoSketchAdapter::read_sketch(huge.fileName()), ArduinoSketchError);
    QFile bad(dir.filePath(QStringLiteral("bad.ino")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("int x = 1; // caf\xe9\n");
    bad.close();
    EXPECT_EQ(ArduinoSketchAdapter::read_sketch(bad.fileName()),
              QStringLiteral("int x = 1; // caf\uFFFD\n"));
    EXPECT_THROW(ArduinoSketchAdapter::read_sketch(QStringLiteral(TEST_DATA_DIR "/nope.ino")),
                 ArduinoSketchError);
    EXPECT_THROW(ArduinoSketchAdapter::read_sketch(QStringLiteral(TEST_DATA_DIR)),
                 ArduinoSketchError);
    EXPECT_EQ(
        ArduinoSketchAdapter::read_sketch(QStringLiteral(TEST_DATA_DIR "/importers/riego.ino")),
        fixture_text());
}

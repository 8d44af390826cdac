// The Modbus slave in the generated sketch: what a project with Modbus on Serial1–3 or the
// shared USB port adds, that nothing changes without it, the build check's refusals, the
// request buffer of 2 KB boards, and real builds.

#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/modbus_sketch.h"
#include "core/toolchain/arduino_cli.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace kivo;

namespace {

Variable number(const QString& name, const QString& type)
{
    Variable v;
    v.name = name;
    v.data_type = type;
    v.area = QStringLiteral("M");
    v.initial = QStringLiteral("0");
    v.hmi_access = QStringLiteral("RW");
    return v;
}

LadderElement element(const char* kind, const char* symbol, const char* parameter = "")
{
    LadderElement e;
    e.kind = QString::fromLatin1(kind);
    e.symbol = QString::fromLatin1(symbol);
    e.parameter = QString::fromLatin1(parameter);
    return e;
}

struct TypeCase
{
    const char* type;
    const char* macro; // how the slave reads the variable
    int registers;
};

const TypeCase TYPES[] = {
    {"BYTE", "KIVO_MB_U8", 1},     {"WORD", "KIVO_MB_U16", 1},    {"INT", "KIVO_MB_I16", 1},
    {"SINT", "KIVO_MB_L_I16", 1},  {"USINT", "KIVO_MB_L_U16", 1}, {"UINT", "KIVO_MB_L_U16", 1},
    {"DINT", "KIVO_MB_32", 2},     {"DWORD", "KIVO_MB_32", 2},    {"UDINT", "KIVO_MB_32", 2},
    {"TIME", "KIVO_MB_32", 2},     {"REAL", "KIVO_MB_F32", 2},    {"LREAL", "KIVO_MB_F64", 2},
    {"LINT", "KIVO_MB_L_I64", 4},  {"ULINT", "KIVO_MB_L_U64", 4}, {"LWORD", "KIVO_MB_L_U64", 4},
};

// A Mega with one holding tag of every numeric type, a coil, an input, a timer and a
// counter, Modbus on Serial2 with an RS-485 pin, even parity, two stop bits, low word first.
Project every_kind()
{
    Project p;
    p.name = QStringLiteral("ModbusKinds");
    p.fqbn = QStringLiteral("arduino:avr:mega");
    Variable in;
    in.name = QStringLiteral("X_In");
    in.area = QStringLiteral("I");
    in.pin = QStringLiteral("2");
    in.hmi_access = QStringLiteral("RO");
    in.io_mode = QStringLiteral("INPUT");
    Variable out;
    out.name = QStringLiteral("Y_Out");
    out.area = QStringLiteral("Q");
    out.pin = QStringLiteral("13");
    out.io_mode = QStringLiteral("OUTPUT");
    p.variables = {in, out};
    for (const TypeCase& c : TYPES)
        p.variables.push_back(number(QStringLiteral("V_%1").arg(QLatin1String(c.type)),
                                     QString::fromLatin1(c.type)));
    LadderRung rung;
    rung.elements = {element("CONTACT", "X_In"), element("TON", "T_Wait", "250"),
                     element("COIL", "Y_Out")};
    LadderRung count;
    count.name = QStringLiteral("Network 2");
    count.elements = {element("CONTACT", "Y_Out"), element("CTU", "C_Parts", "10")};
    p.ladder = {rung, count};
    p.modbus.enabled = true;
    p.modbus.unit_id = 12;
    p.modbus.baud = 19200;
    p.modbus.parity = QStringLiteral("even");
    p.modbus.stop_bits = 2;
    p.modbus.port = QStringLiteral("Serial2");
    p.modbus.de_pin = 22;
    p.modbus.word_order = QStringLiteral("little");
    return p;
}

QString table_line(const QString& sketch, const QString& pointer)
{
    for (const QString& line : sketch.split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral("(void*)&%1}").arg(pointer)))
            return line;
    return {};
}

TEST(ModbusSketch, TheMapTableReadsEveryTagAsItsTypeIsDeclared)
{
    const Project p = every_kind();
    ASSERT_TRUE(ArduinoCodeGenerator(p).physical_io_issues().errors.isEmpty())
        << ArduinoCodeGenerator(p).physical_io_issues().errors.join('\n').toStdString();
    const QString sketch = ArduinoCodeGenerator(p).generate();
    for (const TypeCase& c : TYPES) {
        SCOPED_TRACE(c.type);
        const QString line = table_line(sketch, QStringLiteral("V_%1").arg(QLatin1String(c.type)));
        ASSERT_FALSE(line.isEmpty());
        EXPECT_TRUE(line.contains(QStringLiteral("KIVO_MB_HOLDING_REGISTER, %1, %2, KIVO_MB_WRITABLE")
                                      .arg(QLatin1String(c.macro))
                                      .arg(c.registers)))
            << line.toStdString();
    }
    // Coils and inputs hold their force bit; the timer's and counter's members read only.
    EXPECT_TRUE(table_line(sketch, QStringLiteral("Y_Out"))
                    .startsWith(QStringLiteral("    {0, KIVO_MB_COIL, KIVO_MB_BOOL, 1, KIVO_MB_WRITABLE, 1,")));
    EXPECT_TRUE(table_line(sketch, QStringLiteral("X_In"))
                    .startsWith(QStringLiteral("    {0, KIVO_MB_DISCRETE_INPUT, KIVO_MB_BOOL, 1, 0, 0,")));
    EXPECT_TRUE(table_line(sketch, QStringLiteral("T_Wait.PT"))
                    .startsWith(QStringLiteral("    {1002, KIVO_MB_INPUT_REGISTER, KIVO_MB_32, 2, 0, "
                                               "KIVO_MB_NO_HOLD,")));
    EXPECT_TRUE(table_line(sketch, QStringLiteral("C_Parts.CV"))
                    .startsWith(QStringLiteral("    {1004, KIVO_MB_INPUT_REGISTER, KIVO_MB_32, 2, 0,")));

    EXPECT_TRUE(sketch.contains(QStringLiteral("#include \"KIVO_Modbus.h\"")));
    EXPECT_TRUE(sketch.contains(QStringLiteral("    Serial2.begin(19200UL, SERIAL_8E2);\n"
                                               "    KIVO_Modbus.begin(Serial2, 12, 19200UL, 22, "
                                               "KIVO_MODBUS_MAP, KIVO_MODBUS_ENTRIES, true, "
                                               "&UCSR2A, TXC2);")))
        << sketch.toStdString();
    EXPECT_TRUE(sketch.contains(QStringLiteral("    KIVO_HMI.poll();\n    KIVO_Modbus.poll();\n")));
}

TEST(ModbusSketch, WithoutModbusOnASerialPortTheSketchIsUnchanged)
{
    // The embedded project image carries the settings themselves: compared without it.
    Project plain = every_kind();
    plain.embed_project = false;
    plain.modbus = ModbusConfig{};
    const QString expected = ArduinoCodeGenerator(plain).generate();
    EXPECT_FALSE(expected.contains(QStringLiteral("KIVO_Modbus")));
    EXPECT_FALSE(expected.contains(QStringLiteral("KIVO_MB")));

    Project off = plain;
    off.modbus = every_kind().modbus;
    off.modbus.enabled = false;
    EXPECT_EQ(ArduinoCodeGenerator(off).generate(), expected);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ino = ArduinoCodeGenerator(off).export_sketch(dir.path());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(ino).dir().filePath(QStringLiteral("KIVO_Modbus.h"))));
    EXPECT_TRUE(ArduinoCodeGenerator(off).physical_io_issues().errors.filter(QStringLiteral("Modbus")).isEmpty());
}

// Modbus on the USB port of an Uno.
Project on_usb()
{
    Project p = every_kind();
    p.fqbn = QStringLiteral("arduino:avr:uno");
    p.modbus.port = QStringLiteral("USB");
    p.modbus.unit_id = 7;
    p.modbus.de_pin = -1;
    p.modbus.baud = 115200;
    p.modbus.parity = QStringLiteral("none");
    p.modbus.stop_bits = 1;
    return p;
}

TEST(ModbusSketch, OnUsbTheLinkAndTheSlaveShareThePortThroughTheDemultiplexer)
{
    const Project p = on_usb();
    ASSERT_TRUE(ArduinoCodeGenerator(p).physical_io_issues().errors.isEmpty())
        << ArduinoCodeGenerator(p).physical_io_issues().errors.join('\n').toStdString();
    const QString sketch = ArduinoCodeGenerator(p).generate();
    EXPECT_TRUE(sketch.contains(QStringLiteral("#include \"KIVO_Modbus.h\"")));
    EXPECT_TRUE(sketch.contains(QStringLiteral("static KivoModbusShared KIVO_Modbus_USB;")));
    // The demultiplexer is begun on Serial before the bridge reads through it.
    const qsizetype serial = sketch.indexOf(QStringLiteral("    Serial.begin(115200);\n"));
    const qsizetype mux = sketch.indexOf(QStringLiteral("    KIVO_Modbus_USB.begin(Serial, 7, 115200UL);\n"));
    const qsizetype bridge = sketch.indexOf(QStringLiteral("    KIVO_HMI.begin(KIVO_Modbus_USB.link, "));
    const qsizetype slave = sketch.indexOf(QStringLiteral(
        "    KIVO_Modbus.begin(KIVO_Modbus_USB.modbus, 7, 115200UL, -1, KIVO_MODBUS_MAP, "
        "KIVO_MODBUS_ENTRIES, true);"));
    ASSERT_GE(serial, 0) << sketch.toStdString();
    EXPECT_LT(serial, mux);
    EXPECT_LT(mux, bridge);
    EXPECT_LT(bridge, slave);
    EXPECT_FALSE(sketch.contains(QStringLiteral("KIVO_HMI.begin(Serial,")));
    EXPECT_TRUE(sketch.contains(QStringLiteral("    KIVO_HMI.poll();\n    KIVO_Modbus.poll();\n")));

    // Without the link the slave has the port to itself, in its own frame format.
    Project alone = p;
    alone.hmi.enabled = false;
    alone.modbus.baud = 9600;
    alone.modbus.parity = QStringLiteral("even");
    ASSERT_TRUE(ArduinoCodeGenerator(alone).physical_io_issues().errors.isEmpty())
        << ArduinoCodeGenerator(alone).physical_io_issues().errors.join('\n').toStdString();
    const QString own = ArduinoCodeGenerator(alone).generate();
    EXPECT_FALSE(own.contains(QStringLiteral("KIVO_Modbus_USB")));
    EXPECT_TRUE(own.contains(QStringLiteral("    Serial.begin(9600UL, SERIAL_8E1);\n"
                                            "    KIVO_Modbus.begin(Serial, 7, 9600UL, -1, "
                                            "KIVO_MODBUS_MAP, KIVO_MODBUS_ENTRIES, true);")))
        << own.toStdString();
}

TEST(ModbusSketch, On2KBoardsTheRequestBufferHoldsTheLongestWriteTheMapTakes)
{
    struct Case
    {
        const char* what;
        const char* fqbn;
        std::function<void(Project&)> change;
        int buffer; // 0: the header's default
    };
    const auto tags = [](Project& p, int count, const char* type) {
        p.variables.clear();
        for (int i = 0; i < count; ++i)
            p.variables.push_back(number(QStringLiteral("N_%1").arg(i), QString::fromLatin1(type)));
    };
    const Case cases[] = {
        {"a Mega keeps any request", "arduino:avr:mega", [&](Project& p) { tags(p, 3, "INT"); }, 0},
        {"three INTs", "arduino:avr:uno", [&](Project& p) { tags(p, 3, "INT"); }, 9 + 6},
        {"three REALs", "arduino:avr:nano", [&](Project& p) { tags(p, 3, "REAL"); }, 9 + 12},
        {"120 INTs", "arduino:avr:uno", [&](Project& p) { tags(p, 120, "INT"); }, 9 + 240},
        {"200 INTs: at most 123 registers a write", "arduino:avr:uno",
         [&](Project& p) { tags(p, 200, "INT"); }, 9 + 246},
        {"a read-only tag splits the run", "arduino:avr:uno", [&](Project& p) {
             tags(p, 5, "INT");
             p.variables[2].hmi_access = QStringLiteral("RO");
         }, 9 + 4},
        {"a gap splits the run", "arduino:avr:leonardo", [&](Project& p) {
             tags(p, 4, "INT");
             p.variables[3].modbus_address = 10;
         }, 9 + 6},
        {"20 coils", "arduino:avr:uno", [&](Project& p) {
             tags(p, 20, "BOOL");
         }, 9 + 3},
        {"only inputs: reads and single writes", "arduino:avr:uno", [&](Project& p) {
             tags(p, 0, "INT");
             p.variables.push_back(number(QStringLiteral("X"), QStringLiteral("BOOL")));
             p.variables.back().area = QStringLiteral("I");
             p.variables.back().hmi_access = QStringLiteral("RO");
         }, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Project p = on_usb();
        p.ladder.clear();
        p.fqbn = QString::fromLatin1(c.fqbn);
        c.change(p);
        EXPECT_EQ(modbus_request_buffer(p), c.buffer);
        const QString sketch = ArduinoCodeGenerator(p).generate();
        const QString define = QStringLiteral("#define KIVO_MODBUS_RX_BUFFER %1\n#include \"KIVO_Modbus.h\"")
                                   .arg(c.buffer);
        EXPECT_EQ(sketch.contains(define), c.buffer > 0) << c.buffer;
        EXPECT_EQ(sketch.contains(QStringLiteral("KIVO_MODBUS_RX_BUFFER")), c.buffer > 0);
    }
}

// Compiled with the real toolchain for every board the USB port is offered on.
TEST(ModbusSketch, OnUsbBuildsForEveryBoard)
{
    const ArduinoCLI cli(QStringLiteral(KIVO_BINARY_DIR));
    ASSERT_TRUE(cli.executable().has_value()) << "no arduino-cli and no stand-in under " KIVO_BINARY_DIR;
    for (const char* fqbn : {"arduino:avr:uno", "arduino:avr:nano", "arduino:avr:mega",
                             "arduino:avr:leonardo"}) {
        SCOPED_TRACE(fqbn);
        for (const bool link : {true, false}) {
            SCOPED_TRACE(link ? "with the link" : "alone");
            Project p = on_usb();
            p.fqbn = QString::fromLatin1(fqbn);
            p.hmi.enabled = link;
            ASSERT_TRUE(ArduinoCodeGenerator(p).physical_io_issues().errors.isEmpty())
                << ArduinoCodeGenerator(p).physical_io_issues().errors.join('\n').toStdString();
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QString ino = ArduinoCodeGenerator(p).export_sketch(dir.path());
            const ToolResult r = cli.compile_sketch(QFileInfo(ino).absolutePath(), p.fqbn);
            EXPECT_EQ(r.code, 0) << r.text.toStdString();
            EXPECT_FALSE(r.text.contains(QStringLiteral("warning:"))) << r.text.toStdString();
        }
    }
}

TEST(ModbusSketch, TheBuildCheckCarriesTheSettingsAndMapErrors)
{
    Project uno = every_kind();
    uno.fqbn = QStringLiteral("arduino:avr:uno");
    uno.modbus.de_pin = -1;
    EXPECT_TRUE(ArduinoCodeGenerator(uno).physical_io_issues().errors.contains(
        QStringLiteral("Modbus: la placa arduino:avr:uno no tiene el puerto Serial2")));

    Project clash = every_kind();
    for (Variable& v : clash.variables)
        if (v.name == QLatin1String("V_INT") || v.name == QLatin1String("V_WORD"))
            v.modbus_address = 40;
    EXPECT_TRUE(ArduinoCodeGenerator(clash).physical_io_issues().errors.filter(
        QStringLiteral("comparten la dirección 40")).size() == 1)
        << ArduinoCodeGenerator(clash).physical_io_issues().errors.join('\n').toStdString();

    Project pins = every_kind();
    pins.variables[1].pin = QStringLiteral("16"); // Serial2's TX
    EXPECT_FALSE(ArduinoCodeGenerator(pins).physical_io_issues().errors.filter(
        QStringLiteral("es del puerto Serial2")).isEmpty());
}

TEST(ModbusSketch, BuildsForTheMegaWithTheHeaderBesideIt)
{
    const ArduinoCLI cli(QStringLiteral(KIVO_BINARY_DIR));
    ASSERT_TRUE(cli.executable().has_value()) << "no arduino-cli and no stand-in under " KIVO_BINARY_DIR;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Project p = every_kind();
    const QString ino = ArduinoCodeGenerator(p).export_sketch(dir.path());
    QFile header(QFileInfo(ino).dir().filePath(QStringLiteral("KIVO_Modbus.h")));
    ASSERT_TRUE(header.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(header.readAll()), modbus_header_text());
    const ToolResult r = cli.compile_sketch(QFileInfo(ino).absolutePath(), p.fqbn);
    EXPECT_EQ(r.code, 0) << r.text.toStdString();
    EXPECT_TRUE(r.text.contains(QStringLiteral("Global variables use"))) << r.text.toStdString();
}

} // namespace

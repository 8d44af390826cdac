// The I/O check against the pins of the project's board: pins that do not exist, analog
// inputs and PWM outputs on pins without them, the link's serial pins, pins in Ladder elements.

#include "core/codegen/arduino_code_generator.h"

#include "codegen_fixtures.h"

#include <gtest/gtest.h>

using kivo::ArduinoCodeGenerator;
using kivo::Project;
using kivo::test::element;
using kivo::test::rung;
using kivo::test::S;
using kivo::test::tag;

namespace {

struct PinCase
{
    const char* fqbn;
    const char* area;
    const char* type;
    const char* pin;
    bool link;
    const char* error; // "" when the mapping is fine
};

void PrintTo(const PinCase& c, std::ostream* os)
{
    *os << c.fqbn << ' ' << c.area << ' ' << c.pin << (c.link ? " link" : "");
}

class BoardPinCheck : public ::testing::TestWithParam<PinCase>
{
};

TEST_P(BoardPinCheck, ReportsWhatTheBoardLacks)
{
    const PinCase& c = GetParam();
    Project p;
    p.fqbn = S(c.fqbn);
    p.hmi.enabled = c.link;
    p.variables.push_back(tag(QStringLiteral("Tag1"), S(c.type), S(c.area), S(c.pin)));
    const auto issues = ArduinoCodeGenerator(p).physical_io_issues();
    const QStringList expected = *c.error ? QStringList{S(c.error)} : QStringList{};
    EXPECT_EQ(issues.errors, expected);
}

constexpr const char* UNO = "arduino:avr:uno";
constexpr const char* NANO = "arduino:avr:nano:cpu=atmega328old";
constexpr const char* MEGA = "arduino:avr:mega";

INSTANTIATE_TEST_SUITE_P(
    Boards, BoardPinCheck,
    ::testing::Values(
        // Uno: D0-D13 and A0-A5 (also D14-D19), PWM on 3, 5, 6, 9, 10, 11, serial on D0/D1.
        PinCase{UNO, "Q", "BOOL", "13", true, ""}, PinCase{UNO, "Q", "BOOL", "A5", true, ""},
        PinCase{UNO, "Q", "BOOL", "LED_BUILTIN", true, ""},
        PinCase{UNO, "Q", "BOOL", "RELAY_PIN", true, ""}, // a name: the compiler judges it
        PinCase{UNO, "Q", "BOOL", "22", true, "Tag1: el pin 22 no existe en Arduino Uno."},
        PinCase{UNO, "I", "BOOL", "A6", true, "Tag1: el pin A6 no existe en Arduino Uno."},
        PinCase{UNO, "Q", "INT", "22", true, ""}, // not BOOL: memory, no pin is written
        PinCase{UNO, "AQ", "INT", "9", true, ""},
        PinCase{UNO, "AQ", "INT", "7", true,
                "Tag1: el pin 7 no tiene PWM en Arduino Uno (PWM: 3, 5, 6, 9, 10, 11)."},
        PinCase{UNO, "AI", "INT", "A5", true, ""},
        PinCase{UNO, "AI", "INT", "3", true, ""}, // analogRead(3) reads A3
        PinCase{UNO, "AI", "INT", "15", true, ""},
        PinCase{UNO, "AI", "INT", "A7", true,
                "Tag1: la entrada analógica A7 no existe en Arduino Uno (entradas analógicas: "
                "A0–A5)."},
        PinCase{UNO, "AI", "INT", "7", true,
                "Tag1: la entrada analógica 7 no existe en Arduino Uno (entradas analógicas: "
                "A0–A5)."},
        PinCase{UNO, "I", "BOOL", "0", true,
                "Tag1: el pin 0 es RX del puerto serie de Arduino Uno, que usa el enlace KIVO "
                "HMI/ONLINE. Usa otro pin o desactiva el enlace."},
        PinCase{UNO, "Q", "BOOL", "1", true,
                "Tag1: el pin 1 es TX del puerto serie de Arduino Uno, que usa el enlace KIVO "
                "HMI/ONLINE. Usa otro pin o desactiva el enlace."},
        PinCase{UNO, "Q", "BOOL", "1", false, ""},
        // Nano: A6 and A7 are analog inputs only.
        PinCase{NANO, "AI", "INT", "A7", true, ""},
        PinCase{NANO, "I", "BOOL", "A7", true,
                "Tag1: el pin A7 de Arduino Nano es sólo entrada analógica; no sirve como E/S "
                "digital."},
        PinCase{NANO, "Q", "BOOL", "20", true,
                "Tag1: el pin 20 de Arduino Nano es sólo entrada analógica; no sirve como E/S "
                "digital."},
        PinCase{NANO, "AI", "INT", "21", true, ""}, // A7 by its number
        PinCase{NANO, "Q", "BOOL", "22", true, "Tag1: el pin 22 no existe en Arduino Nano."},
        PinCase{NANO, "AQ", "INT", "11", true, ""},
        PinCase{NANO, "AQ", "INT", "12", true,
                "Tag1: el pin 12 no tiene PWM en Arduino Nano (PWM: 3, 5, 6, 9, 10, 11)."},
        // Mega 2560: D0-D53, A0-A15, PWM on 2-13 and 44-46.
        PinCase{MEGA, "Q", "BOOL", "53", true, ""}, PinCase{MEGA, "Q", "BOOL", "A15", true, ""},
        PinCase{MEGA, "Q", "BOOL", "70", true, "Tag1: el pin 70 no existe en Arduino Mega 2560."},
        PinCase{MEGA, "AQ", "INT", "7", true, ""}, PinCase{MEGA, "AQ", "INT", "45", true, ""},
        PinCase{MEGA, "AQ", "INT", "14", true,
                "Tag1: el pin 14 no tiene PWM en Arduino Mega 2560 (PWM: 2, 3, 4, 5, 6, 7, 8, 9, "
                "10, 11, 12, 13, 44, 45, 46)."},
        PinCase{MEGA, "AI", "INT", "A15", true, ""},
        PinCase{MEGA, "AI", "INT", "A16", true,
                "Tag1: la entrada analógica A16 no existe en Arduino Mega 2560 (entradas "
                "analógicas: A0–A15)."},
        PinCase{MEGA, "I", "BOOL", "0", true,
                "Tag1: el pin 0 es RX del puerto serie de Arduino Mega 2560, que usa el enlace "
                "KIVO HMI/ONLINE. Usa otro pin o desactiva el enlace."},
        // Leonardo: the link runs over USB, D0/D1 are free; PWM on 13 too; A6-A11 on D4-D12.
        PinCase{"arduino:avr:leonardo", "I", "BOOL", "0", true, ""},
        PinCase{"arduino:avr:leonardo", "AQ", "INT", "13", true, ""},
        PinCase{"arduino:avr:leonardo", "AI", "INT", "A11", true, ""},
        // A board without a pin table is not checked.
        PinCase{"esp32:esp32:esp32", "Q", "BOOL", "99", true, ""}));

TEST(BoardPinCheck, PinsInLadderElementsAreChecked)
{
    Project p;
    p.hmi.enabled = false;
    p.ladder = {rung(
        QStringLiteral("Network 1"),
        {element(QStringLiteral("PWM_WRITE"), QStringLiteral("Level"), QStringLiteral("7")),
         element(QStringLiteral("PWM_WRITE"), QStringLiteral("Level")), // pin 3
         element(QStringLiteral("ANALOG_READ"), QStringLiteral("Raw"), QStringLiteral("A6"))})};
    p.variables = {tag(QStringLiteral("Level"), QStringLiteral("INT"), QStringLiteral("M")),
                   tag(QStringLiteral("Raw"), QStringLiteral("INT"), QStringLiteral("M"))};
    EXPECT_EQ(ArduinoCodeGenerator(p).physical_io_issues().errors,
              QStringList({S("Network 1: PWM_WRITE: el pin 7 no tiene PWM en Arduino Uno (PWM: 3, "
                             "5, 6, 9, 10, 11)."),
                           S("Network 1: ANALOG_READ: la entrada analógica A6 no existe en "
                             "Arduino Uno (entradas analógicas: A0–A5).")}));
}

TEST(BoardPinCheck, TwoCoilsOnOneTagWarnOnceNamingBothNetworks)
{
    Project p;
    p.variables = {tag(QStringLiteral("Lamp"), QStringLiteral("BOOL"), QStringLiteral("Q"),
                       QStringLiteral("13")),
                   tag(QStringLiteral("A"), QStringLiteral("BOOL"), QStringLiteral("M"))};
    const auto coil = [] { return element(QStringLiteral("COIL"), QStringLiteral("Lamp")); };
    // Two coils of one rung see the same power; SET and RESET are meant to share a tag.
    p.ladder = {
        rung(QStringLiteral("Network 1"),
             {element(QStringLiteral("CONTACT"), QStringLiteral("A")), coil(), coil()}),
        rung(QStringLiteral("Network 2"), {element(QStringLiteral("SET"), QStringLiteral("Lamp"))}),
        rung(QStringLiteral("Network 3"), {coil()})};
    kivo::LadderSubroutine sub;
    sub.name = QStringLiteral("FC_Sub");
    sub.rungs = {rung(QStringLiteral("Network 1"), {coil()})};
    p.subroutines.push_back(sub);
    const auto issues = ArduinoCodeGenerator(p).physical_io_issues();
    EXPECT_TRUE(issues.errors.isEmpty()) << issues.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(issues.warnings,
              QStringList({S("Lamp: dos bobinas escriben el mismo tag (Network 1 y Network 3); "
                             "en cada scan sólo cuenta la última.")}));
}

} // namespace

namespace {

TEST(BuildGate, NamesUntranslatableStructuredTextPerEnabledBlock)
{
    Project p;
    p.cpp_globals = QStringLiteral("int Helper(int v) { return v * 2; }");
    kivo::STBlock filter;
    filter.name = QStringLiteral("FC_Filtro");
    filter.code = QStringLiteral("// filtro\nIF Run THEN Lamp := TRUE; END_IF;\n"
                                 "Out := Helper(Raw);\nOut := Smooth(Raw);\n");
    kivo::STBlock clean;
    clean.name = QStringLiteral("FC_Ok");
    clean.code = QStringLiteral("IF Run THEN\n  Out := constrain(Raw, 0, 100);\nEND_IF;");
    kivo::STBlock broken;
    broken.name = QStringLiteral("FC_Roto");
    broken.code = QStringLiteral("Out := 0;\n  IF Run THEN Lamp := TRUE;");
    kivo::STBlock off = filter;
    off.name = QStringLiteral("FC_Off");
    off.enabled = false;
    p.st_blocks = {filter, clean, broken, off};
    EXPECT_EQ(ArduinoCodeGenerator(p).physical_io_issues().errors,
              QStringList({S("FC_Filtro, línea 4: función desconocida Smooth(); el compilador "
                             "C++ la rechazaría (usa CXX: para código Arduino): Out := "
                             "Smooth(Raw);"),
                           S("FC_Roto, línea 2: columna 28: se esperaba END_IF y no el final "
                             "del bloque: IF Run THEN Lamp := TRUE;")}));

    // With a library included its functions are unknown here, so calls are left to the
    // compiler; the code that does not parse still stops the build.
    p.libraries = {QStringLiteral("Filters")};
    EXPECT_EQ(ArduinoCodeGenerator(p).physical_io_issues().errors.size(), 1);
}

} // namespace

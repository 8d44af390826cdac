#include "core/codegen/arduino_code_generator.h"

#include "codegen_fixtures.h"

#include <gtest/gtest.h>

using kivo::ArduinoCodeGenerator;
using kivo::Project;
using kivo::Variable;
using kivo::test::element;
using kivo::test::rung;
using kivo::test::S;
using kivo::test::tag;

namespace {

struct DeclCase
{
    const char* type;
    const char* initial;
    const char* address;
    const char* comment;
    const char* line;
};

void PrintTo(const DeclCase& c, std::ostream* os)
{
    *os << kivo::test::param_label(QStringLiteral("%1 %2 %3 %4")
                                       .arg(S(c.type), S(c.initial), S(c.address), S(c.comment))
                                       .trimmed());
}

class Declaration : public ::testing::TestWithParam<DeclCase>
{
};

TEST_P(Declaration, OneLinePerTag)
{
    const DeclCase& c = GetParam();
    Project p;
    Variable v = tag(QStringLiteral("X"), S(c.type), QStringLiteral("M"));
    v.initial = S(c.initial);
    v.address = S(c.address);
    v.comment = S(c.comment);
    p.variables.push_back(v);
    p.hmi.enabled = false; // plain variables: nothing can force them
    EXPECT_EQ(ArduinoCodeGenerator(p)._var_declarations().toStdString(), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, Declaration,
    ::testing::Values(DeclCase{"BOOL", "on", "", "", "bool X = true;"},
                      DeclCase{"BOOL", " High ", "", "", "bool X = true;"},
                      DeclCase{"BOOL", "1", "", "", "bool X = true;"},
                      DeclCase{"BOOL", "yes", "", "", "bool X = false;"},
                      DeclCase{"DINT", "HIGH", "", "", "int32_t X = 1;"},
                      DeclCase{"INT", "12", "", "", "int16_t X = 12;"},
                      DeclCase{"REAL", "", "", "", "float X = 0;"},
                      DeclCase{"lreal", "off", "", "", "double X = 0;"},
                      DeclCase{"BYTE", " -7 ", "", "", "uint8_t X = -7;"},
                      DeclCase{"WORD", "3.5", "", "", "uint16_t X = 3.5;"},
                      DeclCase{"DWORD", "true", "", "", "uint32_t X = 1;"},
                      DeclCase{"STRING", "0", "", "", "int32_t X = 0;"},
                      DeclCase{"BOOL", "FALSE", "%M0.0", "", "bool X = false; // %M0.0"},
                      DeclCase{"BOOL", "FALSE", "", "Pulsador de marcha",
                               "bool X = false; // Pulsador de marcha"},
                      DeclCase{"BOOL", "FALSE", "%I0.0", "Marcha",
                               "bool X = false; // %I0.0 | Marcha"},
                      // Line breaks from a file would turn the rest of the comment into code.
                      DeclCase{"BOOL", "FALSE", "%I\r\n0", "uno\ndos();\tfin",
                               "bool X = false; // %I  0 | uno dos(); fin"},
                      // A trailing backslash would splice the next declaration into the comment.
                      DeclCase{"BOOL", "FALSE", "", "C:\\", "bool X = false; // C:\\ ."}));

TEST(TagDeclarations, ArduinoTagsSkippedAliasesLastAndBlankAliasDropped)
{
    Project p;
    p.variables.push_back(tag(QStringLiteral("Speed"), QStringLiteral("INT"), QStringLiteral("M")));
    Variable alias = tag(QStringLiteral("SpeedAlias"), QStringLiteral("INT"), QStringLiteral("M"));
    alias.alias_of = QStringLiteral(" Speed ");
    alias.address = QStringLiteral("%MW10");
    p.variables.push_back(alias);
    Variable alias2 = tag(QStringLiteral("Flag2"), QStringLiteral("BOOL"), QStringLiteral("M"));
    alias2.alias_of = QStringLiteral("userFlag");
    p.variables.push_back(alias2);
    Variable blank = tag(QStringLiteral("Nothing"), QStringLiteral("BOOL"), QStringLiteral("M"));
    blank.alias_of = QStringLiteral("   ");
    p.variables.push_back(blank);
    Variable ext = tag(QStringLiteral("Ext"), QStringLiteral("REAL"), QStringLiteral("AI"),
                       QStringLiteral("A1"));
    ext.source = QStringLiteral("arduino");
    p.variables.push_back(ext);
    p.variables.push_back(tag(QStringLiteral("Last"), QStringLiteral("BOOL"), QStringLiteral("M")));

    // With the link every tag is a KivoTag on its registry place, so a force holds against
    // every write; the user's own globals that are tags get their bit by name.
    EXPECT_EQ(ArduinoCodeGenerator(p)._var_declarations(),
              QStringLiteral("KivoTag<int16_t, 0> Speed(0);\n"
                             "KivoTag<bool, 5> Last(false);\n"
                             "auto& SpeedAlias = Speed; // alias %MW10\n"
                             "auto& Flag2 = userFlag; // alias\n"
                             "enum : uint16_t { KIVO_TAG_BIT_Ext = 4 };"));
    p.hmi.enabled = false;
    ArduinoCodeGenerator g(p);
    EXPECT_EQ(g._var_declarations(), QStringLiteral("int16_t Speed = 0;\n"
                                                    "bool Last = false;\n"
                                                    "int16_t& SpeedAlias = Speed; // alias %MW10\n"
                                                    "bool& Flag2 = userFlag; // alias\n"
                                                    "#define KIVO_HMI_TAG(type, name) type name"));
    // The ARDUINO tag is not read but its pin still gets the set-up comment.
    EXPECT_EQ(g._read_inputs(), QStringLiteral("    // Sin entradas físicas"));
    EXPECT_EQ(g._io_setup(), S("    // AI Ext: entrada analógica A1"));
}

struct PinCase
{
    const char* type;
    const char* area;
    const char* pin;
    const char* io_mode;
    bool inverted;
    const char* setup;
    const char* read;
    const char* write;
};

void PrintTo(const PinCase& c, std::ostream* os)
{
    *os << kivo::test::param_label(QStringLiteral("%1 %2 pin '%3' %4%5")
                                       .arg(S(c.type), S(c.area), S(c.pin), S(c.io_mode),
                                            c.inverted ? QStringLiteral(" inverted") : QString()));
}

class PhysicalIo : public ::testing::TestWithParam<PinCase>
{
};

TEST_P(PhysicalIo, SetupReadAndCommitLines)
{
    const PinCase& c = GetParam();
    Project p;
    Variable v = tag(QStringLiteral("T"), S(c.type), S(c.area), S(c.pin));
    v.io_mode = S(c.io_mode);
    v.inverted = c.inverted;
    p.variables.push_back(v);
    ArduinoCodeGenerator g(p);
    EXPECT_EQ(g._io_setup().toStdString(), c.setup);
    EXPECT_EQ(g._read_inputs().toStdString(), c.read);
    EXPECT_EQ(g._write_outputs().toStdString(), c.write);
}

const char* const NO_SETUP = "    // Sin E/S físicas configuradas";
const char* const NO_READ = "    // Sin entradas físicas";
const char* const NO_WRITE = "    // Sin salidas físicas";

INSTANTIATE_TEST_SUITE_P(
    Classes, PhysicalIo,
    ::testing::Values(
        PinCase{"BOOL", "I", "2", "INPUT_PULLUP", true, "    pinMode(2, INPUT_PULLUP); // I T",
                "    T = (digitalRead(2) == LOW);", NO_WRITE},
        PinCase{"BOOL", "i", "4", "AUTO", false, "    pinMode(4, INPUT_PULLUP); // I T",
                "    T = (digitalRead(4) == HIGH);", NO_WRITE},
        PinCase{"BOOL", "I", "4", "input", false, "    pinMode(4, INPUT); // I T",
                "    T = (digitalRead(4) == HIGH);", NO_WRITE},
        PinCase{"INT", "I", "5", "AUTO", false, "    pinMode(5, INPUT_PULLUP); // I T", NO_READ,
                NO_WRITE},
        PinCase{"BOOL", "I", "   ", "AUTO", false, NO_SETUP, NO_READ, NO_WRITE},
        PinCase{"BOOL", "Q", "7", "AUTO", true,
                "    digitalWrite(7, HIGH); // preload OFF before OUTPUT — T\n    pinMode(7, "
                "OUTPUT); // Q T",
                NO_READ,
                "    digitalWrite(7, T ? LOW : HIGH); // Q T\n    __kivo_pinraw_T = "
                "(digitalRead(7) == HIGH);"},
        PinCase{"BOOL", "Q", " 13", "INPUT", false,
                "    digitalWrite( 13, LOW); // preload OFF before OUTPUT — T\n    pinMode( 13, "
                "OUTPUT); // Q T",
                NO_READ,
                "    digitalWrite( 13, T ? HIGH : LOW); // Q T\n    __kivo_pinraw_T = "
                "(digitalRead( 13) == HIGH);"},
        PinCase{"INT", "Q", "8", "AUTO", false, NO_SETUP, NO_READ, NO_WRITE},
        PinCase{"INT", "AQ", "9", "AUTO", false,
                "    pinMode(9, OUTPUT); // AQ T\n    analogWrite(9, 0); // safe initial output",
                NO_READ, "    analogWrite(9, constrain((int)(T), 0, 255)); // AQ/PWM T"},
        PinCase{"INT", "AI", "A0", "AUTO", false, "    // AI T: entrada analógica A0",
                "    T = analogRead(A0);", NO_WRITE},
        PinCase{"BOOL", "M", "3", "AUTO", false, NO_SETUP, NO_READ, NO_WRITE},
        PinCase{"BOOL", "DB", "", "AUTO", false, NO_SETUP, NO_READ, NO_WRITE}));

TEST(PhysicalIo, AnalogScalingIsComputedAtGenerationTime)
{
    struct Case
    {
        double r0, r1, e0, e1;
        const char* line;
    } cases[] = {
        {0.0, 1023.0, 0.0, 100.0,
         "    Level = (0.0) + (((float)analogRead(A0) - (0.0)) * ((100.0) - (0.0)) / (1023.0));"},
        {512.0, 512.0, -12.5, 1e-05,
         "    Level = (-12.5) + (((float)analogRead(A0) - (512.0)) * ((1e-05) - (-12.5)) / "
         "(1.0));"},
        {204.6, 1023.0, 4.0, 20.0,
         "    Level = (4.0) + (((float)analogRead(A0) - (204.6)) * ((20.0) - (4.0)) / (818.4));"},
        {0.0, 1e16, 0.1, 1e22,
         "    Level = (0.1) + (((float)analogRead(A0) - (0.0)) * ((1e+22) - (0.1)) / (1e+16));"},
    };
    for (const Case& c : cases) {
        Project p;
        Variable v = tag(QStringLiteral("Level"), QStringLiteral("REAL"), QStringLiteral("AI"),
                         QStringLiteral("A0"));
        v.analog_auto_scale = true;
        v.analog_raw_min = c.r0;
        v.analog_raw_max = c.r1;
        v.analog_eng_min = c.e0;
        v.analog_eng_max = c.e1;
        p.variables.push_back(v);
        EXPECT_EQ(ArduinoCodeGenerator(p)._read_inputs().toStdString(), c.line);
    }
}

TEST(PhysicalIo, SafeIdentifiers)
{
    const std::pair<const char*, const char*> cases[] = {{"Y_LED", "Y_LED"},
                                                         {"Relé 1", "Relé_1"},
                                                         {"__a--b__", "a_b"},
                                                         {"***", "IO"},
                                                         {"", "IO"},
                                                         {"_", "IO"},
                                                         // A letter outside the basic plane is
                                                         // one letter, not two odd units.
                                                         {"Y\U0001D400", "Y\U0001D400"},
                                                         {"-\U0001F600-", "IO"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ArduinoCodeGenerator::_safe_ident(S(in)), S(out)) << in;
}

TEST(PhysicalIo, ShadowsOnlyForMappedBoolOutputs)
{
    Project p;
    p.variables.push_back(
        tag(S("Relé 1"), QStringLiteral("BOOL"), QStringLiteral("q"), QStringLiteral("4")));
    p.variables.push_back(
        tag(QStringLiteral("NoPin"), QStringLiteral("BOOL"), QStringLiteral("Q")));
    p.variables.push_back(tag(QStringLiteral("Word"), QStringLiteral("INT"), QStringLiteral("Q"),
                              QStringLiteral("5")));
    p.variables.push_back(tag(QStringLiteral("Led"), QStringLiteral("bool"), QStringLiteral("Q"),
                              QStringLiteral("13")));
    ArduinoCodeGenerator g(p);
    EXPECT_EQ(g._io_shadow_declarations(),
              S("bool __kivo_pinraw_Relé_1 = false;\nbool __kivo_pinraw_Led = false;"));
    EXPECT_EQ(g.physical_io_summary(), S("//   Q Relé 1 -> pin 4 [ACTIVE-HIGH]\n"
                                         "//   Q NoPin -> SIN PIN (ERROR DE MAPEO)\n"
                                         "//   Q Word -> pin 5 [ACTIVE-HIGH]\n"
                                         "//   Q Led -> pin 13 [ACTIVE-HIGH]"));
}

TEST(PhysicalIo, EmptyProjectGivesTheSinLines)
{
    Project p;
    ArduinoCodeGenerator g(p);
    EXPECT_EQ(g._io_setup(), S(NO_SETUP));
    EXPECT_EQ(g._read_inputs(), S(NO_READ));
    EXPECT_EQ(g._physical_output_function(),
              S("void KIVO_syncPhysicalOutputs() {\n    // Sin salidas físicas\n}"));
    EXPECT_EQ(g.physical_io_summary(), S("//   Sin salidas Q físicas mapeadas"));
    const auto issues = g.physical_io_issues();
    EXPECT_TRUE(issues.errors.isEmpty());
    EXPECT_TRUE(issues.warnings.isEmpty());
}

TEST(IoCheck, ErrorsAndWarningsInOrder)
{
    Project p;
    p.variables.push_back(tag(QStringLiteral("Relay1"), QStringLiteral("BOOL"), QStringLiteral("Q"),
                              QStringLiteral(" 13")));
    p.variables.push_back(tag(QStringLiteral("Led"), QStringLiteral("BOOL"), QStringLiteral("Q"),
                              QStringLiteral("13")));
    p.variables.push_back(
        tag(QStringLiteral("NoPin"), QStringLiteral("BOOL"), QStringLiteral("Q")));
    p.variables.push_back(tag(QStringLiteral("Level"), QStringLiteral("int"), QStringLiteral("Q")));
    p.variables.push_back(tag(QStringLiteral("Start"), QStringLiteral("BOOL"), QStringLiteral("I"),
                              QStringLiteral("2")));
    p.variables.push_back(tag(QStringLiteral("Pot"), QStringLiteral("INT"), QStringLiteral("ai"),
                              QStringLiteral("A0")));
    Variable autom = tag(QStringLiteral("AutoMem"), QStringLiteral("BOOL"), QStringLiteral("db"));
    autom.auto_created = true;
    p.variables.push_back(autom);
    p.variables.push_back(
        tag(QStringLiteral("HandMem"), QStringLiteral("BOOL"), QStringLiteral("M")));
    p.variables.push_back(tag(QStringLiteral("Twin"), QStringLiteral("BOOL"), QStringLiteral("I"),
                              QStringLiteral("2")));

    p.ladder.push_back(rung(QStringLiteral("Network 1"),
                            {element(QStringLiteral("CONTACT"), QStringLiteral("Start")),
                             element(QStringLiteral("coil"), QStringLiteral("NoPin")),
                             element(QStringLiteral("SET"), QStringLiteral("NoPin")),
                             element(QStringLiteral("COIL"), QStringLiteral("Ghost")),
                             element(QStringLiteral("COIL"), QStringLiteral("")),
                             element(QStringLiteral("RESET"), QStringLiteral("Level"))}));
    p.ladder.push_back(rung(QStringLiteral("Network 2"),
                            {element(QStringLiteral("COIL"), QStringLiteral("NoPin")),
                             element(QStringLiteral("COIL"), QStringLiteral("Start")),
                             element(QStringLiteral("SET"), QStringLiteral("Pot")),
                             element(QStringLiteral("COIL"), QStringLiteral("AutoMem")),
                             element(QStringLiteral("COIL"), QStringLiteral("HandMem")),
                             element(QStringLiteral("COIL"), QStringLiteral("Relay1"))}));
    kivo::LadderSubroutine sub;
    sub.name = QStringLiteral("FC_Off");
    sub.enabled = false;
    sub.rungs.push_back(rung(QStringLiteral("Network 7"),
                             {element(QStringLiteral("RESET"), QStringLiteral("Missing"))}));
    p.subroutines.push_back(sub);

    const auto issues = ArduinoCodeGenerator(p).physical_io_issues();
    EXPECT_EQ(
        issues.errors,
        QStringList({S("NoPin: está clasificada como Q pero no tiene Pin Arduino asignado."),
                     S("NoPin: está clasificada como Q pero no tiene Pin Arduino asignado."),
                     S("Network 1: COIL Ghost no tiene tag definido."),
                     S("Level: una salida digital Q usada por RESET debe ser BOOL (actual: int)."),
                     S("Level: está clasificada como Q pero no tiene Pin Arduino asignado."),
                     S("Start: COIL no puede escribir sobre área I. Usa Q para salida digital o "
                       "M/DB para memoria."),
                     S("Pot: SET no puede escribir sobre área AI. Usa Q para salida digital o M/DB "
                       "para memoria."),
                     S("Network 7: RESET Missing no tiene tag definido."),
                     // Two outputs on one pin fight over it: an error, not a warning.
                     S("Pin 13 está asignado a múltiples tags: Relay1(Q), Led(Q). Una salida no "
                       "puede compartir su pin.")}));
    EXPECT_EQ(issues.warnings,
              QStringList({S("AutoMem: la bobina está en área DB; es memoria interna y NO "
                             "escribirá un pin. Si debe "
                             "accionar hardware, cambia Área a Q y asigna Pin."),
                           S("NoPin: dos bobinas escriben el mismo tag (Network 1 y Network 2); "
                             "en cada scan sólo cuenta la última."),
                           S("Pin 2 está asignado a múltiples tags: Start(I), Twin(I).")}));
}

} // namespace

namespace {

TEST(IoCheck, ALaterTagOfTheSameNameIsTheOneChecked)
{
    Project p;
    Variable first = tag(QStringLiteral("Out"), QStringLiteral("BOOL"), QStringLiteral("M"));
    first.auto_created = true;
    p.variables.push_back(first);
    p.variables.push_back(tag(QStringLiteral("Out"), QStringLiteral("BOOL"), QStringLiteral("Q"),
                              QStringLiteral("5")));
    p.ladder.push_back(rung(QStringLiteral("Network 1"),
                            {element(QStringLiteral("COIL"), QStringLiteral("Out"))}));
    const auto issues = ArduinoCodeGenerator(p).physical_io_issues();
    EXPECT_TRUE(issues.errors.isEmpty()) << issues.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(issues.warnings.isEmpty()) << issues.warnings.join(QLatin1Char('\n')).toStdString();
}

} // namespace

// The input image: a pin read by ANALOG_READ is read once at the start of the scan, into the
// unscaled AI tag of that pin or into a raw image of its own, which a scaled AI tag on the
// same pin converts instead of reading the pin again.
TEST(InputImage, AnalogPinsAreReadOncePerScan)
{
    Project p;
    Variable temp = tag(S("Temp"), S("REAL"), S("AI"), S("A1"));
    temp.analog_auto_scale = true;
    p.variables = {tag(S("Nivel"), S("INT"), S("AI"), S("A0")), temp,
                   tag(S("M1"), S("INT"), S("M")), tag(S("M2"), S("INT"), S("M")),
                   tag(S("M3"), S("INT"), S("M"))};
    p.ladder = {rung(S("Network 1"), {element(S("ANALOG_READ"), S("M1"), S("A0"))}),
                rung(S("Network 2"), {element(S("ANALOG_READ"), S("M2"), S("A1"))}),
                rung(S("Network 3"), {element(S("ANALOG_READ"), S("M3"), S("A2"))}),
                rung(S("Network 4"), {element(S("ANALOG_READ"), S("M3"), S("A2"))})};
    ArduinoCodeGenerator g(p);
    EXPECT_EQ(g._read_inputs(),
              S("    __kivo_ai_A1 = analogRead(A1);\n"
                "    __kivo_ai_A2 = analogRead(A2);\n"
                "    Nivel = analogRead(A0);\n"
                "    Temp = (0.0) + (((float)__kivo_ai_A1 - (0.0)) * ((100.0) - (0.0)) / "
                "(1023.0));"));
    EXPECT_EQ(g._io_shadow_declarations(), S("int __kivo_ai_A1 = 0; // A1 leído una vez por scan\n"
                                             "int __kivo_ai_A2 = 0; // A2 leído una vez por scan"));
    const QString scan = g._ladder_scan();
    EXPECT_TRUE(scan.contains(S("    if (__rung_1) M1 = Nivel;")));
    EXPECT_TRUE(scan.contains(S("    if (__rung_2) M2 = __kivo_ai_A1;")));
    EXPECT_TRUE(scan.contains(S("    if (__rung_4) M3 = __kivo_ai_A2;")));
    EXPECT_FALSE(scan.contains(S("analogRead")));
}

// The output side: PWM_WRITE keeps its duty in an image that the output commit writes, so
// the pin changes once per scan, at its end, like every mapped output.
TEST(InputImage, PwmWritesGoOutWithTheOutputCommit)
{
    Project p;
    p.variables = {tag(S("Duty"), S("INT"), S("M"))};
    p.ladder = {rung(S("Network 1"), {element(S("PWM_WRITE"), S("Duty"), S("9"))}),
                rung(S("Network 2"), {element(S("PWM_WRITE"), S("Duty"))})};
    ArduinoCodeGenerator g(p);
    EXPECT_EQ(g._io_shadow_declarations(),
              S("uint8_t __kivo_pwm_9 = 0; // PWM 9 escrito al final del scan\n"
                "uint8_t __kivo_pwm_3 = 0; // PWM 3 escrito al final del scan"));
    const QString scan = g._ladder_scan();
    EXPECT_TRUE(scan.contains(S("    if (__rung_1) __kivo_pwm_9 = constrain((int)(Duty),0,255);")));
    EXPECT_TRUE(scan.contains(S("    if (__rung_2) __kivo_pwm_3 = constrain((int)(Duty),0,255);")));
    EXPECT_FALSE(scan.contains(S("analogWrite")));
    EXPECT_EQ(g._write_outputs(), S("    analogWrite(9, __kivo_pwm_9); // PWM_WRITE 9\n"
                                    "    analogWrite(3, __kivo_pwm_3); // PWM_WRITE 3"));
}

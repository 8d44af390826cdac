// Inputs at sizes users reach: a 1000-rung LDmicro program and a 10,000-line Structured Text
// block go through import, check and generation whole, and a fault deep inside is still named
// where it is.

#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/hmi_exposure.h"
#include "core/codegen/structured_text_compiler.h"
#include "core/importers/ldmicro_importer.h"

#include <gtest/gtest.h>

using namespace kivo;

namespace {

TEST(Limits, ThousandRungLdmicroProgramImportsWhole)
{
    const int RUNGS = 1000;
    QByteArray ld = "LDmicro0.1\nMICRO=Atmel AVR ATmega328 28-PDIP\nCYCLE=10000 us\n"
                    "CRYSTAL=16000000 Hz\nBAUD=2400 Hz\n\nIO LIST\n    Xin at 2\n    Yout at 13\n"
                    "END\n\nPROGRAM\n";
    for (int i = 0; i < RUNGS; ++i)
        ld += QStringLiteral("RUNG\n    CONTACTS Xin %1\n    COIL R%2 0 0 0\nEND\n")
                  .arg(i % 2)
                  .arg(i)
                  .toLatin1();
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full conversion" : "shallow conversion");
        const LdmicroImport imported = full ? import_ldmicro_full_text(ld, QStringLiteral("big.ld"))
                                            : import_ldmicro_text(ld, QStringLiteral("big.ld"));
        ASSERT_EQ(imported.project.ladder.size(), size_t(RUNGS));
        const QString last = QStringLiteral("R%1").arg(RUNGS - 1);
        bool found = false;
        for (const LadderElement& e : imported.project.ladder.back().elements)
            found = found || e.symbol == last;
        EXPECT_TRUE(found) << "the last rung lost its coil";
        const QString sketch = ArduinoCodeGenerator(imported.project).generate();
        EXPECT_TRUE(sketch.contains(last));
    }
}

TEST(Limits, TenThousandLineStBlockIsCheckedToItsLastLine)
{
    const int LINES = 10000;
    QString code;
    for (int i = 1; i < LINES; ++i)
        code += QStringLiteral("Total := Total + %1;\n").arg(i % 7);
    // Every function is known but one that does not exist.
    const auto known = [](const QString& name) { return name != QLatin1String("LIMITE"); };
    EXPECT_TRUE(StructuredTextCompiler::diagnostics(code, QStringLiteral("FC_Big"), known).empty());
    // One line the compiler would reject, at the very end.
    const auto found = StructuredTextCompiler::diagnostics(
        code + QStringLiteral("Total := LIMITE(0, Total, 100);\n"), QStringLiteral("FC_Big"),
        known);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().line, LINES);
    EXPECT_FALSE(StructuredTextCompiler::compile(code).isEmpty());
}

// Registrations the project's own C++ code makes get room in the registry (in RAM on AVR,
// where the project's entries are a flash table); comments and strings do not count.
TEST(Limits, HandWrittenRegistrationsGetRoomInTheRegistry)
{
    const struct
    {
        const char* globals;
        const char* setup;
        int count;
    } cases[] = {
        {"", "", 0},
        {"int16_t Extra = 5;", "KIVO_HMI_EXPOSE(Extra, true);", 1},
        {"bool F;", "KIVO_PLC_REGISTER(F, false, true, true);\nKIVO_HMI . add (\"G\", G);", 2},
        {"", "KIVO_HMI.addBit(\"B0\", flags, 0);", 1},
        {"// KIVO_HMI_EXPOSE(Extra, true);", "Serial.println(\"KIVO_HMI.add(\");", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        Project p;
        p.fqbn = QStringLiteral("arduino:avr:uno");
        Variable v;
        v.name = QStringLiteral("M_1");
        v.area = QStringLiteral("M");
        p.variables.push_back(v);
        p.cpp_globals = QString::fromLatin1(c.globals);
        p.cpp_setup = QString::fromLatin1(c.setup);
        EXPECT_EQ(hmi_sketch_registrations(p), c.count);
        const QString sketch = ArduinoCodeGenerator(p).generate();
        EXPECT_TRUE(
            sketch.contains(QStringLiteral("#define KIVO_HMI_MAX_VARS %1\n").arg(1 + c.count)));
        EXPECT_TRUE(sketch.contains(QStringLiteral("#define KIVO_HMI_RAM_VARS %1\n").arg(c.count)));
    }
}

// More registrations than the bridge's registry holds are refused by the build check, with the
// count and the limit; at the limit, or with the link off, the project passes.
TEST(Limits, RegistrationsPastTheBridgesCapacityAreABuildError)
{
    const struct
    {
        int tags;
        bool link;
        bool refused;
    } cases[] = {{HMI_MAX_REGISTRATIONS, true, false},
                 {HMI_MAX_REGISTRATIONS + 1, true, true},
                 {HMI_MAX_REGISTRATIONS + 1, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tags);
        Project p;
        p.fqbn = QStringLiteral("arduino:avr:mega");
        p.hmi.enabled = c.link;
        p.variables.reserve(size_t(c.tags));
        for (int i = 0; i < c.tags; ++i) {
            Variable v;
            v.name = QStringLiteral("M_%1").arg(i);
            v.area = QStringLiteral("M");
            p.variables.push_back(v);
        }
        const QStringList errors = ArduinoCodeGenerator(p).physical_io_issues().errors;
        const QString expected =
            QStringLiteral("Enlace KIVO HMI: el proyecto registra %1 variables").arg(c.tags);
        bool found = false;
        for (const QString& e : errors)
            found = found ||
                    (e.startsWith(expected) && e.contains(QStringLiteral("como máximo 65534")));
        EXPECT_EQ(found, c.refused) << errors.join('\n').left(2000).toStdString();
    }
}

} // namespace

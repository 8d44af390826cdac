// Inputs at sizes users reach: a 1000-rung LDmicro program and a 10,000-line Structured Text
// block go through import, check and generation whole, and a fault deep inside is still named
// where it is.

#include "core/codegen/arduino_code_generator.h"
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

} // namespace

// One text as every operand field of every Ladder kind, in OB1 and in a subroutine: either
// the generator refuses the project, or the text reached the sketch as a name, a member or a
// literal (fuzz/sketch_check.h).

#include "core/codegen/arduino_code_generator.h"
#include "core/model/instruction_set.h"
#include "fuzz_input.h"
#include "sketch_check.h"

using namespace kivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte picks the field, the rest is the text (all fields when it is 0).
    const int pick = size > 0 ? data[0] % 7 : 0;
    const QString text = size > 0 ? fuzz::text(data + 1, size - 1) : QString();
    Project p = Project::blank();
    Variable start;
    start.name = QStringLiteral("Start");
    start.address = QStringLiteral("%I0.0");
    p.variables = {start};
    LadderRung rung;
    for (const QString& kind : InstructionSet::kinds()) {
        LadderElement e;
        e.kind = kind;
        e.symbol = QStringLiteral("Start");
        QString* fields[] = {&e.symbol,     &e.parameter,  &e.parameter2,
                             &e.parameter3, &e.parameter4, &e.parameter5};
        for (int f = 0; f < 6; ++f)
            if (pick == 0 || pick == f + 1)
                *fields[f] = text;
        rung.elements.push_back(e);
    }
    p.ladder = {rung};
    LadderSubroutine sub;
    sub.name = QStringLiteral("FC_Fuzz");
    sub.rungs = {rung};
    p.subroutines = {sub};
    try {
        const QString sketch = ArduinoCodeGenerator(p).generate();
        fuzz::check_sketch(p, sketch);
    } catch (const CodegenError&) {
        // Refused: nothing was emitted.
    }
    return 0;
}

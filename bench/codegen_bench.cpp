// Sketch generation time: the studio regenerates the preview on the GUI thread after every
// edit, so a large project must still generate quickly.

#include "core/codegen/arduino_code_generator.h"
#include "core/codegen/structured_text_compiler.h"

#include <benchmark/benchmark.h>

namespace {

kivo::Project large_project(int rungs)
{
    kivo::Project p = kivo::Project::demo();
    for (int i = 0; i < 40; ++i) {
        kivo::Variable v;
        v.name = QStringLiteral("M_%1").arg(i);
        v.address = QStringLiteral("%M%1.0").arg(i);
        p.variables.push_back(v);
    }
    for (int r = 0; r < rungs; ++r) {
        kivo::LadderRung rung;
        rung.name = QStringLiteral("Network %1").arg(r + 1);
        rung.comment = QStringLiteral("Rung de prueba");
        auto add = [&](const char* kind, const QString& symbol, const QString& parameter = {}) {
            kivo::LadderElement e;
            e.kind = QString::fromLatin1(kind);
            e.symbol = symbol;
            e.parameter = parameter;
            rung.elements.push_back(e);
        };
        add("CONTACT", QStringLiteral("%M%1.0").arg(r % 40));
        add("CONTACT", QStringLiteral("M_%1").arg((r + 1) % 40));
        add("TON", QStringLiteral("T_%1").arg(r), QStringLiteral("500"));
        add("COIL", QStringLiteral("M_%1").arg((r + 2) % 40));
        p.ladder.push_back(rung);
    }
    kivo::STBlock st;
    st.name = QStringLiteral("FC_Big");
    for (int i = 0; i < 200; ++i)
        st.code += QStringLiteral("IF M_%1 AND NOT M_%2 THEN\n  Counter := Counter + 1;\nEND_IF;\n")
                       .arg(i % 40)
                       .arg((i + 3) % 40);
    p.st_blocks.push_back(st);
    return p;
}

void BM_Generate(benchmark::State& state)
{
    const kivo::Project project = large_project(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        kivo::ArduinoCodeGenerator generator(project);
        benchmark::DoNotOptimize(generator.generate());
    }
}
BENCHMARK(BM_Generate)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_StructuredText(benchmark::State& state)
{
    QString code;
    for (int i = 0; i < 1000; ++i)
        code += QStringLiteral("x := a AND NOT b OR c = 1;\n");
    for (auto _ : state)
        benchmark::DoNotOptimize(kivo::StructuredTextCompiler::compile(code));
}
BENCHMARK(BM_StructuredText)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

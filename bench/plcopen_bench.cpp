// PLCopen XML export and import of the large benchmark project (and of it doubled, to see
// how the time grows); the counters give the file size and the objects read.

#include "bench/bench_workloads.h"
#include "core/plcopen/plcopen_export.h"
#include "core/plcopen/plcopen_import.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ExportPlcopen(benchmark::State& state)
{
    const kivo::Project project = kivo::bench::large_project(static_cast<int>(state.range(0)));
    qsizetype bytes = 0;
    for (auto _ : state) {
        const kivo::PlcopenExport e = kivo::export_plcopen(project);
        bytes = e.xml.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ExportPlcopen)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ImportPlcopen(benchmark::State& state)
{
    const QByteArray xml =
        kivo::export_plcopen(kivo::bench::large_project(static_cast<int>(state.range(0)))).xml;
    int elements = 0;
    for (auto _ : state) {
        const kivo::PlcopenImport r = kivo::import_plcopen_bytes(xml, QStringLiteral("large.xml"));
        elements = r.elements;
        benchmark::DoNotOptimize(elements);
    }
    state.counters["elements"] = elements;
}
BENCHMARK(BM_ImportPlcopen)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

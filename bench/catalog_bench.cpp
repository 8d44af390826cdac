// Catalog handling time: OnlineLink reading whole ENGALL replies of 1,000 to 65,534 entries
// (the firmware's largest) from a scripted board on a pseudo-terminal. Merging the entries
// and taking the board's order must stay linear in the catalog's size.

#include "bench_events.h"
#include "core/online/online_link.h"
#include "tests/core/online/pty_board.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace kivo;
using kivo::bench::wait_until;

namespace {

void BM_Catalog(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    PtyBoard board;
    for (int i = 0; i < n; ++i)
        board.entries.push_back({QStringLiteral("Tag_%1").arg(i)});
    OnlineLink link;
    link.set_automatic_requests(false);
    if (link.connect_serial(board.path(), 115200) != ConnectError::None ||
        !wait_until([&] { return link.catalog_replies() >= 1; }, 120000)) {
        state.SkipWithError("no first catalog");
        return;
    }
    for (auto _ : state) {
        const int seen = link.catalog_replies();
        link.request_catalog();
        if (!wait_until([&] { return link.catalog_replies() > seen; }, 120000)) {
            state.SkipWithError("no catalog");
            return;
        }
    }
    if (link.last_catalog().size() != n)
        state.SkipWithError("catalog incomplete");
    state.SetComplexityN(n);
    link.disconnect_serial();
}

} // namespace

BENCHMARK(BM_Catalog)
    ->Arg(1000)
    ->Arg(8000)
    ->Arg(20000)
    ->Arg(65534)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

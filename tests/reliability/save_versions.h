#pragma once

// The two versions of the large benchmark project that the killed saves write in turn; the
// second has one tag more, so the two files differ in size as well as in content.

#include "bench/uno_bench_projects.h"

namespace kivo::test {

inline Project save_version(int which)
{
    Project p = bench::large_project();
    if (which == 1) {
        p.name = QStringLiteral("Large_Saved_Again");
        Variable extra = p.variables.front();
        extra.name = QStringLiteral("Extra_Tag");
        p.variables.push_back(extra);
    }
    return p;
}

} // namespace kivo::test

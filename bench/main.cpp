// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmark program's entry: google-benchmark's own, except that a failed check fails the run.
#include "checks.h"

#include <atomic>
#include <cstdio>

namespace BenchChecks {
namespace {
std::atomic<bool> g_failed { false };
}

void require(benchmark::State &state, bool ok, const char *what)
{
    if (ok)
        return;
    g_failed.store(true);
    state.SkipWithError(what);
}

bool anyFailed()
{
    return g_failed.load();
}

} // namespace BenchChecks

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (BenchChecks::anyFailed()) {
        std::fputs("vellumo-bench: a benchmark's result was wrong (see ERROR above)\n", stderr);
        return 1;
    }
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <benchmark/benchmark.h>

// A benchmark that also checks its result: a wrong result marks the benchmark as an error and
// makes the whole run end with a failing exit status, so a fast but wrong path cannot pass.
namespace BenchChecks {

/// Marks `state` as failed with `what` when `ok` is false.
void require(benchmark::State &state, bool ok, const char *what);

/// True once any require() has failed in this run.
bool anyFailed();

} // namespace BenchChecks

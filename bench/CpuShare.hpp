// CPU time of the calling thread, and its share of real time for benchmarks
// whose every iteration renders one second of audio.
#pragma once

#include <benchmark/benchmark.h>

#include <ctime>

namespace bench {

inline double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// "rt_pct" is the percent of one core taken; "target_pct" the most allowed.
inline void reportShare(benchmark::State& state, double cpuSeconds, double targetPct)
{
    const double iterations = static_cast<double>(state.iterations());
    state.counters["rt_pct"] = iterations > 0 ? 100.0 * cpuSeconds / iterations : 0.0;
    state.counters["target_pct"] = targetPct;
}

} // namespace bench

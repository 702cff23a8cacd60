// Shared by the benchmark files: the per-sample and per-iteration figures and the fastest-repetition
// summary.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// Time per processed sample (seconds; the console prints it scaled).
inline void setPerSample(benchmark::State& state, std::size_t samplesPerIteration)
{
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(samplesPerIteration),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Time per iteration, under the name of what one iteration does ("per_edit").
inline void setPerIteration(benchmark::State& state, const char* name)
{
    state.counters[name] = benchmark::Counter(static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

inline double fastestOf(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

// Adds a "min" line to the repetition summaries; use as ->Apply(withMin).
inline void withMin(benchmark::internal::Benchmark* b)
{
    b->ComputeStatistics("min", fastestOf);
}

}  // namespace bench

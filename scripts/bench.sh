#!/usr/bin/env bash
# Builds the plug-in and the benchmarks (in build-bench/) and runs them; the run ends with
# the goal ratios. Extra arguments go to the benchmark, e.g. --benchmark_filter=BM_Hook/.
set -euo pipefail
. "${0%/*}/script-help.sh"
cd "$(dirname "$0")/.."
# The peers the hook is measured against are needed by the benchmarks only.
scripts/install-deps.sh libspeexdsp-dev libwebrtc-audio-processing-dev

build=${BENCH_BUILD_DIR:-build-bench}
. scripts/checkout-owner.sh
give_back_on_exit "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCALMVOICE_BUILD_TESTS=OFF -DCALMVOICE_BUILD_BENCH=ON
cmake --build "$build" -j"$(nproc)" --target calmvoice_bench
# Seven short repetitions in random order; each ratio uses every figure's fastest repetition.
"$build/bench/calmvoice_bench" --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.1 "$@"

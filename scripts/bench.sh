#!/usr/bin/env bash
# Builds the plug-in and the benchmarks (in build-bench/) and runs them; the run ends with
# the goal ratios. Extra arguments go to the benchmark, e.g. --benchmark_filter=BM_Hook/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# The peers the hook is measured against, needed by the benchmarks only.
packages=(libspeexdsp-dev libwebrtc-audio-processing-dev)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages. Run:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

build=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCALMVOICE_BUILD_TESTS=OFF -DCALMVOICE_BUILD_BENCH=ON
cmake --build "$build" -j"$(nproc)" --target calmvoice_bench
# Seven short repetitions in random order; each ratio uses every figure's fastest repetition.
"$build/bench/calmvoice_bench" --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.1 "$@"

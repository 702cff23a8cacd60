#!/usr/bin/env bash
# Runs every libFuzzer target for a bounded time from its seed corpus in fuzz/corpus/, in the
# ASan + UBSan build that scripts/check-sanitizers.sh makes (configured here if missing).
#   ASAN_BUILD_DIR (build-asan), CALMVOICE_FUZZ_SECONDS (45 per target; targets run side by side)
set -euo pipefail
. "${0%/*}/script-help.sh"
cd "$(dirname "$0")/.."
build=${ASAN_BUILD_DIR:-build-asan}
seconds=${CALMVOICE_FUZZ_SECONDS:-45}
. scripts/checkout-owner.sh
give_back_on_exit "$build"
export CC=clang-14 CXX=clang++-14
# The runtimes symbolize their reports with the symbolizer of their own LLVM, never whatever is on PATH.
symbolizer=/usr/bin/llvm-symbolizer-14
[ -x "$symbolizer" ] || { echo "$symbolizer is missing: run scripts/install-deps.sh (package llvm-14)" >&2; exit 1; }
export ASAN_SYMBOLIZER_PATH=$symbolizer TSAN_SYMBOLIZER_PATH=$symbolizer UBSAN_SYMBOLIZER_PATH=$symbolizer
# No dynamic TLS interception, whose misreading kills the leak check's tracer (see check-sanitizers.sh).
export ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0
export LSAN_OPTIONS=suppressions=$PWD/tests/reliability/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

targets=()
for corpus in fuzz/corpus/*/; do
  targets+=("$(basename "$corpus")_fuzzer")
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCALMVOICE_SANITIZE=address,undefined,fuzzer-no-link -DCALMVOICE_BUILD_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

# The seeds stay as committed; what a run discovers goes to a working copy in the build.
pids=()
for target in "${targets[@]}"; do
  name=${target%_fuzzer}
  work="$build/fuzz/work-$name"
  rm -rf "$work" && mkdir -p "$work/corpus" "$work/artifacts"
  cp "fuzz/corpus/$name/"* "$work/corpus/"
  (cd "$work" && "../$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -print_final_stats=1 -artifact_prefix=artifacts/ corpus >log 2>&1) &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  name=${targets[$i]%_fuzzer}
  log="$build/fuzz/work-$name/log"
  if wait "${pids[$i]}"; then
    echo "${targets[$i]}: $(grep -E '^Done [0-9]+ runs' "$log"), $(ls "$build/fuzz/work-$name/corpus" | wc -l) corpus units"
  else
    echo "${targets[$i]}: FAILED"
    tail -n 60 "$log"
    ls "$build/fuzz/work-$name/artifacts"
    status=1
  fi
done
exit $status

#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer + UndefinedBehaviorSanitizer (leaks checked,
# every report fatal), and the race stress and the store's held interleavings built with
# ThreadSanitizer. Clang 14 also runs its thread-safety analysis as an error. The ASan build carries libFuzzer coverage for scripts/fuzz.sh.
# The library as it ships (its own C++ runtime linked in) is also built with AddressSanitizer through
# CMAKE_CXX_FLAGS, with clang 14 and gcc, and its dialogs and saves are run.
#   ASAN_BUILD_DIR (build-asan), TSAN_BUILD_DIR (build-tsan), SHIPPED_ASAN_BUILD_DIR (build-asan-shipped),
#   CALMVOICE_STRESS_SECONDS (5)
set -euo pipefail
. "${0%/*}/script-help.sh"
cd "$(dirname "$0")/.."
jobs=$(nproc)
asan_build=${ASAN_BUILD_DIR:-build-asan}
tsan_build=${TSAN_BUILD_DIR:-build-tsan}
shipped_build=${SHIPPED_ASAN_BUILD_DIR:-build-asan-shipped}
. scripts/checkout-owner.sh
give_back_on_exit "$asan_build" "$tsan_build" "$shipped_build-clang-14" "$shipped_build-gcc"
export CC=clang-14 CXX=clang++-14
# The runtimes symbolize their reports with the symbolizer of their own LLVM, never whatever is on PATH.
symbolizer=/usr/bin/llvm-symbolizer-14
[ -x "$symbolizer" ] || { echo "$symbolizer is missing: run scripts/install-deps.sh (package llvm-14)" >&2; exit 1; }
export ASAN_SYMBOLIZER_PATH=$symbolizer TSAN_SYMBOLIZER_PATH=$symbolizer UBSAN_SYMBOLIZER_PATH=$symbolizer
# intercept_tls_get_addr=0: clang 14's runtime takes a dynamic TLS block that malloc happens to place
# 16 bytes past a page boundary for one with an old glibc's header, reads the words before it as
# its bounds, and LeakSanitizer's tracer dies of it ("Tracer caught signal 11") now and then.
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1:intercept_tls_get_addr=0
export LSAN_OPTIONS=suppressions=$PWD/tests/reliability/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
export CALMVOICE_STRESS_SECONDS=${CALMVOICE_STRESS_SECONDS:-5}

echo "== ASan + UBSan: whole suite ($asan_build)"
cmake -S . -B "$asan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCALMVOICE_SANITIZE=address,undefined,fuzzer-no-link -DCALMVOICE_BUILD_FUZZ=ON >/dev/null
cmake --build "$asan_build" -j"$jobs"
ctest --test-dir "$asan_build" --output-on-failure -j"$jobs"

# Leaks are the whole suite's business above: here the linked-in runtime's emergency exception pool,
# allocated at every load and never freed, would be reported from an unloaded library.
shipped_tests=(own_heap_test settings_dialogs_test config_plugin_test)
for compiler in clang-14:clang++-14 gcc:g++; do
  dir="$shipped_build-${compiler%%:*}"
  echo "== ASan, the library as shipped (${compiler#*:}, $dir)"
  CC=${compiler%%:*} CXX=${compiler#*:} cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS=-fsanitize=address >/dev/null
  cmake --build "$dir" -j"$jobs" --target calmvoice_plugin "${shipped_tests[@]}"
  ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=1 \
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" -R "^($(IFS='|'; echo "${shipped_tests[*]}"))\$"
done

echo "== TSan: race stress ($tsan_build, ${CALMVOICE_STRESS_SECONDS} s) and the store's held interleavings"
cmake -S . -B "$tsan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALMVOICE_SANITIZE=thread >/dev/null
cmake --build "$tsan_build" -j"$jobs" --target race_stress calmvoice_plugin store_interleaving_test
log="$tsan_build/race_stress.log"
if ! ctest --test-dir "$tsan_build" --output-on-failure -V -R '^(race_stress|store_interleaving_test)$' >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
grep -E '(race|cycles): ' "$log"

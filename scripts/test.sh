#!/usr/bin/env bash
# Builds everything and runs every test, one line per stage, each stage's output in a log file it
# names; on a failure it says which stage failed, prints the end of its log and exits non-zero.
# Ends with a summary and, last, the ordinary suite's line "100% tests passed, 0 tests failed out
# of N". Run it once as root: the older-system proof and the tests of ownership, mounts and full
# disks need root and are skipped otherwise. What it needs and leaves: docs/building-and-testing.md.
#   BUILD_DIR (build; the Windows build goes to BUILD_DIR-win64), logs in BUILD_DIR/logs/
set -euo pipefail
. "${0%/*}/script-help.sh"
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
. scripts/checkout-owner.sh
give_back_on_exit "$build"
logs=$build/logs
mkdir -p "$logs"
summary=()
started=$SECONDS

# stage TITLE LOG COMMAND...: runs COMMAND with its output in LOG; the summary keeps its last line.
stage() {
  local title=$1 name=$2 log=$logs/$2.log since=$SECONDS
  shift 2
  echo "$title (log: $log)"
  if ! "$@" </dev/null >"$log" 2>&1; then
    echo
    tail -n 40 "$log"
    echo
    echo "FAILED: $title, after $((SECONDS - since)) s; its whole output is in $log" >&2
    exit 1
  fi
  summary+=("$(printf '  %-14s %5d s  %s' "$name" "$((SECONDS - since))" "$(tr -d '\r' <"$log" | grep -v '^[[:space:]]*$' | tail -n 1)")")
}

release_build() {
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCALMVOICE_BUILD_TESTS=ON &&
    cmake --build "$build" -j"$(nproc)"
}

CALMVOICE_APT_LOG="$build/apt.log" scripts/install-deps.sh all
# Reliability first: sanitizer builds, the race stress under TSan, bounded fuzzing.
stage "Sanitizer builds and their suites" sanitizers scripts/check-sanitizers.sh
stage "Fuzzing each reader from its seeds" fuzzing scripts/fuzz.sh
# The store's protocol, checked exhaustively by spin within its model's bounds, and its mutations;
# then mutations of the store's C++, each of which the store's tests must catch.
stage "The store's protocol model and its mutations" store-model \
  env STORE_MODEL_DIR="$build/store-model" scripts/check-store-model.sh
stage "Mutations of the store's C++, each caught by its tests" store-mutations \
  env STORE_MUTATIONS_DIR="$build/store-mutations" scripts/check-store-mutations.sh
stage "The release build" release-build release_build
# The Windows library, cross-built and tested under Wine, compared with this build's samples.
stage "The Windows build and its suite under Wine" windows \
  env BUILD_DIR="$build-win64" LINUX_BUILD_DIR="$build" scripts/build-windows.sh
# The package's library on a real older system (Debian 11, glibc 2.31), cached outside the checkout.
stage "The library on an older system" older-system env BUILD_DIR="$build" scripts/check-older-system.sh
# The ordinary suite last, so that its summary closes the output.
ctest_status=0
echo "The suite (log: $logs/suite.log)"
since=$SECONDS
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" </dev/null >"$logs/suite.log" 2>&1 || ctest_status=$?
closing=$(grep -E '^[0-9]+% tests passed' "$logs/suite.log" | tail -n 1 || true)
if [ "$ctest_status" -ne 0 ]; then
  echo
  sed -n '/^The following tests FAILED:/,$p' "$logs/suite.log"
  echo "FAILED: the suite, after $((SECONDS - since)) s; its whole output is in $logs/suite.log" >&2
  echo "${closing:-the suite did not finish}"
  exit 1
fi
summary+=("$(printf '  %-14s %5d s  %s' suite "$((SECONDS - since))" "$closing")")
echo
echo "Every stage passed in $((SECONDS - started)) s:"
printf '%s\n' "${summary[@]}"
echo "$closing"

#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
. scripts/checkout-owner.sh
give_back_on_exit "$build"
CALMVOICE_APT_LOG="$build/apt.log" scripts/install-deps.sh all
# Reliability first: sanitizer builds, the race stress under TSan, bounded fuzzing.
scripts/check-sanitizers.sh
scripts/fuzz.sh
# The ordinary suite last, so that its summary closes the output.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCALMVOICE_BUILD_TESTS=ON
cmake --build "$build" -j"$(nproc)"
# The Windows library, cross-built and tested under Wine, compared with this build's samples.
BUILD_DIR="$build-win64" LINUX_BUILD_DIR="$build" scripts/build-windows.sh
# The package's library on a real older system (Debian 11, glibc 2.31), cached outside the checkout.
BUILD_DIR=$build scripts/check-older-system.sh
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

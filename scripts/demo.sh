#!/usr/bin/env bash
# Builds the plug-in and runs it through the host simulator on generated speakers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)" --target calmvoice_plugin calmvoice-host
"$build/host/calmvoice-host" demo "$build/calmvoice_linux_amd64.so"

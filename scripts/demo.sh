#!/usr/bin/env bash
# Builds everything and plays the bundled speakers through the plug-in in the host simulator:
# prints what the levelling did and writes the levelled files and a loudness plot to build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"$(nproc)" > /dev/null
"$build/calmvoice-host" check "$build/calmvoice_linux_amd64.so" > "$build/check.txt" || {
  cat "$build/check.txt"
  exit 1
}
"$build/calmvoice-host" render "$build/calmvoice_linux_amd64.so" \
  demo/voices/quiet.flac demo/voices/loud.flac demo/voices/burst.flac -o "$build/demo" "$@"
echo "Installer package: $build/calmvoice-2.0_linux_amd64.ts3_plugin"
echo "Or install it for yourself (not as root): cmake --install $build"

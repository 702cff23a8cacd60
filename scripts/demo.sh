#!/usr/bin/env bash
# Builds the plug-in and the host tool and plays the bundled speakers through the plug-in in the
# host simulator: prints what the levelling did and writes the levelled files and a loudness plot
# to build/demo/. One line per step; the tools' own output goes to log files named in those lines.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
mkdir -p "$build"
CALMVOICE_APT_LOG="$build/apt.log" scripts/install-deps.sh demo
# A build folder that test.sh set up keeps its tests; a new one builds only what the demo runs.
tests=OFF
grep -q '^CALMVOICE_BUILD_TESTS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && tests=ON
echo "Building the plug-in and calmvoice-host (output: $build/build.log)"
{
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCALMVOICE_BUILD_TESTS=$tests &&
    cmake --build "$build" -j"$(nproc)" --target calmvoice-host calmvoice_package
} >"$build/build.log" 2>&1 || {
  tail -n 20 "$build/build.log"
  echo "The build failed; its whole output is in $build/build.log" >&2
  exit 1
}
echo "Checking the plug-in as the client loads it (report: $build/check.txt)"
"$build/calmvoice-host" check "$build/calmvoice_linux_amd64.so" > "$build/check.txt" || {
  cat "$build/check.txt"
  exit 1
}
echo "Rendering the demo speakers through it"
echo
"$build/calmvoice-host" render "$build/calmvoice_linux_amd64.so" \
  demo/voices/quiet.flac demo/voices/loud.flac demo/voices/burst.flac -o "$build/demo" "$@"
# Run with sudo, the build belongs to the user who asked, so that they can install from it.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_UID:-}" ]; then
  chown -R "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$build"
fi
echo "Installer package: $build/calmvoice-2.0_linux_amd64.ts3_plugin"
echo "Or install it for yourself (not as root): cmake --install $build"

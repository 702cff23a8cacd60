#!/usr/bin/env bash
# Builds the plug-in and the host tool and plays the bundled speakers through the plug-in in the
# host simulator, as the settings say and again with quiet pauses on: prints what the levelling did
# and writes the levelled files and a loudness plot to build/demo/ and build/demo/quiet-pauses/.
# One line per step; the tools' own output goes to log files named in those lines.
#   scripts/demo.sh [--target DB] [--no-boost] [--config-dir DIR]   (BUILD_DIR: build)
set -euo pipefail
cd "$(dirname "$0")/.."
for arg; do
  case $arg in
    -h | --help)
      cat <<'HELP'
usage: scripts/demo.sh [--target DB] [--no-boost] [--config-dir DIR]

Builds the plug-in and calmvoice-host, checks the plug-in as the client loads it, and plays the
three speakers in demo/voices/ through it, as the settings say and again with quiet pauses on;
prints their levels before and after, and writes the levelled files, their mix and a loudness plot
to build/demo/ and build/demo/quiet-pauses/.

  --target DB        global target level, from -30 to 30 dB (default: -10, or the file's)
  --no-boost         quiet speakers are no longer raised; loud ones still come down
  --config-dir DIR   start from the Calmvoice.ini in DIR, such as ~/.ts3client (never changed)

BUILD_DIR=FOLDER builds there instead of build/. Run as root it installs the packages it needs;
otherwise it prints the line that does.
HELP
      exit 0
      ;;
  esac
done
build=${BUILD_DIR:-build}
. scripts/checkout-owner.sh
give_back_on_exit "$build"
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
echo
echo "The same with quiet pauses on"
echo
"$build/calmvoice-host" render "$build/calmvoice_linux_amd64.so" \
  demo/voices/quiet.flac demo/voices/loud.flac demo/voices/burst.flac -o "$build/demo/quiet-pauses" \
  --quiet-pauses "$@"
echo "Installer package: $build/calmvoice-2.0_linux_amd64.ts3_plugin"
echo "Or install it for yourself (not as root): cmake --install $build"

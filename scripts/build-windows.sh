#!/usr/bin/env bash
# Cross-builds calmvoice_win64.dll with mingw-w64 into ${BUILD_DIR:-build-win64} and runs its tests
# under Wine, with a Wine prefix kept in the build folder. Also compares what the Windows and the
# Linux builds read from the same number-like texts (the Linux one is built in $LINUX_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-win64}
mkdir -p "$build"
CALMVOICE_APT_LOG="$build/apt.log" scripts/install-deps.sh windows
export WINEPREFIX="$PWD/$build/wine-prefix"
export WINEDEBUG=-all
# Console programs only: no display, and no Mono or Gecko installer dialog at the prefix's creation.
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/windows-x64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCALMVOICE_BUILD_TESTS=ON >"$build/configure.log" || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"${CALMVOICE_JOBS:-$(nproc)}"
# One Wine server and its services for every test program (each would otherwise start its own, a
# second or more apiece). Started here, so that no service holds a test's output open after it ends.
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k || true' EXIT
/usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1 || true
ctest --test-dir "$build" --output-on-failure -j"${CALMVOICE_JOBS:-$(nproc)}"
# The numbers' differential run: both builds read a sample of texts and write a sweep of floats alike.
linux=${LINUX_BUILD_DIR:-build}
if [ -x "$linux/tests/config/number_reading_sample" ]; then
  "$linux/tests/config/number_reading_sample" >"$build/numbers-linux.txt"
  (cd "$build" && /usr/lib/wine/wine64 tests/windows/number_reading_sample.exe | tr -d '\r' >numbers-windows.txt)
  cmp "$build/numbers-linux.txt" "$build/numbers-windows.txt"
  # Again with the process in a decimal-comma locale: the file's numbers may not follow it.
  (cd "$build" && /usr/lib/wine/wine64 tests/windows/number_reading_sample.exe German_Germany.1252 | tr -d '\r' \
    >numbers-windows-comma.txt)
  cmp "$build/numbers-linux.txt" "$build/numbers-windows-comma.txt"
  echo "Numbers read and written: Windows and Linux equal on $(wc -l <"$build/numbers-linux.txt") cases"
fi
# The same voices levelled at every hundredth-dB target on both: where the platforms' powf gives the
# same amplitude, the levelled samples are the same; where it does not, the target is listed.
if [ -x "$linux/tests/leveller/levelling_sample" ] && [ -x "$linux/tests/leveller/decode_voices" ]; then
  voices="$build/voices"
  mkdir -p "$voices"
  "$linux/tests/leveller/decode_voices" "$voices" demo/voices/*.flac
  "$linux/tests/leveller/levelling_sample" "$voices"/*.raw >"$build/levelling-linux.txt"
  (cd "$build" && /usr/lib/wine/wine64 tests/windows/levelling_sample.exe voices/*.raw | tr -d '\r' \
    >levelling-windows.txt)
  paste -d' ' "$build/levelling-linux.txt" "$build/levelling-windows.txt" | awk -v table="$build/powf-differences.txt" '
    { n = NF / 2
      if ($1 != $(n + 1) || $2 != $(n + 2) || $3 != $(n + 3)) { print "the samples do not line up: " $0; bad = 1; exit 1 }
      same = 1
      for (i = 5; i <= n; i++) if ($i != $(n + i)) same = 0
      if ($4 == $(n + 4)) {
        if (!same) { print "levelled differently with the same amplitude: " $0; bad = 1 }
      } else if ($1 == "sweep" && $3 == 1) {
        printf "%.2f dB: glibc %s, Windows %s\n", $2 / 100, $4, $(n + 4) > table
        differing++
      }
      lines++ }
    END { if (bad) exit 1
          printf "Levelling: Windows and Linux equal on %d runs wherever the amplitude is; powf differs on %d of 6001 targets (%s)\n", lines, differing, table }'
fi
if [ ! -x "$linux/tests/config/number_reading_sample" ] || [ ! -x "$linux/tests/leveller/levelling_sample" ]; then
  echo "The comparisons with Linux were NOT run: no Linux build in $linux (set LINUX_BUILD_DIR)"
fi

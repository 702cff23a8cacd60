#!/usr/bin/env bash
# Cross-builds calmvoice_win64.dll with mingw-w64 into ${BUILD_DIR:-build-win64} and runs its tests
# under Wine, then packs the package for both clients. Also compares what the Windows and the Linux
# builds read from the same number-like texts and how they level (the Linux one in $LINUX_BUILD_DIR,
# default build). Works as root and as the checkout's owner in any order: each user has a Wine
# prefix of their own (the owner's in the build folder, another's in ~/.cache/calmvoice), and the
# X server and Wine server it starts end with it, however it ends.
#   BUILD_DIR (build-win64), LINUX_BUILD_DIR (build), CALMVOICE_JOBS (the number of CPUs)
set -euo pipefail
. "${0%/*}/script-help.sh"
# Everything Wine starts (its server, its services, a test's helpers) lives in a PID namespace of
# this script's own, which the kernel empties when the script ends, even by SIGKILL; the script is
# told of its caller's end by SIGTERM, so that its traps still hand the build folder back. Where the
# system allows no namespace (a container), the traps alone end what it started.
if [ -z "${CALMVOICE_PID_NAMESPACE:-}" ]; then
  export CALMVOICE_PID_NAMESPACE=1
  namespace=(unshare --pid --fork --kill-child=SIGTERM --mount-proc)
  [ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-current-user --pid --fork --kill-child=SIGTERM --mount-proc)
  if "${namespace[@]}" true 2>/dev/null; then
    exec "${namespace[@]}" "$0" "$@"
  fi
fi
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-win64}
. scripts/checkout-owner.sh
give_back_on_exit "$build"
CALMVOICE_APT_LOG="$build/apt.log" scripts/install-deps.sh windows
# Wine names Unix files in the locale's character set; with none set (a plain `su -`) that is ASCII,
# and a test's folder such as "Käse" cannot be made. The plug-in on Windows has no such limit.
export LC_ALL=C.UTF-8
# Wine refuses a prefix that another user owns, so root in someone else's checkout keeps its own
# outside it (the owner's prefix is handed back to the owner with the rest of the build folder).
prefix=$PWD/$build/wine-prefix
if [ "$(id -u)" != "${checkout_owner%%:*}" ] || { [ -e "$prefix" ] && [ ! -O "$prefix" ]; }; then
  prefix=${XDG_CACHE_HOME:-$HOME/.cache}/calmvoice/wine-prefix-$(printf '%s' "$PWD/$build" | sha256sum | cut -c1-16)
fi
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko installer dialog at the prefix's creation; and no debugger for a test that
# crashes, which would open its window on the X display and hold the suite there until killed: the
# crashed test ends at once with its fault's status.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# The long steps run as background jobs waited for, so that a signal's trap runs at once, not
# after them.
job=''
interruptible() {
  "$@" &
  job=$!
  wait "$job"
  job=''
}
# The X server and the Wine server (started below) are this script's children, killed by the kernel
# should it die unwarned (setpriv --pdeathsig), ended by the trap otherwise; neither holds this
# script's output open, so a pipe reading it ends when it does.
xvfb='' wineserver=''
stop_servers() {
  [ -z "$job" ] || kill "$job" 2>/dev/null || true
  if [ -n "$wineserver" ]; then
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    wait "$wineserver" 2>/dev/null || true
  fi
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  give_back
}
trap stop_servers EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/windows-x64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCALMVOICE_BUILD_TESTS=ON >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
interruptible cmake --build "$build" -j"${CALMVOICE_JOBS:-$(nproc)}"
# The dialogs' windows go to an X server of their own, with no window manager: Wine is told to place
# its windows itself (Managed=N) rather than wait for one that never comes.
rm -f "$build/xvfb-display"
setpriv --pdeathsig KILL Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp \
  3>"$build/xvfb-display" </dev/null >"$build/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$build/xvfb-display" ] && break; sleep 0.1; done
[ -s "$build/xvfb-display" ] || { cat "$build/xvfb.log"; echo "Xvfb did not start (its log: $build/xvfb.log)" >&2; exit 1; }
export DISPLAY=":$(cat "$build/xvfb-display")"
# One Wine server and its services for every test program (each would otherwise start its own, a
# second or more apiece). Started here, so that no service holds a test's output open after it ends.
mkdir -p "$WINEPREFIX"
setpriv --pdeathsig KILL /usr/lib/wine/wineserver -f -p </dev/null >"$build/wineserver.log" 2>&1 &
wineserver=$!
# A program started before the server listens would start one of its own, so wait for its socket:
# in a folder named after the prefix's device and inode, under /tmp/.wine-UID, or (Debian's Wine)
# under the temporary folder whose name the server writes into the prefix.
devino=$(printf '%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
for _ in $(seq 100); do
  tmpdir=$(cat "$WINEPREFIX/wineserver" 2>/dev/null || true)
  [ -S "/tmp/.wine-$(id -u)/server-$devino/socket" ] && break
  [ -n "$tmpdir" ] && [ -S "${TMPDIR:-/tmp}/$tmpdir/server-$devino/socket" ] && break
  kill -0 "$wineserver" 2>/dev/null || { cat "$build/wineserver.log"; echo "wineserver ended at its start" >&2; exit 1; }
  sleep 0.1
done
/usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1 || true
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
interruptible ctest --test-dir "$build" --output-on-failure -j"${CALMVOICE_JOBS:-$(nproc)}"
# The dialogs again on a screen of 144 DPI (150 %): the window, its controls and font scaled for it.
desktop='HKCU\Control Panel\Desktop'
/usr/lib/wine/wine64 reg add "$desktop" /v LogPixels /t REG_DWORD /d 144 /f </dev/null >/dev/null 2>&1
dpi_status=0
(cd "$build" && /usr/lib/wine/wine64 tests/windows/windows_dialogs_test.exe --gtest_brief=1 >dialogs-144dpi.log 2>&1) ||
  dpi_status=$?
/usr/lib/wine/wine64 reg delete "$desktop" /v LogPixels /f </dev/null >/dev/null 2>&1
if [ "$dpi_status" -ne 0 ]; then cat "$build/dialogs-144dpi.log"; exit 1; fi
echo "Dialogs at 144 DPI: $(tr -d '\r' <"$build/dialogs-144dpi.log" | tail -n 1)"
# Both dialogs as Wine draws them, for docs/ (scripts/render-dialogs.sh copies them there).
(cd "$build" && /usr/lib/wine/wine64 docs/render_dialogs_windows.exe calmvoice_win64.dll . >/dev/null)
linux=${LINUX_BUILD_DIR:-build}
# One package for both clients: this DLL, tested above, and the Linux library of $linux (tested by
# its own suite; built here, untested, when there is none).
if [ ! -f "$linux/calmvoice_linux_amd64.so" ]; then
  echo "No Linux library in $linux: building it for the package (its tests are scripts/test.sh's)"
  CALMVOICE_APT_LOG="$build/apt.log" scripts/install-deps.sh demo
  cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=Release -DCALMVOICE_BUILD_TESTS=OFF >"$build/linux-configure.log" 2>&1 ||
    { cat "$build/linux-configure.log"; exit 1; }
  cmake --build "$linux" -j"${CALMVOICE_JOBS:-$(nproc)}" --target calmvoice_plugin
fi
version=$(sed -n 's/^Version = //p' "$build/package/package.ini")
package="calmvoice-$version.ts3_plugin"
rm -rf "$build/package/plugins" "$build/$package"
mkdir -p "$build/package/plugins"
cp "$linux/calmvoice_linux_amd64.so" "$build/calmvoice_win64.dll" "$build/package/plugins/"
(cd "$build/package" && cmake -E tar cf "../$package" --format=zip package.ini plugins/calmvoice_linux_amd64.so \
  plugins/calmvoice_win64.dll)
# What the client's installer will find in it: both platforms named, the very libraries built here.
unpacked="$build/package-check"
rm -rf "$unpacked" && mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "../$package")
grep -qx 'Platforms = linux_amd64, win64' "$unpacked/package.ini"
cmp "$unpacked/plugins/calmvoice_win64.dll" "$build/calmvoice_win64.dll"
cmp "$unpacked/plugins/calmvoice_linux_amd64.so" "$linux/calmvoice_linux_amd64.so"
[ "$(cd "$unpacked" && find . -type f | sort | tr '\n' ' ')" = \
  "./package.ini ./plugins/calmvoice_linux_amd64.so ./plugins/calmvoice_win64.dll " ]
rm -rf "$unpacked"
echo "Package for both clients: $build/$package"
# The numbers' differential run: both builds read a sample of texts and write a sweep of floats alike.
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

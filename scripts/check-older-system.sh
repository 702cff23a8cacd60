#!/usr/bin/env bash
# Loads the package's library on a real older system: a Debian 11 root (glibc 2.31, its own Qt 5 and
# compiler), kept between runs in a cache folder. A loader built there plays the same session as the
# same loader built here; the two outputs must be byte-identical.
#   BUILD_DIR (build), CALMVOICE_CACHE (~/.cache/calmvoice),
#   CALMVOICE_DEBIAN_MIRROR (the first URI of /etc/apt/sources.list.d/debian.sources)
set -euo pipefail
. "${0%/*}/script-help.sh"
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cache=${CALMVOICE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/calmvoice}
suite=bullseye
root=$cache/debian-11-$suite
# What the loader needs there; the stamp names it, so a changed list makes a new root.
packages=g++,libc6-dev,libqt5widgets5
stamp=$root/.calmvoice-root-complete

skip() { echo "SKIP older system: $*"; exit 0; }

root_is_complete() {
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$packages" ] &&
    [ -x "$root/usr/bin/g++" ] && ls "$root"/usr/lib/x86_64-linux-gnu/libQt5Widgets.so.5 >/dev/null 2>&1
}

make_root() {
  [ "$(id -u)" -eq 0 ] || skip "making a Debian 11 root needs root (debootstrap, chroot)"
  command -v debootstrap >/dev/null || skip "debootstrap is missing: run scripts/install-deps.sh"
  local mirror=${CALMVOICE_DEBIAN_MIRROR:-}
  # This system's own mirror, from either form of apt's sources (a new root may have only one).
  [ -n "$mirror" ] || mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1 || true)
  [ -n "$mirror" ] || mirror=$(sed -n 's/^deb  *\(\[[^]]*\] *\)\?\([^ ]*\) .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -n 1 || true)
  mirror=${mirror:-http://deb.debian.org/debian}
  echo "== making a Debian 11 root in $root (once; kept for later runs)"
  rm -rf "$root"
  mkdir -p "$cache"
  if ! debootstrap --variant=minbase --include="$packages" "$suite" "$root" "$mirror" >"$root.log" 2>&1; then
    if grep -qiE "Failed getting release file|Could not resolve|Connection (refused|timed out)|Temporary failure" "$root.log"; then
      rm -rf "$root"
      skip "no network to the package archive $mirror (see $root.log)"
    fi
    echo "debootstrap failed; see $root.log" >&2
    tail -n 20 "$root.log" >&2
    exit 1
  fi
  echo "$packages" >"$stamp"
}

root_is_complete || make_root
root_is_complete || { echo "the Debian 11 root in $root is incomplete after debootstrap" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "running in the Debian 11 root needs root (chroot)"

package=$build/calmvoice-2.0_linux_amd64.ts3_plugin
[ -f "$package" ] || { echo "$package is missing: build first" >&2; exit 1; }
here=$(mktemp -d)
# Inside the root, and of its own, so that two runs sharing the cache do not meet.
work=$(mktemp -d "$root/tmp/calmvoice-older.XXXXXX")
inside=${work#"$root"}
trap 'rm -rf "$here" "$work"' EXIT
mkdir -p "$work/src/tests/portability" "$work/src/ts3api" "$work/src/controls" "$work/config" "$here/config"
cp tests/portability/older_system_loader.cpp "$work/src/tests/portability/"
cp ts3api/ts3_sdk.h "$work/src/ts3api/"
cp controls/menu_items.h "$work/src/controls/"
# The library exactly as the installer package holds it.
unzip -p "$package" plugins/calmvoice_linux_amd64.so >"$work/calmvoice_linux_amd64.so"

# sed reads all of ldd's lines: a head that stopped early would kill ldd with SIGPIPE, and pipefail the script.
glibc_there=$(chroot "$root" /usr/bin/ldd --version | sed -n '1s/.* //p')
echo "== loading the package's library on Debian 11 (glibc $glibc_there) and here ($(ldd --version | sed -n '1s/.* //p'))"
loader_flags=(-std=c++17 -O2 -Wall -Wextra)
chroot "$root" /usr/bin/g++ "${loader_flags[@]}" -I"$inside/src" -o "$inside/loader" \
  "$inside/src/tests/portability/older_system_loader.cpp" -ldl
chroot "$root" "$inside/loader" "$inside/calmvoice_linux_amd64.so" "$inside/config" >"$here/there.txt"
g++ "${loader_flags[@]}" -I. -o "$here/loader" tests/portability/older_system_loader.cpp -ldl
"$here/loader" "$work/calmvoice_linux_amd64.so" "$here/config" >"$here/here.txt"
if ! cmp -s "$here/there.txt" "$here/here.txt"; then
  echo "FAIL: the plug-in's output on Debian 11 differs from its output here:" >&2
  diff "$here/there.txt" "$here/here.txt" >&2 || true
  exit 1
fi
echo "older system: OK, Debian 11 loads the package's library and its output equals this system's ($(wc -c <"$here/here.txt") bytes: menus, notices, $(grep -c digest "$here/here.txt") speaker digests, the saved file)"

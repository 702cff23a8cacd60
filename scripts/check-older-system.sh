#!/usr/bin/env bash
# Loads the package's library on a real older system: a Debian 11 root (glibc 2.31, its own Qt 5 and
# compiler), kept between runs in a cache folder. A loader built there plays the same session as the
# same loader built here; the two outputs must be byte-identical.
#   BUILD_DIR (build), CALMVOICE_CACHE (~/.cache/calmvoice)
set -euo pipefail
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
  local mirror
  mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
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

#!/usr/bin/env bash
# Installs the Debian 12 packages a task needs, where they are missing:
#   scripts/install-deps.sh demo [PACKAGE...]   what the demo builds and runs with
#   scripts/install-deps.sh [all] [PACKAGE...]  that and everything the tests use
#   scripts/install-deps.sh windows [PACKAGE...] the Windows cross-build and Wine (scripts/build-windows.sh)
#   scripts/install-deps.sh --list demo|all     prints the set, installs nothing
# As root it runs apt-get itself, saying in one line how many packages it installs, with apt's own
# output in $CALMVOICE_APT_LOG (default: a file under $TMPDIR); otherwise it prints the one line to run
# (with sudo where there is one, else to be run as root).
set -euo pipefail
. "${0%/*}/script-help.sh"

demo=(
  cmake g++ make pkg-config
  qtbase5-dev
  libsndfile1-dev libebur128-dev libasound2-dev
  libzydis-dev zlib1g-dev
)
tests=(
  googletest libgtest-dev libbenchmark-dev
  locales zip unzip
  clang-14 libclang-rt-14-dev llvm-14 strace
  debootstrap
  clang-19 libclang-rt-19-dev
  e2fsprogs xfsprogs btrfs-progs
  spin
)
# The Windows build: mingw-w64 with POSIX threads, Wine to run its tests, Xvfb for Wine's windows.
windows=(
  cmake make googletest
  g++-mingw-w64-x86-64-posix wine64 xvfb
)

list=0
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi
task=all
case "${1:-}" in
  demo | all | windows) task=$1; shift ;;
esac
if [ "$task" = windows ]; then
  packages=("${windows[@]}")
else
  packages=("${demo[@]}")
fi
[ "$task" = all ] && packages+=("${tests[@]}")
packages+=("$@")
if [ "$list" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
case "$task" in
  demo) purpose="the demo" ;;
  windows) purpose="the Windows build and its tests" ;;
  *) purpose="the build and the tests" ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    log=${CALMVOICE_APT_LOG:-${TMPDIR:-/tmp}/calmvoice-apt.log}
    export DEBIAN_FRONTEND=noninteractive
    apt_failed() {
      tail -n 5 "$log" >&2
      echo "apt-get failed; its whole output is in $log" >&2
      exit 1
    }
    apt-get update -qq >"$log" 2>&1 || apt_failed
    # What apt will install: the missing packages named here and everything they pull in.
    count=$(apt-get install -s --no-install-recommends "${missing[@]}" 2>>"$log" | grep -c '^Inst ' || true)
    echo "Installing $count packages for $purpose (apt's output: $log)"
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >>"$log" 2>&1 || apt_failed
  else
    # The same two steps as above, so that the line installs exactly what a run as root would.
    install="apt-get install -y --no-install-recommends ${missing[*]}"
    if command -v sudo >/dev/null; then
      echo "Missing packages for $purpose. Run:" >&2
      echo "  sudo apt-get update && sudo $install" >&2
    else
      echo "Missing packages for $purpose. This system has no sudo: run as root (su -, or log in as root):" >&2
      echo "  apt-get update && $install" >&2
    fi
    exit 1
  fi
fi

# The configuration tests also run under a locale whose decimal separator is a comma.
if [ "$task" = all ] && [ "$(id -u)" -eq 0 ] && ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 ||
    echo "Could not generate de_DE.UTF-8: the decimal-comma tests will be skipped." >&2
fi

#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, where they are missing.
# As root it runs apt-get itself; otherwise it prints the one line to run.
# Further packages, such as those only the benchmarks need, may be named as arguments.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qtbase5-dev
  googletest libgtest-dev libbenchmark-dev
  libsndfile1-dev libebur128-dev libasound2-dev
  locales zip unzip
  clang-14 libclang-rt-14-dev llvm-14 strace
  debootstrap binutils
  clang-19 libclang-rt-19-dev
  "$@"
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages. Run:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

# The configuration tests also run under a locale whose decimal separator is a comma.
if [ "$(id -u)" -eq 0 ] && ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 ||
    echo "Could not generate de_DE.UTF-8: the decimal-comma tests will be skipped." >&2
fi

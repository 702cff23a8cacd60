#!/usr/bin/env bash
# Builds what a maintainer publishes, from the last commit: calmvoice-2.0.ts3_plugin, the package for
# both clients (the Linux library and the Windows DLL), and SHA256SUMS beside it, in
# ${RELEASE_DIR:-build-release/out}. The bytes depend on the commit alone, not on the folder, the
# day or the user: no build paths in the libraries, no link time in the DLL, the archive's entries
# sorted with the last commit's time (SOURCE_DATE_EPOCH), mode 644 and no owner or extra fields.
# The package is checked with calmvoice-host check before it is written out.
# scripts/check-release.sh builds it twice from two clones and compares.
#   RELEASE_BUILD_DIR (build-release), RELEASE_DIR (RELEASE_BUILD_DIR/out), CALMVOICE_JOBS (CPUs)
set -euo pipefail
. "${0%/*}/script-help.sh"
cd "$(dirname "$0")/.."
work=${RELEASE_BUILD_DIR:-build-release}
out=${RELEASE_DIR:-$work/out}
jobs=${CALMVOICE_JOBS:-$(nproc)}
. scripts/checkout-owner.sh
give_back_on_exit "$work"
mkdir -p "$out"
CALMVOICE_APT_LOG="$work/apt.log" scripts/install-deps.sh demo zip g++-mingw-w64-x86-64-posix
# What is published is a commit: changes not committed would be in the bytes but in no history.
# Root in a checkout of another user: git would refuse it as of "dubious ownership".
git() { command git -c safe.directory="$PWD" "$@"; }
if ! git diff --quiet HEAD --; then
  echo "The checkout has changes that are not committed; a release is made from a commit alone." >&2
  git status --short >&2
  exit 1
fi
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export TZ=UTC LC_ALL=C.UTF-8
umask 022

# step TITLE LOG COMMAND...: one line, the tools' output in LOG, its end shown on a failure.
step() {
  local title=$1 log=$work/$2.log
  shift 2
  echo "$title (log: $log)"
  "$@" </dev/null >"$log" 2>&1 || {
    tail -n 30 "$log"
    echo "FAILED: $title; its whole output is in $log" >&2
    exit 1
  }
}
linux_build() {
  cmake -S . -B "$work/linux" -DCMAKE_BUILD_TYPE=Release -DCALMVOICE_BUILD_TESTS=OFF &&
    cmake --build "$work/linux" -j"$jobs" --target calmvoice_plugin calmvoice-host
}
windows_build() {
  cmake -S . -B "$work/win64" -DCMAKE_TOOLCHAIN_FILE=cmake/windows-x64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DCALMVOICE_BUILD_TESTS=OFF &&
    cmake --build "$work/win64" -j"$jobs" --target calmvoice_plugin
}
step "Building the Linux library" linux linux_build
step "Building the Windows DLL" win64 windows_build

version=$(sed -n 's/^Version = //p' "$work/win64/package/package.ini")
package=calmvoice-$version.ts3_plugin
stage=$work/package
rm -rf "$stage" && mkdir -p "$stage/plugins"
cp "$work/win64/package/package.ini" "$stage/"
cp "$work/linux/calmvoice_linux_amd64.so" "$work/win64/calmvoice_win64.dll" "$stage/plugins/"
chmod 644 "$stage/package.ini" "$stage/plugins/"*
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
# -X: no owner, no extra time fields; -D: no folder entries; names in a fixed order.
rm -f "$work/$package"
(cd "$stage" && zip -q -X -D -9 "../$package" package.ini plugins/calmvoice_linux_amd64.so plugins/calmvoice_win64.dll)
step "Checking the package as the client's installer and loaders read it" check \
  "$work/linux/calmvoice-host" check "$work/$package"
mv "$work/$package" "$out/$package"
(cd "$out" && sha256sum "$package" >SHA256SUMS)
echo "Release of $(git log -1 --format='%h, %cd' --date=format:'%Y-%m-%d %H:%M UTC'):"
sed 's/^/  /' "$out/SHA256SUMS"
echo "in $out/"

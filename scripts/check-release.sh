#!/usr/bin/env bash
# Proves that scripts/release.sh gives the same bytes wherever and whenever it runs: clones the last
# commit twice, into folders of different names and depths, runs the release in each (the second
# with the clock three days ahead, through faketime), and compares the packages and SHA256SUMS byte
# for byte. Takes about twice a release's time; leaves nothing behind but its logs in
# ${CHECK_RELEASE_DIR:-build-release-check}.
set -euo pipefail
. "${0%/*}/script-help.sh"
cd "$(dirname "$0")/.."
work=${CHECK_RELEASE_DIR:-build-release-check}
. scripts/checkout-owner.sh
give_back_on_exit "$work"
CALMVOICE_APT_LOG="$work/apt.log" scripts/install-deps.sh demo zip g++-mingw-w64-x86-64-posix faketime git
git() { command git -c safe.directory="$PWD" -c safe.directory="$PWD/.git" "$@"; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; give_back' EXIT
first=$scratch/a
second=$scratch/clone-made/elsewhere/calmvoice
git clone -q --no-hardlinks "$PWD" "$first"
git clone -q --no-hardlinks "$PWD" "$second"
echo "Releasing $(git log -1 --format=%h) in $first (log: $work/first.log)"
"$first/scripts/release.sh" >"$work/first.log" 2>&1 || { tail -n 20 "$work/first.log"; exit 1; }
echo "Again in $second, three days later by the clock (log: $work/second.log)"
faketime -f '+3d' "$second/scripts/release.sh" >"$work/second.log" 2>&1 || { tail -n 20 "$work/second.log"; exit 1; }
status=0
for file in $(cd "$first/build-release/out" && ls); do
  if cmp "$first/build-release/out/$file" "$second/build-release/out/$file"; then
    echo "  same: $file"
  else
    echo "  DIFFERENT: $file"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "Both releases are byte for byte the same:" && sed 's/^/  /' "$first/build-release/out/SHA256SUMS"
exit "$status"

#!/usr/bin/env bash
# scripts/demo.sh and scripts/install-deps.sh as a new user meets them: the demo asks only for what it
# builds and runs with, works for a user who lacks only the tests' tools, and says in a few lines what
# it does. With a Debian 12 base root (FRESH_BASE, default /tmp/fresh-debian12) it also counts what
# apt would install there for the demo.
# usage: demo_script_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build_dir=$2
cd "$source_dir"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The tools only the tests use stay out of the demo's set; the full set has every package of the demo's.
demo_set=$(scripts/install-deps.sh --list demo)
all_set=$(scripts/install-deps.sh --list all)
for package in clang-14 clang-19 llvm-14 strace debootstrap googletest libbenchmark-dev; do
  grep -qx "$package" <<<"$demo_set" && fail "the demo installs $package"
  grep -qx "$package" <<<"$all_set" || fail "the full set lacks $package"
done
for package in $demo_set; do
  grep -qx "$package" <<<"$all_set" || fail "the full set lacks the demo's $package"
done

# A user (not root) who has everything but strace: the demo's check passes without a word, the
# full one names strace in the apt-get line.
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
cat >"$fake/dpkg-query" <<'FAKE'
#!/bin/sh
for last; do :; done
[ "$last" = strace ] && exit 1
exec /usr/bin/dpkg-query "$@"
FAKE
chmod 755 "$fake" "$fake/dpkg-query"
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(runuser -u nobody --)
said=$("${as_user[@]}" env PATH="$fake:$PATH" scripts/install-deps.sh demo 2>&1)
status=$?
[ "$status" -eq 0 ] && [ -z "$said" ] || fail "install-deps.sh demo without strace: exit $status, said: $said"
# The printed line runs what a run as root runs: apt-get update, then no recommended packages;
# through sudo where there is one, else it says to run it as root.
cat >"$fake/sudo" <<'FAKE'
#!/bin/sh
exit 1
FAKE
mkdir -m 755 "$fake/no-sudo"
chmod 755 "$fake/sudo"
for tool in bash env grep id; do
  ln -s "$(command -v "$tool")" "$fake/no-sudo/$tool"
done
ln -s ../dpkg-query "$fake/no-sudo/dpkg-query"
said=$("${as_user[@]}" env PATH="$fake:$PATH" scripts/install-deps.sh 2>&1)
status=$?
{ [ "$status" -eq 1 ] &&
  grep -qx '  sudo apt-get update && sudo apt-get install -y --no-install-recommends strace' <<<"$said"; } ||
  fail "install-deps.sh without strace, with sudo: exit $status, said: $said"
said=$("${as_user[@]}" env PATH="$fake/no-sudo" scripts/install-deps.sh 2>&1)
status=$?
{ [ "$status" -eq 1 ] && grep -q 'no sudo: run as root' <<<"$said" &&
  grep -qx '  apt-get update && apt-get install -y --no-install-recommends strace' <<<"$said"; } ||
  fail "install-deps.sh without strace, without sudo: exit $status, said: $said"

# The demo's help answers at once, before any package check or build.
said=$(BUILD_DIR="$fake/never-made" scripts/demo.sh --help 2>&1)
status=$?
{ [ "$status" -eq 0 ] && grep -q '^usage: scripts/demo.sh' <<<"$said" && grep -q -- '--target DB' <<<"$said" &&
  [ ! -e "$fake/never-made" ]; } || fail "demo.sh --help: exit $status, said: $said"

# Every script answers --help at once, before it looks for a package, even where all are missing
# and the user could install none.
cat >"$fake/no-sudo/dpkg-query" <<'FAKE'
#!/bin/sh
exit 1
FAKE
chmod 755 "$fake/no-sudo/dpkg-query"
for tool in sed cat dirname; do
  ln -sf "$(command -v "$tool")" "$fake/no-sudo/$tool"
done
for script in scripts/*.sh; do
  case $script in scripts/script-help.sh | scripts/checkout-owner.sh) continue ;; esac
  said=$("${as_user[@]}" env PATH="$fake/no-sudo" BUILD_DIR="$fake/never-made" "$script" --help 2>&1)
  status=$?
  { [ "$status" -eq 0 ] && [ -n "$said" ] && ! grep -q 'Missing packages' <<<"$said" && [ ! -e "$fake/never-made" ]; } ||
    fail "$script --help: exit $status, said: $said"
done

# The demo's own output: one line per step, then the table.
output=$(BUILD_DIR="$build_dir" scripts/demo.sh 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "demo.sh exited $status: $output"
before_table=$(sed -n '/^Global settings:/q;p' <<<"$output")
expected="Building the plug-in and calmvoice-host (output: $build_dir/build.log)
Checking the plug-in as the client loads it (report: $build_dir/check.txt)
Rendering the demo speakers through it"
[ "$before_table" = "$expected" ] || fail "before the table the demo printed:
$before_table"
lines=$(wc -l <<<"$output")
[ "$lines" -le 32 ] || fail "the demo printed $lines lines"
# Both levellers: the settings' own, then quiet pauses on, each with its table.
[ "$(grep -c '^Global settings: .*quiet pauses off$' <<<"$output")" -eq 1 ] &&
  [ "$(grep -c '^Global settings: .*quiet pauses on$' <<<"$output")" -eq 1 ] &&
  [ -f "$build_dir/demo/quiet-pauses/mix.wav" ] || fail "the demo did not show both levellers: $output"

# Run as root in a checkout that belongs to a user, the demo gives back all it made, and the user's
# own run afterwards works and can install from the build.
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the demo run as root in a user's checkout: needs root"
else
  checkout=$(mktemp -d)
  tar --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$checkout"
  chown -R nobody:nogroup "$checkout"
  output=$(cd "$checkout" && scripts/demo.sh 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "demo.sh as root in nobody's checkout exited $status: $output"
  foreign=$(find "$checkout" ! -user nobody -printf '%P\n' | head -n 5)
  [ -z "$foreign" ] || fail "after demo.sh as root these belong to someone else than the checkout's owner: $foreign"
  output=$(cd "$checkout" && runuser -u nobody -- env HOME="$checkout/home" scripts/demo.sh 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "demo.sh as the checkout's owner after a root run exited $status: $output"
  output=$(cd "$checkout" && runuser -u nobody -- env HOME="$checkout/home" cmake --install build 2>&1)
  status=$?
  [ "$status" -eq 0 ] && [ -f "$checkout/home/.ts3client/plugins/calmvoice_linux_amd64.so" ] ||
    fail "cmake --install as the checkout's owner after a root run: exit $status: $output"
  rm -rf "$checkout"
fi

base=${FRESH_BASE:-/tmp/fresh-debian12}
if [ "$(id -u)" -ne 0 ] || [ ! -x "$base/bin/bash" ]; then
  echo "SKIP: the demo's install set in a new Debian 12: needs root and a base root at $base (made by fresh-machine-ci)"
else
  root=$(mktemp -d)
  trap 'rm -rf --one-file-system "$fake" "$root"' EXIT
  cp -a "$base/." "$root/"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # The sets are lists of words by design.
  # shellcheck disable=SC2086
  if timeout 300 chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin bash -c \
    "apt-get update -qq && apt-get install -s --no-install-recommends $(echo $demo_set) &&
     apt-get install -s --no-install-recommends $(echo $all_set) > /all.apt" >"$root.apt" 2>&1; then
    installed=$(grep -c '^Inst ' "$root.apt")
    everything=$(grep -c '^Inst ' "$root/all.apt")
    echo "a new Debian 12 installs $installed packages for the demo, $everything for the tests"
    grep -E '^Inst (clang|llvm|strace|debootstrap|googletest|libgtest)' "$root.apt" && fail "the demo pulls test tools"
    [ "$installed" -lt "$everything" ] || fail "the demo installs as much as the tests"
  else
    echo "SKIP: apt in the new root failed (no network?): $(tail -n 1 "$root.apt")"
  fi
  rm -f "$root.apt"
fi
[ "$failures" -eq 0 ]

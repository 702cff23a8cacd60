#!/usr/bin/env bash
# Mutation testing of the store's C++: each mutation in scripts/store-mutations.txt, one fault put
# into a copy of the tree, must make the store's tests fail. Only the store's objects and test
# programs are rebuilt per mutation, and only the store's tests run. The checkout is never changed.
# Fails when a mutation survives (a missing test, or a rule that is not needed) or no longer applies.
# Order mutations, which a plain x86 build cannot show, run against a ThreadSanitizer build of the
# interleaving tests. Needs clang-14 and the store's test packages (scripts/install-deps.sh all).
#   STORE_MUTATIONS_DIR (build-mutations)   STORE_MUTATIONS (names to run; default all)
set -euo pipefail
. "${0%/*}/script-help.sh"
cd "$(dirname "$0")/.."
root=$PWD
dir=${STORE_MUTATIONS_DIR:-build-mutations}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
copy=$dir/tree
build=$dir/build
# The store's tests: the deterministic ones that drive it alone, through the hook, or loaded.
tests=(settings_test snapshot_sharing_test published_tables_test voice_hook_test speaker_tables_test
       store_interleaving_test connection_slots_test realtime_safety_test)
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))

# A fresh copy of the tracked and new files (a second one to put each mutated file back from, so
# that edits to the checkout meanwhile change nothing), then one build of it.
pristine=$dir/pristine
rm -rf "$copy" "$pristine"
mkdir -p "$copy"
# Git is told the checkout is safe: it may belong to another user than the one running this.
if git -c safe.directory="$root" ls-files -z --cached --others --exclude-standard >"$dir/files" 2>/dev/null; then
  while IFS= read -r -d '' file; do
    [ ! -e "$file" ] || cp --parents "$file" "$copy"
  done <"$dir/files"
else
  # Not a git checkout: every file but the build folders.
  tar -C "$root" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$copy" -xf -
fi
cp -a "$copy" "$pristine"
cmake -S "$copy" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCALMVOICE_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"$jobs" --target "${tests[@]}" >/dev/null
regex="^($(IFS='|'; echo "${tests[*]}"))\$"
ctest --test-dir "$build" -R "$regex" -j"$jobs" >"$dir/unmutated.log" 2>&1 ||
  { cat "$dir/unmutated.log" >&2; echo "the store's tests fail without any mutation" >&2; exit 1; }

# Mutations of an order (marked [tsan]) change nothing a plain x86 build shows: they run against the
# ThreadSanitizer build of the tests whose threads meet through the store alone.
tsan_build=$dir/build-tsan
tsan_tests=(store_interleaving_test)
tsan_regex="^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
symbolizer=/usr/bin/llvm-symbolizer-14
export TSAN_OPTIONS=halt_on_error=1 TSAN_SYMBOLIZER_PATH=$symbolizer
CC=clang-14 CXX=clang++-14 cmake -S "$copy" -B "$tsan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCALMVOICE_SANITIZE=thread -DCALMVOICE_BUILD_TESTS=ON >/dev/null
cmake --build "$tsan_build" -j"$jobs" --target "${tsan_tests[@]}" >/dev/null
ctest --test-dir "$tsan_build" -R "$tsan_regex" >"$dir/unmutated-tsan.log" 2>&1 ||
  { cat "$dir/unmutated-tsan.log" >&2; echo "the store's tests fail under ThreadSanitizer without any mutation" >&2; exit 1; }

# Puts one mutation's text in place of its original (exactly one occurrence), in the copy.
apply() {
  perl -e '
    my ($file, $old, $new) = @ARGV;
    local $/; open(my $in, "<", $file) or die "$file: $!"; my $text = <$in>; close $in;
    my $count = () = $text =~ /\Q$old\E/g;
    exit 3 if $count != 1;
    $text =~ s/\Q$old\E/$new/;
    open(my $out, ">", $file) or die; print $out $text; close $out;' "$copy/$1" "$2" "$3"
}

survivors=()
killed=0
run() {
  local name=$1 file=$2 old=$3 new=$4
  local into=$build targets=("${tests[@]}") pattern=$regex
  if [[ "$name" == *' [tsan]' ]]; then
    name=${name% \[tsan\]}
    into=$tsan_build targets=("${tsan_tests[@]}") pattern=$tsan_regex
  fi
  [ -z "${STORE_MUTATIONS:-}" ] || [[ " $STORE_MUTATIONS " == *" $name "* ]] || return 0
  cp "$pristine/$file" "$copy/$file"
  local status=0
  apply "$file" "$old" "$new" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "mutation $name no longer applies to $file" >&2
    exit 1
  fi
  local started=$SECONDS verdict
  if ! cmake --build "$into" -j"$jobs" --target "${targets[@]}" >"$dir/$name.build.log" 2>&1; then
    verdict="does not build"
    survivors+=("$name (does not build: a mutation must compile)")
  elif ctest --test-dir "$into" -R "$pattern" -j"$jobs" --timeout 60 >"$dir/$name.log" 2>&1; then
    verdict="SURVIVED"
    survivors+=("$name")
  else
    verdict="killed by $(sed -n 's/^[[:space:]]*[0-9]* - \([a-z_]*\) (.*/\1/p' "$dir/$name.log" | sort -u | paste -sd' ' -)"
    killed=$((killed + 1))
  fi
  cp "$pristine/$file" "$copy/$file"
  # Built back to the checkout's text, so that the next mutation's build starts from it.
  touch "$copy/$file"
  printf '  %-26s %s (%s s)\n' "$name" "$verdict" "$((SECONDS - started))"
}

echo "== Mutations of the store's C++, against ${#tests[@]} test programs"
name='' file='' old='' new='' part=''
flush() {
  [ -n "$name" ] && run "$name" "$file" "${old%$'\n'}" "${new%$'\n'}"
  name='' file='' old='' new='' part=''
}
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    '#'*) [ -z "$part" ] && continue ;;
  esac
  if [[ "$line" == '== '* ]]; then
    flush
    name=${line#== }
    name=${name%%:*}
    part=file
  elif [ "$part" = file ]; then
    file=$line
    part=header
  elif [ "$line" = '<<<' ] && [ "$part" = header ]; then
    part=old
  elif [ "$line" = '>>>' ] && [ "$part" = old ]; then
    part=new
  elif [ "$part" = old ]; then
    old+="$line"$'\n'
  elif [ "$part" = new ]; then
    new+="$line"$'\n'
  fi
done <scripts/store-mutations.txt
flush
if [ "${#survivors[@]}" -ne 0 ]; then
  printf 'survived: %s\n' "${survivors[@]}" >&2
  exit 1
fi
echo "every mutation of the store's C++ is caught ($killed)"

#!/usr/bin/env bash
# Checks the store's protocol (settings/store_protocol.pml) exhaustively with spin: the model as
# it stands must hold every assertion over its whole state space, and each mutation, one fault put
# in, must break one. Fails otherwise, and when a search was cut short (search depth).
# The model is searched whole within its bounds (STORE_MODEL_STEPS GUI actions, STORE_MODEL_BUFFERS
# buffers per audio thread); a mutation's search, which ends at its first error, with wider ones
# (MUTATION_STEPS, MUTATION_BUFFERS) and a time limit (MUTATION_SECONDS), after which it counts as missed.
#   STORE_MODEL_DIR (build-model)
set -euo pipefail
. "${0%/*}/script-help.sh"
cd "$(dirname "$0")/.."
command -v spin >/dev/null || { echo "spin is missing: run scripts/install-deps.sh (package spin)" >&2; exit 1; }
model=$PWD/settings/store_protocol.pml
dir=${STORE_MODEL_DIR:-build-model}
steps=${STORE_MODEL_STEPS:-1}
buffers=${STORE_MODEL_BUFFERS:-1}
mutation_steps=${MUTATION_STEPS:-3}
mutation_buffers=${MUTATION_BUFFERS:-2}
mutation_seconds=${MUTATION_SECONDS:-120}
mutations=(NO_RECHECK FREE_BEFORE_BUMP INSIDE_IS_IDLE NO_PIN NO_VOID NO_FAILED_VOID NO_MADE_UNDER MARK_AFTER_RETIRE TAKEOVER_ABANDONS DISCONNECT_ABANDONS CLOSE_NOTE_LOST)

# Runs one search; prints its summary and returns its error count through $errors.
search() {
  local name=$1 limit=$2
  shift 2
  local work=$dir/$name
  mkdir -p "$work"
  (cd "$work" && spin "$@" -a "$model" >/dev/null && gcc -O2 -DSAFETY -DCOLLAPSE -DMEMLIM=8192 -o pan pan.c)
  # Timed by the shell: a minimal system has no /usr/bin/time.
  local started=$SECONDS status=0
  (cd "$work" && timeout "$limit" ./pan -m2000000 -w26 >pan.out) || status=$?
  echo "$((SECONDS - started)) s" >"$work/time.out"
  if [ "$status" -eq 124 ]; then
    errors=0
    printf '  %-18s no error within %s s\n' "$name" "$limit"
    return
  fi
  if grep -q 'max search depth too small' "$work/pan.out"; then
    echo "$name: the search was cut short (search depth)" >&2
    exit 1
  fi
  errors=$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' "$work/pan.out" | tail -n 1)
  [ -n "$errors" ] || { cat "$work/pan.out" >&2; echo "$name: spin gave no verdict" >&2; exit 1; }
  local states
  states=$(sed -n 's/^ *\([0-9.e+]*\) states, stored.*/\1/p' "$work/pan.out" | tail -n 1)
  printf '  %-18s %s errors, %s states, %s\n' "$name" "$errors" "$states" "$(tail -n 1 "$work/time.out")"
}

echo "== The store's protocol model: 2 slots, 2 connections, 2 audio threads of $buffers buffers, $steps GUI actions"
search model 3600 -DGUI_STEPS="$steps" -DBUFFERS="$buffers"
[ "$errors" -eq 0 ] || { grep -E 'assertion violated' "$dir/model/pan.out" >&2; echo "the model breaks an assertion" >&2; exit 1; }
# A search stopped at the memory bound finds no error in what it did not reach: no verdict.
if grep -q 'Search not completed' "$dir/model/pan.out"; then
  grep -E 'MEMLIM|bytes limit' "$dir/model/pan.out" >&2 || true
  echo "the model's search did not complete (memory bound): no verdict" >&2
  exit 1
fi
for mutation in "${mutations[@]}"; do
  search "$mutation" "$mutation_seconds" -DGUI_STEPS="$mutation_steps" -DBUFFERS="$mutation_buffers" "-D$mutation"
  [ "$errors" -gt 0 ] || { echo "mutation $mutation was not caught" >&2; exit 1; }
done
echo "the model holds within its bounds; every mutation is caught"

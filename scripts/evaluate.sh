#!/usr/bin/env bash
# The levellers' sound on the evaluation set, as one table: nothing, the exact leveller, quiet
# pauses, speexdsp's AGC and WebRTC's AGC, each at the same output loudness. Makes the set (in
# build-bench/evaluation-set, once) and the plot of a speaker's level through pauses for both
# levellers (docs/quiet-pauses-levels.png).
set -euo pipefail
. "${0%/*}/script-help.sh"
cd "$(dirname "$0")/.."
# The peers, the voices' makers and the recorded prompts are needed by the evaluation only.
scripts/install-deps.sh libspeexdsp-dev libwebrtc-audio-processing-dev espeak-ng sox \
  asterisk-core-sounds-en-wav asterisk-core-sounds-es-wav asterisk-core-sounds-fr-wav \
  asterisk-core-sounds-it-wav asterisk-core-sounds-ru-wav

build=${BENCH_BUILD_DIR:-build-bench}
. scripts/checkout-owner.sh
give_back_on_exit "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCALMVOICE_BUILD_TESTS=OFF -DCALMVOICE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target calmvoice_evaluate
set_folder="$build/evaluation-set"
if [ ! -f "$set_folder/music.wav" ]; then
  scripts/make-evaluation-set.sh "$set_folder" >/dev/null
fi
"$build/bench/calmvoice_evaluate" "$set_folder" docs/quiet-pauses-levels.png

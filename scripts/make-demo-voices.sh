#!/usr/bin/env bash
# Makes the bundled demo speakers from synthetic speech: a quiet one, a loud one, and one who
# suddenly bursts out at full scale. 48 kHz, 16-bit mono FLAC, as the client delivers voice.
# Needs espeak-ng and sox; the results are committed, so the demo itself needs neither.
set -euo pipefail
. "${0%/*}/script-help.sh"
cd "$(dirname "$0")/.."
out=demo/voices
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

speak() {  # voice, words-per-minute, pitch, text, output
  espeak-ng -v "$1" -s "$2" -p "$3" -w "$work/raw.wav" "$4"
  sox "$work/raw.wav" -r 48000 -b 16 -c 1 "$5" highpass 80 lowpass 7000
}

# A soft-spoken speaker far from the microphone: peaks near -32 dBFS.
speak en-us+m3 150 40 "Hello, can you hear me? I am sitting quite far away from my microphone, \
so I probably sound rather quiet to everyone on the server." "$work/quiet.wav"
sox "$work/quiet.wav" -D -b 16 "$out/quiet.flac" gain -n -32

# A speaker with the gain turned all the way up: compressed and peaking near full scale.
speak en-gb+f3 170 60 "Okay everyone, listen up! We push through the middle in three, two, one, \
go! Stay together." "$work/loud.wav"
sox "$work/loud.wav" -D -b 16 "$out/loud.flac" gain -n -12 compand 0.01,0.2 -60,-60,-30,-8,0,-2 -6 gain -n -0.5

# A calm speaker who suddenly shouts into the microphone at full scale for a moment.
speak en-us+m1 160 50 "So I was just walking along the bridge, when suddenly" "$work/burst-a.wav"
speak en-us+m1 190 90 "Aaah! Look out!" "$work/burst-b.wav"
speak en-us+m1 160 50 "Sorry about that. It was only a cat. Anyway, where were we?" "$work/burst-c.wav"
sox "$work/burst-a.wav" "$work/burst-a-level.wav" gain -n -18
sox "$work/burst-b.wav" "$work/burst-b-level.wav" overdrive 20 gain -n 0
sox "$work/burst-c.wav" "$work/burst-c-level.wav" gain -n -18
sox "$work/burst-a-level.wav" "$work/burst-b-level.wav" "$work/burst-c-level.wav" -D -b 16 "$out/burst.flac"

for file in "$out"/*.flac; do
  printf '%s: %s s, %s bytes\n' "$file" "$(soxi -D "$file")" "$(stat -c %s "$file")"
done

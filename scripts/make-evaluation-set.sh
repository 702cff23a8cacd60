#!/usr/bin/env bash
# Makes the voices of the levellers' evaluation set (bench/evaluation) in the folder given: eight
# synthetic speakers from espeak-ng, nine recordings of five real speakers from the Asterisk
# prompt packages (8 kHz telephone prompts, the only recorded speech Debian ships), and a music bed.
# 48 kHz 16-bit mono WAV, speech with its natural gaps, peaks at -3 dBFS and no noise: the
# evaluation itself sets the levels and adds the noise, pauses, clicks and beds. Needs espeak-ng,
# sox and asterisk-core-sounds-{en,es,fr,it,ru}-wav (scripts/install-deps.sh installs them).
set -euo pipefail
. "${0%/*}/script-help.sh"
out=${1:?usage: make-evaluation-set.sh FOLDER}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=32

texts=(
  "Good evening everyone. I have been looking at the map for a while now, and I think we should go \
around the hills this time. The bridge is always watched, and the last two times we lost half the \
team there. If we take the long way, we arrive a minute later, but together. Does anyone disagree? \
No? Then let us do that. I will lead, and you follow me closely."
  "So yesterday I finally finished the new kitchen shelves. It took the whole afternoon, because the \
wall was not straight at all, and every screw went in at a different angle. My neighbour came over to \
help, and we had coffee afterwards. Next week I want to paint the door, but I have not chosen the \
colour yet. Maybe a light green, or a warm grey."
  "Can everybody hear me now? I changed the microphone settings, because some of you said I was too \
quiet. Tell me if it is better. The meeting starts in five minutes. First we talk about the release, \
then about the bugs that came in over the weekend, and last about the holiday plans. Please keep it \
short today, I have another call at four."
  "Right, listen. The boss fight has three phases. In the first one, stay spread out and keep moving. \
In the second one, the healers stand behind the pillar, and everybody else attacks the adds first. In \
the third phase, use every cooldown you have, because the enrage timer is short. If we wipe, we meet \
at the entrance and try again."
)

synthetic() {  # name, voice, words per minute, pitch, text index
  espeak-ng -v "$2" -s "$3" -p "$4" -g 4 -w "$work/raw.wav" "${texts[$5]} ${texts[$(( ($5 + 1) % 4 ))]}"
  sox "$work/raw.wav" -r 48000 -b 16 -c 1 "$out/$1.wav" gain -6 highpass 80 lowpass 7000 trim 0 "$seconds" gain -n -3
}

synthetic synthetic-m3 en-us+m3 150 40 0
synthetic synthetic-f3 en-gb+f3 170 60 1
synthetic synthetic-m1 en-us+m1 160 50 2
synthetic synthetic-f2 en-us+f2 165 55 3
synthetic synthetic-de de+m4 155 45 0
synthetic synthetic-fr fr+f4 160 60 1
synthetic synthetic-shouter en-us+m7 190 90 2
synthetic whisperer en-us+whisper 150 50 3

prompts=/usr/share/asterisk/sounds
recorded() {  # name, speaker folder, how many of the longest prompts to skip
  local list=()
  while IFS= read -r file; do
    list+=("$file" "$work/gap.wav")
  done < <(find "$prompts/$2" -maxdepth 1 -name '*.wav' -printf '%s %p\n' | sort -k1,1nr -k2 | \
             sed -n "$(( $3 + 1 )),$(( $3 + 14 ))p" | cut -d' ' -f2)
  sox "${list[@]}" -r 48000 -b 16 -c 1 "$out/$1.wav" highpass 80 trim 0 "$seconds" gain -n -3
}
sox -n -r 8000 -b 16 -c 1 "$work/gap.wav" trim 0 0.6
recorded recorded-en-1 en_US_f_Allison 0
recorded recorded-en-2 en_US_f_Allison 14
recorded recorded-es es_MX_f_Allison 0
recorded recorded-fr-1 fr_CA_f_June 0
recorded recorded-fr-2 fr_CA_f_June 14
recorded recorded-it-1 it_IT_m_Carlo 0
recorded recorded-it-2 it_IT_m_Carlo 14
recorded recorded-ru-1 ru_RU_f_IvrvoiceRU 0
recorded recorded-ru-2 ru_RU_f_IvrvoiceRU 14

# A music bed: plucked chords over a bass, four chords a bar, with a slow tremolo.
chords=()
for chord in "C3 E3 G3" "A2 C3 E3" "F2 A2 C3" "G2 B2 D3"; do
  set -- $chord
  sox -n -r 48000 -b 16 -c 1 "$work/chord-${#chords[@]}.wav" synth 1 pluck "$1" pluck "$2" pluck "$3" \
    synth 1 sine mix "$1" gain -n -6
  chords+=("$work/chord-${#chords[@]}.wav")
done
bar=("${chords[@]}")
sox "${bar[@]}" "${bar[@]}" "${bar[@]}" "${bar[@]}" "${bar[@]}" "${bar[@]}" "${bar[@]}" "${bar[@]}" \
  "${bar[@]}" "${bar[@]}" "$out/music.wav" tremolo 0.3 40 gain -n -3
ls "$out" | wc -l

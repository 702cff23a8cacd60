// The evaluation's signals, composed from the voices of scripts/make-evaluation-set.sh: each
// speaker at its own level with room noise; speech broken by pauses of 1 to 12 s with hiss and
// keyboard clicks; speech over a music or noise bed 10 LU under it; a whisperer who starts from
// silence; a calm speaker who bursts into a shout; a steady tone. All deterministic.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bench/evaluation/levellers.h"

namespace evaluation {

using Samples = std::vector<double>;  // full scale 1.0

struct Voice {
    std::string name;
    Samples samples;  // speech with its natural gaps, peaks at -3 dBFS, no noise
};

// Every *.wav of the folder but the music bed, in name order; false with `error` on failure.
bool readVoices(const std::string& folder, std::vector<Voice>& voices, Samples& music, std::string& error);

Signal toSignal(const Samples& samples);

struct Speaker {
    std::string name;
    double peakDb = 0.0;
    Signal signal;
};

// The 17 voices at peaks from -45 to +6 dBFS (beyond full scale clipped), each over noise 50 dB
// under its peak (at least -80 dBFS).
std::vector<Speaker> speakersAtTheirLevels(const std::vector<Voice>& voices);
// The same voices at one loudness, -30 LUFS, over noise at -80 dBFS.
std::vector<Speaker> speakersAtOneLoudness(const std::vector<Voice>& voices);

struct Span {
    std::size_t from = 0;
    std::size_t to = 0;
};

struct PauseScene {
    Signal signal;
    std::vector<Span> pauses;          // from the end of a stretch of speech to its next onset
    std::vector<std::size_t> clicks;   // where each click starts
    std::vector<double> clickInPause;  // seconds from its pause's start
};
// Stretches of `voice` at `peakDb` between pauses of 1, 3, 6, 12, 1, 6 and 12 s, hiss at -55 dBFS
// RMS throughout, keyboard clicks of -29 dBFS peak in the pauses.
PauseScene pausesScene(const Voice& voice, double peakDb);
// The scene's signal with a knock on the desk (a click at -6 dBFS peak) 1 s into each pause of 3 s
// or more, whose ends are put in `resumes`.
Signal knockedPauses(const PauseScene& scene, std::vector<std::size_t>& resumes);

struct BedScene {
    Signal signal;
    std::vector<Span> under;    // speech with the bed under it
    std::vector<Span> between;  // the bed alone, between sentences
};
// `voice` at -16 dBFS peak over `bed` at 10 LU under the speech's loudness.
BedScene bedScene(const Voice& voice, const Samples& bed);
Samples pinkNoise(std::size_t length, unsigned seed);

// 1 s of noise at -80 dBFS, then the whisperer at -42 dBFS peak; speech starts at the returned offset.
Signal whisperStart(const Voice& whisperer, std::size_t& start);
// A calm speaker (-30 dBFS peak) for 8 s, a shouter (+6, clipped) for 3 s, the calm one again.
Signal shoutScene(const Voice& calm, const Voice& shouter, std::size_t& shoutFrom, std::size_t& shoutTo);
// A voice at `peakDb` from its first onset, after 1 s of noise at -80 dBFS; `start` is that onset.
Signal speechFromSilence(const Voice& voice, double peakDb, std::size_t& start);
// A voice that becomes `changeDb` louder (or quieter) 10 s in and stays so, its peaks between -30
// and -10 dBFS, and in `reference` the same voice at its new level throughout.
Signal changedVoice(const Voice& voice, double changeDb, Signal& reference);
// 0.5 s of noise at -75 dBFS, then 4 s of a 1 kHz tone at -6 dBFS peak.
Signal toneScene(std::size_t& toneFrom);

}  // namespace evaluation

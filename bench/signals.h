// Deterministic 48 kHz test signals shaped like decoded voice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

constexpr int kSampleRate = 48000;

// Voiced harmonics under a syllable envelope, breath noise, and short pauses of room noise;
// `channels` interleaved, the right channel a quieter, delayed copy of the left.
std::vector<std::int16_t> speech(double seconds, int channels, double peak = 0.5);

// Speech driven into the rails: every syllable peak sits at ±32767/−32768.
std::vector<std::int16_t> fullScaleSpeech(double seconds);

}  // namespace bench

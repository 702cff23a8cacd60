// What the evaluation measures on a signal: levels of stretches of it, loudness (EBU R128 by
// libebur128), the gain a leveller applied (output over input, window by window), THD+N of a tone,
// and the delay between input and output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/evaluation/levellers.h"

namespace evaluation {

constexpr int kRate = 48000;
constexpr double kFullScale = 32768.0;

inline std::size_t at(double seconds)
{
    return static_cast<std::size_t>(seconds * kRate);
}

// dB of full scale: RMS and sample peak of [from, to).
double rmsDb(const Signal& signal, std::size_t from, std::size_t to);
double peakDb(const Signal& signal, std::size_t from, std::size_t to);
// Integrated loudness of [from, to), LUFS.
double loudness(const Signal& signal, std::size_t from, std::size_t to);
// Output over input energy of [from, to), dB.
double gainDb(const Signal& input, const Signal& output, std::size_t from, std::size_t to);
// THD+N of a tone of `hertz` over [from, to): everything but the fitted tone, relative to it, dB.
double thdPlusNoise(const Signal& signal, double hertz, std::size_t from, std::size_t to);
// The same of a leveller's values before their rounding to 16 bits: its own distortion and noise.
double thdPlusNoise(const Values& values, double hertz, std::size_t from, std::size_t to);
// The same of the fitted tone itself rounded to 16 bits: the floor any 16-bit output of that level has.
double thdPlusNoiseFloor(const Signal& signal, double hertz, std::size_t from, std::size_t to);
// The delay, in samples up to `most`, at which the output best matches the input.
std::size_t delay(const Signal& input, const Signal& output, std::size_t from, std::size_t length, std::size_t most);
std::size_t samplesAtFullScale(const Signal& signal);

}  // namespace evaluation

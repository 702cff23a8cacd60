// The soft limiter of the "quiet pauses" leveller: the exact leveller's curve (everything beyond
// ±knee bent toward full scale), its result rounded to the nearest integer rather than truncated,
// which halves the error a quiet tone carries, and kept one step inside full scale.
#pragma once

#include <cstdint>

#include "leveller/agc.h"

namespace quiet {

constexpr float kRoundingHalf = 0.5f;
constexpr int kHighestOutput = 32766;
constexpr int kLowestOutput = -32767;

// The curve's value `z` as an output sample. Within ±32768 adding ±0.5 is exact (the spacing of
// floats there is at most 2^-8), so the sum truncated is the value rounded half away from zero.
inline std::int16_t roundToOutput(float z)
{
    const int rounded = static_cast<int>(z >= 0.0f ? z + kRoundingHalf : z - kRoundingHalf);
    if (rounded > kHighestOutput) {
        return static_cast<std::int16_t>(kHighestOutput);
    }
    if (rounded < kLowestOutput) {
        return static_cast<std::int16_t>(kLowestOutput);
    }
    return static_cast<std::int16_t>(rounded);
}

inline std::int16_t softLimit(float y)
{
    return roundToOutput(agc::limiterCurve(y));
}

}  // namespace quiet

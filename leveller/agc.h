// The per-speaker automatic gain control: envelope follower, smoothed gain, soft limiter.
// Every step is one IEEE single-precision operation in the order written; the build
// keeps it so (-ffp-contract=off, no fast-math), and the hook pins the FP environment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/agc_state.h"

namespace agc {

constexpr float kDbBase = 10.0f;
constexpr float kDbDivisor = 20.0f;
constexpr float kFullScale = 32768.0f;
constexpr float kEnvelopeFloor = 10.0f;     // smallest divisor for the desired gain
constexpr float kBoostGainCap = 15.0f;
constexpr float kNoBoostGainCap = 1.0f;

constexpr float kFastCoeff = 0.97938216f;              // e^(-1/48): envelope rise, gain fall
constexpr float kFastComplement = 0.020617843f;        // 1 - kFastCoeff, exactly
constexpr float kEnvelopeFallCoeff = 0.9997917f;       // e^(-1/4800)
constexpr float kEnvelopeFallComplement = 0.00020831823f;  // 1 - kEnvelopeFallCoeff, exactly
constexpr float kGainRiseCoeff = 0.99998957f;          // e^(-1/96000)
constexpr float kGainRiseComplement = 1.0430813e-05f;  // 1 - kGainRiseCoeff, exactly

constexpr float kLimiterKnee = 30000.0f;
constexpr float kLimiterShape = 2767.0f;  // 32767 - kLimiterKnee
constexpr float kOutputMax = 32767.0f;
constexpr float kOutputMin = -32768.0f;

static_assert(kFastCoeff + kFastComplement == 1.0f);
static_assert(kEnvelopeFallCoeff + kEnvelopeFallComplement == 1.0f);
static_assert(kGainRiseCoeff + kGainRiseComplement == 1.0f);

// The limiter's curve: everything beyond ±knee bent toward full scale without reaching it, y itself
// within. An output sample is this value truncated (quiet pauses rounds it).
inline float limiterCurve(float y)
{
    if (y > kLimiterKnee) {
        const float t = y - kLimiterKnee;
        return t / (t / kLimiterShape + 1.0f) + kLimiterKnee;
    }
    if (y < -kLimiterKnee) {
        const float numerator = y + kLimiterKnee;
        const float excess = -y - kLimiterKnee;
        return numerator / (excess / kLimiterShape + 1.0f) - kLimiterKnee;
    }
    return y;
}

// powf(10, targetDB / 20) * 32768, in that order.
float targetAmplitude(float targetDB);

// Levels `count` interleaved samples in place, carrying `state` across calls.
// Allocates, locks and calls nothing.
void levelSamples(AGCState& state, std::int16_t* samples, std::size_t count, float amplitude, bool boost);

// The same levelling of `samples`, which it leaves as they are, writing to `values` what each output
// sample would be truncated from: the leveller's own sound before its 16 bits, for the evaluation.
void levelSamplesUnrounded(AGCState& state, const std::int16_t* samples, float* values, std::size_t count,
                           float amplitude, bool boost);

}  // namespace agc

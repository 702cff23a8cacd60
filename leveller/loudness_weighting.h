// The high shelf of the loudness weighting (K-weighting's first stage), so that a speaker's level
// is measured as listeners hear loudness: +4 dB above about 2 kHz, flat below. It is fed every second
// sample, designed for 24 kHz from the standard's analogue shelf (within 0.02 dB of the 48 kHz one
// up to 10 kHz; what folds down from above 12 kHz lands where the shelf is as high): half the work,
// and half the chain of latency the sample loop waits on. Its second stage, a high-pass at 38 Hz,
// changes speech by less than 0.1 dB and is left out.
#pragma once

#include <cstdint>

#include "settings/quiet_pauses_state.h"

namespace quiet {

// Direct form I, the feedback of the last output added last: that output's chain to the next is one
// multiplication and one subtraction, which the sample loop can afford beside the gain's.
class LoudnessWeighting {
public:
    // The shelf at 1681.97 Hz, +4.0 dB, Q 0.7072, by the bilinear transform with K = tan(pi * fc / 24000).
    static constexpr float kB0 = 1.48790026f;
    static constexpr float kB1 = -2.24620557f;
    static constexpr float kB2 = 0.904909134f;
    static constexpr float kA1 = -1.39023459f;
    static constexpr float kA2 = 0.536838472f;
    // Below this an output tail of silence is let go at once, instead of decaying through the
    // subnormal range, where every operation costs a hundred times more.
    static constexpr float kSettledBelow = 1e-12f;

    explicit LoudnessWeighting(const LoudnessWeightingState& state)
        : x1_(state.x1), x2_(state.x2), y1_(state.y1), y2_(state.y2)
    {
    }

    float filter(float x)
    {
        const float y = kB0 * x + kB1 * x1_ + kB2 * x2_ - kA2 * y2_ - kA1 * y1_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

    // Once per frame: after two silent inputs, a vanishing output is zero.
    void settle()
    {
        if (x1_ == 0.0f && x2_ == 0.0f && y1_ < kSettledBelow && y1_ > -kSettledBelow && y2_ < kSettledBelow &&
            y2_ > -kSettledBelow) {
            y1_ = 0.0f;
            y2_ = 0.0f;
        }
    }

    // The inputs are samples, so they go back into 16 bits exactly.
    LoudnessWeightingState state() const
    {
        return {y1_, y2_, static_cast<std::int16_t>(x1_), static_cast<std::int16_t>(x2_)};
    }

private:
    float x1_;
    float x2_;
    float y1_;
    float y2_;
};

}  // namespace quiet

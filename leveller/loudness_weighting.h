// The loudness weighting, so that a speaker's level is measured as listeners hear loudness: the
// high shelf of K-weighting (+4 dB above about 2 kHz, flat below), after a high-pass at 10 Hz that
// lets a constant offset go (a cheap sound card's DC, which would otherwise pass for a floor of
// noise that quiet speech never stands above). Both are fed every second sample, designed for
// 24 kHz: half the work, and half the chain of latency the sample loop waits on. The shelf comes
// from the standard's analogue one (within 0.02 dB of the 48 kHz one up to 10 kHz; what folds down
// from above 12 kHz lands where the shelf is as high). The standard's own high-pass (38 Hz, second
// order) would take 1.2 dB off a low voice's 100 Hz and needs two more values of state; this one
// takes 0.04 dB there and needs one. Only the analysis is weighted: samples are only ever scaled.
#pragma once

#include "settings/quiet_pauses_state.h"

namespace quiet {

// Both stages in transposed direct form II: the state is three floats, whatever the inputs are.
class LoudnessWeighting {
public:
    // The high-pass by the bilinear transform with K = tan(pi * 10 / 24000):
    // kBlockerGain * (1 - z^-1) / (1 - kBlockerPole * z^-1), unity gain above it.
    static constexpr float kBlockerPole = 0.997385442f;  // (1 - K) / (1 + K)
    static constexpr float kBlockerGain = 0.998692691f;  // 1 / (1 + K)
    // The shelf at 1681.97 Hz, +4.0 dB, Q 0.7072, by the bilinear transform with K = tan(pi * fc / 24000).
    static constexpr float kB0 = 1.48790026f;
    static constexpr float kB1 = -2.24620557f;
    static constexpr float kB2 = 0.904909134f;
    static constexpr float kA1 = -1.39023459f;
    static constexpr float kA2 = 0.536838472f;
    // Below this a state of silence is let go at once, instead of decaying through the subnormal
    // range, where every operation costs a hundred times more.
    static constexpr float kSettledBelow = 1e-12f;

    explicit LoudnessWeighting(const LoudnessWeightingState& state)
        : blocker_(state.blocker), shelf1_(state.shelf1), shelf2_(state.shelf2)
    {
    }

    float filter(float x)
    {
        // A constant input leaves blocker_ at -kBlockerGain * x as near as a float of that size can
        // come: what passes of an offset is at most 2^-24 of it over 1 - kBlockerPole, 80 dB under it.
        const float scaled = kBlockerGain * x;
        const float passed = scaled + blocker_;
        blocker_ = kBlockerPole * passed - scaled;
        // The feedback of the output subtracted last: its chain to the next output is one
        // multiplication, one subtraction and one addition.
        const float y = kB0 * passed + shelf1_;
        shelf1_ = (kB1 * passed + shelf2_) - kA1 * y;
        shelf2_ = kB2 * passed - kA2 * y;
        return y;
    }

    // Once per frame: a vanishing state is zero. The shelf's goes on its own, after an offset.
    void settle()
    {
        if (vanishing(shelf1_) && vanishing(shelf2_)) {
            shelf1_ = 0.0f;
            shelf2_ = 0.0f;
        }
        if (vanishing(blocker_)) {
            blocker_ = 0.0f;
        }
    }

    LoudnessWeightingState state() const { return {blocker_, shelf1_, shelf2_}; }

private:
    static bool vanishing(float v) { return v < kSettledBelow && v > -kSettledBelow; }

    float blocker_;
    float shelf1_;
    float shelf2_;
};

}  // namespace quiet

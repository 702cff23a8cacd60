// The gain, in dB, once per frame: toward the one that brings the speaker's loudness to the target,
// never so high that the envelope of the speaker's peaks would pass the ceiling (so steady sound
// stays below the limiter's knee), and in a pause never upward: held, then let down toward no gain
// at all, so that the pause sounds as the sender's own. Once the hold is over, a sound that stands
// out of the noise (a click, a cough, the first syllable) is passed at no more than the sender's
// level until it lasts long enough to be speech; then the gain is back within a frame. During the
// hold it is not: a syllable after a gap between sentences would be cut.
#pragma once

#include <cstdint>

#include "settings/quiet_pauses_state.h"

namespace quiet {

// What the other estimators made of one frame.
struct FrameFacts {
    float peakDb = 0.0f;  // largest |sample| of the frame, dB of full scale
    float floorDb = 0.0f;  // the noise beneath the speaker, dB of full-scale power
    bool speaking = false;
    bool sustained = false;  // active for kSustainedFrames in a row: not a click
    bool levelKnown = false;
    float levelDb = 0.0f;  // the speaker's loudness, dB of full-scale power
};

// The user's target, as the gain controller uses it.
struct GainTarget {
    float loudnessDb = 0.0f;  // of the levelled speech, dB of full-scale power
    float maxGainDb = 0.0f;   // 0 without the boost: the gain only lowers
};

class GainController {
public:
    static constexpr float kPeakCeilingDb = -1.0f;          // 29205 of 32768, below the knee at 30000
    static constexpr float kPeakReleaseDb = 0.03f;          // per speech frame: 6 dB/s
    static constexpr float kRiseDb = 1.0f;                  // per speech frame: 200 dB/s
    static constexpr float kFallDb = 0.3f;                  // per frame: 60 dB/s
    static constexpr std::uint16_t kPauseHoldFrames = 200;  // 1 s, longer than a pause between sentences
    static constexpr float kPauseFallDb = 0.1f;             // per frame after the hold: 20 dB/s
    static constexpr float kPauseGainDb = 0.0f;             // a long pause is let down to the sender's level
    // A sample this far above the noise floor in a pause is not raised.
    static constexpr float kGuardAboveFloorDb = 14.0f;
    static constexpr float kLowestGainDb = -60.0f;
    static constexpr float kLowestPeakDb = -100.0f;

    static GainControlState start(float gainDb) { return {gainDb, kLowestPeakDb, 0, false}; }

    explicit GainController(const GainControlState& state) : state_(state) {}

    // The frame's gain in dB; the samples of the next frame ramp to it.
    float update(const FrameFacts& frame, const GainTarget& target)
    {
        const bool wasGuarding = guarding(frame.speaking, frame.sustained);
        const float held = updateHeld(frame, target);
        if (frame.speaking || frame.sustained) {
            state_.dipped = false;
        } else if (wasGuarding && frame.peakDb > frame.floorDb + kGuardAboveFloorDb) {
            state_.dipped = true;
        }
        return state_.dipped && held > kPauseGainDb ? kPauseGainDb : held;
    }

    // Whether samples above the guard are not raised: after the hold, until a sound is sustained.
    bool guarding(bool speaking, bool sustained) const
    {
        return !speaking && !sustained && state_.pauseFrames == kPauseHoldFrames;
    }
    float heldGainDb() const { return state_.gainDb; }

    GainControlState state() const { return state_; }

private:
    float updateHeld(const FrameFacts& frame, const GainTarget& target)
    {
        // The peak envelope rises at once; it falls only while the speaker speaks, so that after a
        // pause the first syllable is met with what the last one left.
        if (frame.peakDb > state_.peakDb) {
            state_.peakDb = frame.peakDb;
        } else if (frame.speaking) {
            const float released = state_.peakDb - kPeakReleaseDb;
            state_.peakDb = released > frame.peakDb ? released : frame.peakDb;
        }
        const float peakLimit = kPeakCeilingDb - state_.peakDb;

        float desired = frame.levelKnown ? target.loudnessDb - frame.levelDb : state_.gainDb;
        if (desired > target.maxGainDb) {
            desired = target.maxGainDb;
        }
        if (desired > peakLimit) {
            desired = peakLimit;
        }

        float gain = state_.gainDb;
        if (frame.speaking) {
            state_.pauseFrames = 0;
            if (desired > gain) {
                const float raised = gain + kRiseDb;
                gain = raised < desired ? raised : desired;
            }
        } else if (state_.pauseFrames < kPauseHoldFrames) {
            state_.pauseFrames = static_cast<std::uint16_t>(state_.pauseFrames + 1);
        } else if (gain > kPauseGainDb) {
            const float lowered = gain - kPauseFallDb;
            gain = lowered > kPauseGainDb ? lowered : kPauseGainDb;
        }
        if (desired < gain) {
            const float lowered = gain - kFallDb;
            gain = lowered > desired ? lowered : desired;
        }
        // A peak beyond the ceiling is met at once, in speech or pause.
        if (gain > peakLimit) {
            gain = peakLimit;
        }
        if (gain < kLowestGainDb) {
            gain = kLowestGainDb;
        }
        state_.gainDb = gain;
        return gain;
    }

    GainControlState state_;
};

}  // namespace quiet

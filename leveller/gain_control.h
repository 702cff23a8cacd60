// The gain, in dB, once per frame: toward the one that brings the speaker's loudness to the target,
// never so high that the envelope of the speaker's peaks would pass the ceiling (so steady sound
// stays below the limiter's knee), and in a pause never upward. The gain speech left is held
// through the pause, for the next sentence to be met with; what the pause itself gets sinks from it
// soon after the pause begins, down to no gain at all, so that the pause and a click in it sound as
// the sender's own. A sound that stands out of a sinking pause is passed at no more than
// kGuardMostDb until it lasts long enough to be speech; then the held gain is back within a frame.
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
    bool shouting = false;  // levelDb is the recent speech's, well over the averaged level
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
    static constexpr float kPeakAboveLevelDb = 20.0f;       // speech's frame peaks stay within this of its loudness
    static constexpr float kPeakFastReleaseDb = 0.3f;       // per speech frame beyond it (not in a shout): 60 dB/s
    static constexpr float kPeakOverUnknownLevelDb = 15.0f;  // what a new speaker's peaks say of their loudness
    static constexpr float kRiseDb = 1.0f;                  // per speech frame: 200 dB/s
    static constexpr float kFallDb = 0.3f;                  // per frame: 60 dB/s
    // Frames of a pause (counted once the speech has ended, after the detector's hangover) before
    // what it gets sinks, then by kPauseFallDb a frame: half a second after speech, a pause that
    // needed 25 dB is within 6 dB of the sender's level.
    static constexpr std::uint16_t kPauseHoldFrames = 10;  // 50 ms
    static constexpr float kPauseFallDb = 0.4f;            // per frame after the hold: 80 dB/s
    static constexpr float kPauseGainDb = 0.0f;            // a pause is let down to the sender's level
    // Speech restarts the count here, a fresh start at 0: a leveller taking over mid-sentence has
    // not yet found the noise beneath the speech, nor the speech, and holds for half a second more.
    static constexpr std::uint16_t kStartHoldFrames = 100;
    static constexpr std::uint16_t kPauseSinksAfter = kStartHoldFrames + kPauseHoldFrames;
    // Counting further changes nothing: by then the fall (40 dB) covers any gain the boost allows.
    static constexpr std::uint16_t kPauseMostFrames = kPauseSinksAfter + 100;
    // The most a sound standing out of a sinking pause is raised before it is known to last.
    static constexpr float kGuardMostDb = 5.0f;
    // A sample this far above the noise floor in a sinking pause stands out of it: the guard bites.
    static constexpr float kGuardAboveFloorDb = 14.0f;
    static constexpr float kLowestGainDb = -60.0f;
    static constexpr float kLowestPeakDb = -100.0f;

    static GainControlState start(float gainDb) { return {gainDb, kLowestPeakDb, 0, false}; }

    explicit GainController(const GainControlState& state) : state_(state) {}

    // The frame's gain in dB; the samples of the next frame ramp to it.
    float update(const FrameFacts& frame, const GainTarget& target)
    {
        const bool wasGuarding = guarding(frame.speaking, frame.sustained);
        const float held = updateHeld(frame, target, wasGuarding);
        if (frame.speaking || frame.sustained) {
            state_.dipped = false;
            return held;
        }
        if (wasGuarding && frame.peakDb > frame.floorDb + kGuardAboveFloorDb) {
            state_.dipped = true;
        }
        const float sunk = pauseGain(held);
        return state_.dipped && sunk > kGuardMostDb ? kGuardMostDb : sunk;
    }

    // Whether samples above the guard are held to kGuardMostDb: once the pause sinks, until a sound
    // is sustained.
    bool guarding(bool speaking, bool sustained) const
    {
        return !speaking && !sustained && state_.pauseFrames > kPauseSinksAfter;
    }
    float heldGainDb() const { return state_.gainDb; }

    GainControlState state() const { return state_; }

private:
    float updateHeld(const FrameFacts& frame, const GainTarget& target, bool guarded)
    {
        // The peak envelope rises at once; it falls only while the speaker speaks, so that after a
        // pause the first syllable is met with what the last one left. A sound in a sinking pause
        // that does not last (a knock on the desk) got the guard's gain, not the held one, and
        // leaves it as it was for the next sentence.
        if (frame.peakDb > state_.peakDb && !guarded) {
            state_.peakDb = frame.peakDb;
        } else if (frame.speaking) {
            // Far above the peaks the speaker's loudness leads to expect (after a shout), it lets
            // go quickly: the calm speech after it is not held under the shout's peaks.
            const bool far = frame.levelKnown && !frame.shouting && state_.peakDb > frame.levelDb + kPeakAboveLevelDb;
            const float released = state_.peakDb - (far ? kPeakFastReleaseDb : kPeakReleaseDb);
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
            state_.pauseFrames = kStartHoldFrames;
            if (desired > gain) {
                const float raised = gain + kRiseDb;
                gain = raised < desired ? raised : desired;
            }
        } else if (state_.pauseFrames < kPauseMostFrames) {
            state_.pauseFrames = static_cast<std::uint16_t>(state_.pauseFrames + 1);
        }
        if (desired < gain) {
            const float lowered = gain - kFallDb;
            gain = lowered > desired ? lowered : desired;
        }
        // A peak beyond the ceiling is met at once, in speech or pause.
        if (gain > peakLimit) {
            gain = peakLimit;
        }
        // Before the speaker's level is known (a new speaker's first 200 ms of speech), their peaks
        // are met at once as well, as speech whose peaks are kPeakOverUnknownLevelDb over its
        // loudness: a loud new speaker is not heard over everyone for the first half second.
        const float provisional = target.loudnessDb + kPeakOverUnknownLevelDb - state_.peakDb;
        if (!frame.levelKnown && gain > provisional) {
            gain = provisional;
        }
        if (gain < kLowestGainDb) {
            gain = kLowestGainDb;
        }
        state_.gainDb = gain;
        return gain;
    }

    // What a pause frame gets of the held gain: all of it through the hold, then less by
    // kPauseFallDb a frame, never below the sender's level (nor above the held gain, if that is lower).
    float pauseGain(float held) const
    {
        if (state_.pauseFrames <= kPauseSinksAfter || held <= kPauseGainDb) {
            return held;
        }
        const float fallen = static_cast<float>(state_.pauseFrames - kPauseSinksAfter) * kPauseFallDb;
        const float sunk = held - fallen;
        return sunk > kPauseGainDb ? sunk : kPauseGainDb;
    }

    GainControlState state_;
};

}  // namespace quiet

// Speech or pause, per frame: a frame is active when it stands well above the noise floor; speech
// begins after a run of active frames long enough that a keyboard click is not one, and ends after
// a run of inactive frames longer than the gaps between words.
#pragma once

#include <cstdint>

#include "settings/quiet_pauses_state.h"

namespace quiet {

class SpeechPresenceDetector {
public:
    static constexpr float kMarginDb = 4.0f;          // above the floor
    static constexpr float kQuietestDb = -75.0f;      // dither and codec noise are never speech
    static constexpr std::uint8_t kOnsetFrames = 6;   // 30 ms
    static constexpr std::uint8_t kSustainedFrames = 4;  // 20 ms: longer than a click's ring
    static constexpr std::uint8_t kHangoverFrames = 50;  // 250 ms

    explicit SpeechPresenceDetector(const SpeechPresenceState& state) : state_(state) {}

    // The frame's level against the floor beneath it (before the frame moved it).
    void update(float frameDb, float floorDb)
    {
        const bool active = frameDb > floorDb + kMarginDb && frameDb > kQuietestDb;
        if (active) {
            state_.quietFrames = 0;
            if (state_.activeFrames < kOnsetFrames) {
                state_.activeFrames = static_cast<std::uint8_t>(state_.activeFrames + 1);
            }
            if (state_.activeFrames == kOnsetFrames) {
                state_.speaking = true;
            }
        } else {
            state_.activeFrames = 0;
            if (state_.quietFrames < kHangoverFrames) {
                state_.quietFrames = static_cast<std::uint8_t>(state_.quietFrames + 1);
            }
            if (state_.quietFrames == kHangoverFrames) {
                state_.speaking = false;
            }
        }
    }

    bool speaking() const { return state_.speaking; }
    bool sustained() const { return state_.activeFrames >= kSustainedFrames; }
    SpeechPresenceState state() const { return state_; }

private:
    SpeechPresenceState state_;
};

}  // namespace quiet

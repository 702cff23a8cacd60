// The "quiet pauses" leveller: brings a speaker's loudness to the target and keeps pauses as quiet
// as the sender's own. Per sample it weights the signal for loudness, gathers the frame's power and
// peak, and applies a gain that ramps linearly across the frame; at the end of each frame of
// kFrameSamples the estimators (leveller/speech_presence.h, noise_floor.h, speech_level.h,
// gain_control.h) set the gain the next frame ramps to. No look-ahead: no sample is delayed.
// Every step is one IEEE single-precision operation in the order written, with no libm call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "leveller/gain_control.h"
#include "settings/quiet_pauses_state.h"

namespace quiet {

// 5 ms at 48 kHz: 240 sample frames (one sample of each channel), whatever the channel count, so
// that every time constant counted in frames is one in time.
constexpr std::size_t kFrameSamples = 240;
// A frame's summed squares (of its 120 weighted positions) to its mean square relative to full scale squared.
constexpr float kFramePowerScale = 1.0f / (120.0f * 32768.0f * 32768.0f);
constexpr float kFullScaleShare = 1.0f / 32768.0f;  // exact
constexpr float kFrameShare = 1.0f / 240.0f;        // one position's share of a frame's gain ramp
constexpr float kSilentPower = 1e-12f;              // -120 dB: the level of a frame of zeros
// The target level of the dialogs (dB) is the exact leveller's peak level; speech whose peaks meet
// it has about this loudness, dB of full-scale power, below it.
constexpr float kLoudnessBelowTargetDb = -11.5f;
constexpr float kMaxBoostDb = 36.0f;

// The gain controller's target for the dialogs' target level and boost.
GainTarget gainTargetFor(float targetDB, bool boost);

// A speaker's state to start from, applying `gain` (the exact leveller's, when it hands over, so
// that the switch is not heard; 1.0 for a new speaker).
QuietPausesState startQuietPauses(float gain);

// The gain the next sample would get, for a leveller that takes over.
float currentGain(const QuietPausesState& state);

// Levels `count` interleaved samples of `channels` in place (whole sample frames of them, one gain
// for all the channels of each), carrying `state` across calls; a channel count below one is no
// buffer. Allocates, locks and calls nothing.
void levelQuietly(QuietPausesState& state, std::int16_t* samples, std::size_t count, const GainTarget& target,
                  int channels = 1);

// The same levelling of `samples`, which it leaves as they are, writing to `values` what each output
// sample would be rounded from (softLimit's curve before roundToOutput): the leveller's own sound
// before its 16 bits, for the evaluation.
void levelQuietlyUnrounded(QuietPausesState& state, const std::int16_t* samples, float* values, std::size_t count,
                           const GainTarget& target, int channels = 1);

}  // namespace quiet

// What the "quiet pauses" leveller carries from buffer to buffer for one speaker: plain records,
// one per estimator, kept in the speaker's slot entry. Each estimator (leveller/) loads its record
// before a buffer and stores it after. Every default is zero, so that the slots' tables stay in
// zero-initialised memory; all zero is not a valid start (startQuietPauses makes one).
#pragma once

#include <cstdint>

// The loudness weighting's two stages, each in transposed direct form: what the high-pass and the
// shelf carry to the next input.
struct LoudnessWeightingState {
    float blocker = 0.0f;
    float shelf1 = 0.0f;
    float shelf2 = 0.0f;
};

struct NoiseFloorState {
    float floorDb = 0.0f;  // dB of full-scale power
};

struct SpeechPresenceState {
    std::uint8_t activeFrames = 0;  // consecutive frames above the floor, counted up to the onset
    std::uint8_t quietFrames = 0;   // consecutive frames not above it, counted up to the hangover
    bool speaking = false;
};

struct SpeechLevelState {
    float levelPower = 0.0f;  // the speaker's loudness as mean-square power; valid once blocks > 0
    float recentDb = 0.0f;    // the last 50 ms of speech, as quickly as a shout must be met
    float blockPower = 0.0f;  // summed mean-square power of the block's speech frames so far
    std::uint8_t blockFrames = 0;
    std::uint8_t blocks = 0;  // blocks seen, counted up to the averaging length
    std::uint8_t quietBlocks = 0;  // blocks in a row well under the level, counted up to a lasting change
};

struct GainControlState {
    float gainDb = 0.0f;  // the gain the current frame ramps to
    float peakDb = 0.0f;  // envelope of frame peaks, dB of full scale
    std::uint16_t pauseFrames = 0;
    bool dipped = false;  // a sound stood out of a pause and is not yet known to be speech
};

// Ordered so that no record leaves a gap: the speaker's slot entry holds it in one cache line's worth.
struct QuietPausesState {
    LoudnessWeightingState weighting;
    NoiseFloorState noise;
    SpeechLevelState level;
    GainControlState control;
    SpeechPresenceState presence;
    // The frame being gathered, and the gain ramp applied meanwhile.
    bool guarded = false;     // a sample of this pause's frame stood out: the rest gets the guard's gain
    float framePower = 0.0f;  // sum of squared weighted positions (every second one)
    float rampStart = 0.0f;   // the gain at the frame's start; position k gets rampStart + (k + 1) * gainStep
    float gainStep = 0.0f;
    std::uint16_t framePeak = 0;      // largest |sample| of any channel (32768 fits)
    std::uint16_t framePosition = 0;  // sample frames (one sample of each channel) gathered so far
};
static_assert(sizeof(QuietPausesState) == 64);

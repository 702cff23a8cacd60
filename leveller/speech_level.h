// The speaker's loudness: the power of speech frames gathered into blocks of 200 ms of speech, and
// the blocks' powers averaged as loudness is (EBU R128 averages power, not dB), over all blocks so
// far while they are few (a new speaker is measured at once), then with a fixed weight (about 2 s
// of speech). Once the speaker is known, a block counts for at most 4.5 dB over the average, so that
// a shout (met at once by the recent level) moves it little and calm speech after it is heard at
// its own level again within seconds. Pauses change nothing.
// Speech much louder than that for 50 ms (a shout) counts at once, less a margin that the loud
// syllables of ordinary speech stay within; while it does, the blocks count with an eighth of their
// weight, so that a shout of seconds leaves the level where calm speech will find it again.
// Speech 10 dB or more under the level for two seconds is a voice that has become quieter: its
// blocks then count for half, until the level is within 3 dB of them.
#pragma once

#include <cstdint>

#include "leveller/decibels.h"
#include "settings/quiet_pauses_state.h"

namespace quiet {

class SpeechLevelEstimator {
public:
    static constexpr std::uint8_t kBlockFrames = 40;
    static constexpr float kBlockFrameShare = 0.025f;  // 1 / kBlockFrames
    static constexpr std::uint8_t kAveragedBlocks = 10;
    static constexpr float kMostOverLevel = 2.8f;  // a block counts for at most 4.5 dB over the level
    static constexpr float kRecentWeight = 0.1f;     // per speech frame: a time constant of 9.5 frames, 50 ms
    static constexpr float kShoutMarginDb = 10.0f;
    static constexpr float kShoutBlockWeight = 0.0125f;  // an eighth of 1 / kAveragedBlocks
    // Blocks 10 dB or more under the level, two seconds of speech of them in a row, are a voice
    // that has become quieter and stays so (or calm speech after a shout the level was first
    // measured on): from then on each counts for half, where the average of power lets the level
    // down by 0.46 dB a block, so that a 30 dB drop took 13 s of speech to follow. An aside
    // shorter than that is averaged in as before.
    static constexpr float kQuietUnderLevel = 0.1f;
    static constexpr float kStillUnderLevel = 0.5f;
    static constexpr std::uint8_t kLastingQuietBlocks = 10;
    static constexpr float kLastingQuietWeight = 0.5f;

    explicit SpeechLevelEstimator(const SpeechLevelState& state) : state_(state) {}

    // `meanSquare`: the frame's mean-square power relative to full scale squared; `frameDb` its dB.
    void addSpeechFrame(float meanSquare, float frameDb)
    {
        const bool first = state_.blocks == 0 && state_.blockFrames == 0;
        state_.recentDb = first ? frameDb : state_.recentDb + (frameDb - state_.recentDb) * kRecentWeight;
        state_.blockPower = state_.blockPower + meanSquare;
        state_.blockFrames = static_cast<std::uint8_t>(state_.blockFrames + 1);
        if (state_.blockFrames < kBlockFrames) {
            return;
        }
        const float most = state_.levelPower * kMostOverLevel;
        const float measured = state_.blockPower * kBlockFrameShare;
        const float block = state_.blocks >= kAveragedBlocks && measured > most ? most : measured;
        if (state_.blocks < kAveragedBlocks) {
            state_.blocks = static_cast<std::uint8_t>(state_.blocks + 1);
        }
        // Once lasting, the change is followed until the level is within 3 dB of it.
        const bool farUnder = measured < state_.levelPower * kQuietUnderLevel;
        const bool stillUnder = state_.quietBlocks == kLastingQuietBlocks && measured < state_.levelPower * kStillUnderLevel;
        if (farUnder || stillUnder) {
            if (state_.quietBlocks < kLastingQuietBlocks) {
                state_.quietBlocks = static_cast<std::uint8_t>(state_.quietBlocks + 1);
            }
        } else {
            state_.quietBlocks = 0;
        }
        // A block that the shout path is meeting counts with an eighth of the weight: a shout of a
        // few seconds moves the level little, a lasting change of voice still within seconds.
        float weight = state_.blocks >= kAveragedBlocks && shouting() ? kShoutBlockWeight
                                                                     : 1.0f / static_cast<float>(state_.blocks);
        if (state_.quietBlocks == kLastingQuietBlocks && weight < kLastingQuietWeight) {
            weight = kLastingQuietWeight;
        }
        state_.levelPower = state_.levelPower + (block - state_.levelPower) * weight;
        state_.blockPower = 0.0f;
        state_.blockFrames = 0;
    }

    bool known() const { return state_.blocks > 0; }
    // Whether the recent speech (a shout) and not the averaged level is what the gain answers to.
    bool shouting() const { return known() && state_.recentDb - kShoutMarginDb > powerDb(state_.levelPower); }
    // The loudness the gain answers to.
    float levelDb() const
    {
        const float level = powerDb(state_.levelPower);
        const float shout = state_.recentDb - kShoutMarginDb;
        return shout > level ? shout : level;
    }
    SpeechLevelState state() const { return state_; }

private:
    SpeechLevelState state_;
};

}  // namespace quiet

// The estimators of the "quiet pauses" leveller, each on its own: what speech and a pause are, the
// noise floor, the speaker's loudness, the gain, and the decibels and weighting beneath them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "leveller/decibels.h"
#include "leveller/gain_control.h"
#include "leveller/loudness_weighting.h"
#include "leveller/noise_floor.h"
#include "leveller/speech_level.h"
#include "leveller/speech_presence.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using quiet::FrameFacts;
using quiet::GainController;
using quiet::GainTarget;
using quiet::NoiseFloorEstimator;
using quiet::SpeechLevelEstimator;
using quiet::SpeechPresenceDetector;

TEST(QuietDecibels, LogarithmAndPowerMatchTheLibraryOverTheLevellersRange)
{
    for (const float x : {1e-12f, 3.3e-9f, 1e-6f, 0.001f, 0.0179f, 0.5f, 0.70710677f, 0.7071068f, 1.0f, 1.41421f,
                          1.99999f, 2.0f, 10.0f, 3276.8f, 32768.0f, 1e6f}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(quiet::log2Approx(x), std::log2(static_cast<double>(x)), 2e-6 * (1.0 + std::fabs(std::log2(x))));
    }
    for (const float y : {-39.9f, -10.0f, -1.5f, -0.25f, 0.0f, 1e-3f, 0.5f, 0.999f, 1.0f, 3.7f, 6.0f, 20.0f}) {
        SCOPED_TRACE(y);
        EXPECT_NEAR(quiet::exp2Approx(y) / std::exp2(static_cast<double>(y)), 1.0, 3e-6);
    }
    EXPECT_EQ(quiet::exp2Approx(0.0f), 1.0f);
    EXPECT_NEAR(quiet::powerDb(0.1f), -10.0, 1e-4);
    EXPECT_NEAR(quiet::amplitudeDb(0.5f), -6.0206, 1e-4);
    EXPECT_NEAR(quiet::gainFromDb(-20.0f), 0.1, 1e-6);
}

// The gain of the weighting at a frequency, from a steady sine through it (at 24 kHz: it is fed
// every second sample).
double weightingDb(double hertz)
{
    quiet::LoudnessWeighting weighting{LoudnessWeightingState{}};
    double in = 0.0;
    double out = 0.0;
    for (int i = 0; i < 24000; ++i) {
        const float x = static_cast<float>(std::round(10000.0 * std::sin(2.0 * kPi * hertz * i / 24000.0)));
        const float y = weighting.filter(x);
        if (i >= 12000) {
            in += static_cast<double>(x) * x;
            out += static_cast<double>(y) * y;
        }
    }
    return 10.0 * std::log10(out / in);
}

// The shelf of the loudness weighting as ITU-R BS.1770 defines it (its analogue design gives 0.67 dB
// at 1 kHz, 3.03 at 2 kHz, 3.97 at 5 kHz): flat for low voices, +4 dB for the highs; below voices
// the high-pass (1 dB down at 20 Hz).
TEST(QuietLoudnessWeighting, IsFlatForLowVoicesAndRaisesTheHighs)
{
    const struct {
        double hertz;
        double low;
        double high;
    } cases[] = {{20, -1.2, -0.7},  {100, -0.1, 0.1}, {300, -0.1, 0.2}, {1000, 0.5, 0.8},
                 {2000, 2.8, 3.3}, {5000, 3.8, 4.1}, {10000, 3.9, 4.1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hertz);
        const double db = weightingDb(c.hertz);
        EXPECT_GE(db, c.low);
        EXPECT_LE(db, c.high);
    }
}

// A tail of silence is let go: it would otherwise decay through subnormal numbers for seconds.
TEST(QuietLoudnessWeighting, SilenceSettlesToZero)
{
    quiet::LoudnessWeighting weighting{LoudnessWeightingState{}};
    weighting.filter(30000.0f);
    for (int frame = 0; frame < 200; ++frame) {
        for (int i = 0; i < 240; ++i) {
            weighting.filter(0.0f);
        }
        weighting.settle();
    }
    const LoudnessWeightingState state = weighting.state();
    EXPECT_EQ(state.blocker, 0.0f);
    EXPECT_EQ(state.shelf1, 0.0f);
    EXPECT_EQ(state.shelf2, 0.0f);
    // Not while the input still moves.
    weighting.filter(1.0f);
    weighting.settle();
    EXPECT_NE(weighting.state().shelf1, 0.0f);
    EXPECT_NE(weighting.state().blocker, 0.0f);
}

// A constant offset (a cheap sound card's) is no sound: within half a second the weighting gives
// next to nothing for it alone (what a float of state the offset's size cannot resolve, 2^-24 of it
// over the pole's distance from 1: 80 dB under it at most), and a voice riding on it comes out as
// the voice alone does.
TEST(QuietLoudnessWeighting, LetsAnOffsetGo)
{
    for (const float offset : {328.0f, -328.0f, 3277.0f, -16384.0f}) {
        SCOPED_TRACE(offset);
        quiet::LoudnessWeighting alone{LoudnessWeightingState{}};
        quiet::LoudnessWeighting voice{LoudnessWeightingState{}};
        quiet::LoudnessWeighting shifted{LoudnessWeightingState{}};
        double largest = 0.0;
        double furthest = 0.0;
        for (int i = 0; i < 24000; ++i) {
            const float x = static_cast<float>(std::round(300.0 * std::sin(2.0 * kPi * 150.0 * i / 24000.0)));
            const float offsetOut = alone.filter(offset);
            const float voiceOut = voice.filter(x);
            const float shiftedOut = shifted.filter(x + offset);
            if (i % 120 == 119) {
                alone.settle();
                voice.settle();
                shifted.settle();
            }
            if (i >= 12000) {
                largest = std::max(largest, std::fabs(static_cast<double>(offsetOut)));
                furthest = std::max(furthest, std::fabs(static_cast<double>(shiftedOut) - voiceOut));
            }
        }
        EXPECT_LE(largest, 1e-4 * std::fabs(offset));
        // A ten-thousandth of the voice's amplitude: its level within 0.001 dB.
        EXPECT_LE(furthest, 0.03);
    }
}

// Frames at one level after another; the floor after each stretch.
TEST(QuietNoiseFloor, FallsWithinTensOfMillisecondsAndRisesOverSeconds)
{
    const struct {
        const char* name;
        std::vector<std::pair<float, int>> stretches;  // (frame dB, frames)
        float low;
        float high;
    } cases[] = {
        {"a new speaker's floor finds the noise in 150 ms", {{-60.0f, 30}}, -60.5f, -59.5f},
        {"speech a second long lifts it by a few dB only", {{-60.0f, 200}, {-20.0f, 200}}, -54.0f, -49.0f},
        {"louder noise is followed within 20 s", {{-60.0f, 200}, {-40.0f, 4000}}, -40.5f, -40.0f},
        {"one quiet frame between words pulls it down at once", {{-60.0f, 200}, {-20.0f, 200}, {-60.0f, 1}}, -55.0f, -45.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoiseFloorEstimator floor(NoiseFloorEstimator::start());
        for (const auto& [db, frames] : c.stretches) {
            for (int i = 0; i < frames; ++i) {
                floor.update(db);
            }
        }
        EXPECT_GE(floor.floorDb(), c.low);
        EXPECT_LE(floor.floorDb(), c.high);
    }
}

// Frames as a string: 'x' above the floor by far, '.' at the floor; whether speech was found at
// all, and whether it is still speech at the end.
TEST(QuietSpeechPresence, SpeechNeedsARunOfActiveFramesAndOutlastsGapsBetweenWords)
{
    const auto frames = [](char c, int n) { return std::string(static_cast<std::size_t>(n), c); };
    const int onset = SpeechPresenceDetector::kOnsetFrames;
    const int hangover = SpeechPresenceDetector::kHangoverFrames;
    const struct {
        const char* name;
        std::string frames;
        bool everSpeaking;
        bool speakingAtEnd;
    } cases[] = {
        {"a click: a few frames", frames('.', 50) + frames('x', onset - 1) + frames('.', 50), false, false},
        {"clicks in a row, each short", frames('.', 50) + "xx.xxx.x.xx.xxx." + frames('.', 5), false, false},
        {"a syllable", frames('.', 50) + frames('x', onset), true, true},
        {"a gap between words", frames('.', 50) + frames('x', 40) + frames('.', hangover - 1), true, true},
        {"a pause", frames('.', 50) + frames('x', 40) + frames('.', hangover), true, false},
        {"dither far under any voice", std::string(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpeechPresenceDetector presence(SpeechPresenceState{});
        bool ever = false;
        const float floorDb = std::string(c.name).rfind("dither", 0) == 0 ? -110.0f : -60.0f;
        const std::string sequence = c.frames.empty() ? frames('x', 100) : c.frames;
        for (const char f : sequence) {
            // Dither: far above its own floor, and still quieter than any voice.
            const float db = c.frames.empty() ? -80.0f : f == 'x' ? -30.0f : -60.0f;
            presence.update(db, floorDb);
            ever = ever || presence.speaking();
        }
        EXPECT_EQ(ever, c.everSpeaking);
        EXPECT_EQ(presence.speaking(), c.speakingAtEnd);
    }
}

float levelAfter(SpeechLevelEstimator& level, float db, int frames)
{
    const float power = std::pow(10.0f, db / 10.0f);
    for (int i = 0; i < frames; ++i) {
        level.addSpeechFrame(power, db);
    }
    return level.levelDb();
}

TEST(QuietSpeechLevel, MeasuresANewSpeakerAtOnceAndMeetsAShoutQuickly)
{
    const int block = SpeechLevelEstimator::kBlockFrames;
    SpeechLevelEstimator level(SpeechLevelState{});
    levelAfter(level, -40.0f, block - 1);
    EXPECT_FALSE(level.known()) << "not before a whole block of speech";
    EXPECT_NEAR(levelAfter(level, -40.0f, 1), -40.0f, 0.01f);
    EXPECT_TRUE(level.known());
    // Power averages as loudness does: two blocks 10 dB apart give the louder one's weight.
    EXPECT_NEAR(levelAfter(level, -30.0f, block), 10.0f * std::log10((1e-4f + 1e-3f) / 2.0f), 0.01f);

    // A shout 25 dB over the level counts within 50 ms, less the margin.
    SpeechLevelEstimator speaker(SpeechLevelState{});
    levelAfter(speaker, -40.0f, 20 * block);
    EXPECT_GE(levelAfter(speaker, -15.0f, 10), -15.0f - SpeechLevelEstimator::kShoutMarginDb - 10.0f);
    EXPECT_GE(levelAfter(speaker, -15.0f, 30), -15.0f - SpeechLevelEstimator::kShoutMarginDb - 1.0f);
    // The block of the shout counts for 4.5 dB over the level, not for the 25 it was, and with the
    // small weight of a block the shout path meets.
    EXPECT_TRUE(speaker.shouting());
    const float before = 1e-4f;
    const float clamped =
        before + (before * SpeechLevelEstimator::kMostOverLevel - before) * SpeechLevelEstimator::kShoutBlockWeight;
    EXPECT_NEAR(10.0f * std::log10(speaker.state().levelPower), 10.0f * std::log10(clamped), 0.01f);
}

// Blocks of speech at one level after another; the level after the last stretch.
TEST(QuietSpeechLevel, FollowsAVoiceThatHasBecomeQuieterWithinSecondsNotAnAside)
{
    const int block = SpeechLevelEstimator::kBlockFrames;
    const int lasting = SpeechLevelEstimator::kLastingQuietBlocks;
    const struct {
        const char* name;
        std::vector<std::pair<float, int>> stretches;  // (frame dB, blocks)
        float low;
        float high;
    } cases[] = {
        {"30 dB quieter for good: within 3 dB after twice the blocks that make it lasting",
         {{-20.0f, 20}, {-50.0f, 2 * lasting}}, -50.0f, -47.0f},
        {"after a shout it was first measured on, the calm speech's own level as soon",
         {{-10.0f, 15}, {-45.0f, 2 * lasting}}, -45.0f, -42.0f},
        {"a quieter aside shorter than that is only averaged in", {{-20.0f, 20}, {-40.0f, lasting - 1}},
         -24.5f, -22.0f},
        {"10 dB quieter, at the edge, followed as any block is", {{-20.0f, 20}, {-29.5f, 2 * lasting}}, -29.0f, -26.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpeechLevelEstimator level(SpeechLevelState{});
        float db = 0.0f;
        for (const auto& [frameDb, blocks] : c.stretches) {
            db = levelAfter(level, frameDb, blocks * block);
        }
        EXPECT_GE(db, c.low);
        EXPECT_LE(db, c.high);
    }
}

struct ControlCase {
    const char* name;
    std::vector<FrameFacts> frames;  // in turn
    GainTarget target;
    float startDb;
    float lowDb;   // the gain after the last frame
    float highDb;
};

std::vector<FrameFacts> repeat(const FrameFacts& facts, int count, std::vector<FrameFacts> before = {})
{
    before.insert(before.end(), static_cast<std::size_t>(count), facts);
    return before;
}

TEST(QuietGainControl, RaisesOnlyInSpeechHoldsThroughPausesAndKeepsPeaksUnderTheCeiling)
{
    const GainTarget boost{-20.0f, 36.0f};
    const GainTarget noBoost{-20.0f, 0.0f};
    // A quiet speaker: loudness -40, peaks -25, noise -70; 20 dB wanted.
    const FrameFacts speech{-25.0f, -70.0f, true, true, true, -40.0f};
    FrameFacts pause = speech;
    pause.speaking = false;
    pause.sustained = false;
    pause.peakDb = -62.0f;
    FrameFacts click = pause;
    click.peakDb = -30.0f;
    FrameFacts unknownLoud = speech;  // a new speaker, peaks at -6 dBFS, their level not yet measured
    unknownLoud.levelKnown = false;
    unknownLoud.peakDb = -6.0f;
    FrameFacts knock = pause;
    knock.peakDb = -2.0f;
    const int sinking = GainController::kPauseSinksAfter;
    FrameFacts loudPeak = speech;
    loudPeak.peakDb = -3.0f;
    FrameFacts shout = speech;  // between the shout's loud peaks, met by the shout path
    shout.shouting = true;
    const int hold = GainController::kPauseHoldFrames;

    const ControlCase cases[] = {
        {"speech is raised to the target, 20 dB in 0.1 s", repeat(speech, 20), boost, 0.0f, 20.0f, 20.0f},
        {"without the boost, never above 0 dB", repeat(speech, 200), noBoost, 0.0f, 0.0f, 0.0f},
        {"a pause never raises, whatever the level asks", repeat(pause, 100), boost, -5.0f, -5.0f, -5.0f},
        {"a pause holds the gain of the speech", repeat(pause, hold, repeat(speech, 40)), boost, 0.0f, 20.0f, 20.0f},
        {"a fresh start holds the gain it is handed until speech under way can be found",
         repeat(pause, GainController::kStartHoldFrames + hold), boost, 20.0f, 20.0f, 20.0f},
        {"a long pause lets it down to none", repeat(pause, hold + 400, repeat(speech, 40)), boost, 0.0f, 0.0f, 0.0f},
        {"a loud speaker's long pause keeps its lower gain", repeat(pause, hold + 400, repeat(speech, 100)),
         GainTarget{-60.0f, 36.0f}, 0.0f, -20.0f, -20.0f},
        {"a pause sinks by the fall once the hold is over", repeat(pause, hold + 10, repeat(speech, 40)), boost, 0.0f,
         20.0f - 10 * GainController::kPauseFallDb - 0.001f, 20.0f - 10 * GainController::kPauseFallDb + 0.001f},
        {"a click well into a pause passes at the sender's level",
         repeat(click, 1, repeat(pause, hold + 100, repeat(speech, 40))), boost, 0.0f, 0.0f, 0.0f},
        {"a click as the pause begins to sink is raised by no more than the guard's",
         repeat(click, 2, repeat(pause, hold + 2, repeat(speech, 40))), boost, 0.0f, GainController::kGuardMostDb,
         GainController::kGuardMostDb},
        {"a click within the hold keeps the held gain", repeat(click, 1, repeat(pause, hold - 2, repeat(speech, 40))),
         boost, 0.0f, 20.0f, 20.0f},
        {"a new speaker far over a low target is met by their first peak, before their level is known",
         repeat(unknownLoud, 1), GainTarget{-41.5f, 36.0f}, 0.0f, -41.5f + GainController::kPeakOverUnknownLevelDb + 6.0f - 0.01f,
         -41.5f + GainController::kPeakOverUnknownLevelDb + 6.0f + 0.01f},
        {"a knock near full scale in a sinking pause leaves the next sentence its gain",
         repeat(speech, 2, repeat(pause, 5, repeat(knock, 2, repeat(pause, sinking + 20, repeat(speech, 40))))), boost,
         0.0f, 20.0f, 20.0f},
        {"a peak near full scale pulls the gain under the ceiling at once", repeat(loudPeak, 1, repeat(speech, 40)),
         boost, 0.0f, GainController::kPeakCeilingDb + 3.0f - 0.01f, GainController::kPeakCeilingDb + 3.0f},
        {"calm speech after a shout's peaks is back at its gain within 0.4 s", repeat(speech, 80, repeat(loudPeak, 20, repeat(speech, 40))),
         boost, 0.0f, 19.0f, 20.0f},
        {"while the shout lasts its peaks are let go only slowly", repeat(shout, 80, repeat(loudPeak, 20, repeat(speech, 40))),
         boost, 0.0f, GainController::kPeakCeilingDb + 3.0f - 0.01f, GainController::kPeakCeilingDb + 3.0f + 80 * GainController::kPeakReleaseDb + 0.01f},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        GainController control(GainController::start(c.startDb));
        float gain = c.startDb;
        float highest = c.startDb;
        bool pausing = false;
        bool roseInPause = false;
        for (const FrameFacts& frame : c.frames) {
            const float before = gain;
            gain = control.update(frame, c.target);
            highest = std::max(highest, gain);
            pausing = pausing || !frame.speaking;
            roseInPause = roseInPause || (!frame.speaking && gain > before);
        }
        EXPECT_GE(gain, c.lowDb);
        EXPECT_LE(gain, c.highDb);
        EXPECT_FALSE(roseInPause) << "the gain rose in a pause";
    }
}

// A sound that lasts out of a sinking pause may be speech: the held gain is back at once, and the
// pause goes on where it was when the sound ends without becoming speech.
TEST(QuietGainControl, SustainedSoundInASinkingPauseGetsTheHeldGainBack)
{
    const FrameFacts speech{-20.0f, -70.0f, true, true, true, -40.0f};
    FrameFacts pause = speech;
    pause.speaking = false;
    pause.sustained = false;
    pause.peakDb = -62.0f;
    GainController control(GainController::start(0.0f));
    const GainTarget target{-20.0f, 36.0f};
    for (int i = 0; i < 40; ++i) {
        control.update(speech, target);
    }
    const float held = control.heldGainDb();
    for (int i = 0; i < GainController::kPauseHoldFrames + 30; ++i) {
        control.update(pause, target);
    }
    EXPECT_EQ(control.heldGainDb(), held) << "the pause kept the gain speech left";
    FrameFacts onset = pause;
    onset.peakDb = -30.0f;
    EXPECT_EQ(control.update(onset, target), GainController::kGuardMostDb);
    onset.sustained = true;
    EXPECT_EQ(control.update(onset, target), held);
    // 33 frames of the pause sinking: 30, the onset, the sustained sound, this one.
    const float sunk = held - static_cast<float>(33) * GainController::kPauseFallDb;
    EXPECT_EQ(control.update(pause, target), sunk);
}

}  // namespace

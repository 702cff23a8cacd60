// The "quiet pauses" leveller as a whole: however a stream is cut into buffers it gives the same
// samples; it never reaches full scale, leaves steady sound below the limiter's knee at every
// target, delays nothing, starts from the gain it is handed, and does not raise a pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "leveller/agc.h"
#include "leveller/quiet_pauses.h"
#include "leveller/soft_limiter.h"
#include "tests/leveller/agc_model.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<std::int16_t> levelled(std::vector<std::int16_t> samples, float targetDB, bool boost,
                                   QuietPausesState* end = nullptr, float startGain = 1.0f)
{
    QuietPausesState state = quiet::startQuietPauses(startGain);
    quiet::levelQuietly(state, samples.data(), samples.size(), quiet::gainTargetFor(targetDB, boost));
    if (end != nullptr) {
        *end = state;
    }
    return samples;
}

// A quiet speaker's 3 s of syllables (4 a second unless told), then a pause of hiss to the end, all
// over hiss (its seed given).
std::vector<std::int16_t> quietSpeechThenPause(int seconds, unsigned seed, double syllablesPerSecond = 4.0)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> hiss(0.0, 60.0);
    std::vector<std::int16_t> input(static_cast<std::size_t>(seconds) * 48000);
    for (std::size_t i = 0; i < input.size(); ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        const double syllables = t < 3.0 ? std::pow(std::sin(kPi * syllablesPerSecond * t), 2.0) : 0.0;
        input[i] = static_cast<std::int16_t>(std::lround(900.0 * syllables * std::sin(2.0 * kPi * 220.0 * t) + hiss(random)));
    }
    return input;
}

// Clicks in a pause: a few milliseconds of a decaying 3 kHz ring added at each time (s).
void addClicks(std::vector<std::int16_t>& samples, std::initializer_list<double> times)
{
    for (const double at : times) {
        const auto start = static_cast<std::size_t>(at * 48000);
        for (std::size_t i = 0; i < 480; ++i) {
            const double ring = 1100.0 * std::exp(-static_cast<double>(i) / 72.0) * std::sin(2.0 * kPi * 3000.0 * i / 48000.0);
            samples[start + i] = static_cast<std::int16_t>(samples[start + i] + std::lround(ring));
        }
    }
}

// A quiet speaker, a pause of hiss with clicks after the hold, then louder speech: every estimator
// and every gain path (the raise, the hold, the fall, the guard, the onset) has its turn.
std::vector<std::int16_t> speechPausesAndClicks(unsigned seed)
{
    std::vector<std::int16_t> samples = quietSpeechThenPause(10, seed);
    addClicks(samples, {4.5, 7.0});
    for (std::size_t i = 8 * 48000; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        const double syllables = std::pow(std::sin(kPi * 5.0 * t), 2.0);
        samples[i] = static_cast<std::int16_t>(samples[i] + std::lround(6000.0 * syllables * std::sin(2.0 * kPi * 180.0 * t)));
    }
    return samples;
}

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Field by field: the records' padding bytes are whatever a copy left there, and a memcmp of them
// fails where the compiler's copies differ (clang with AddressSanitizer).
bool sameBits(const QuietPausesState& a, const QuietPausesState& b)
{
    return sameBits(a.weighting.blocker, b.weighting.blocker) && sameBits(a.weighting.shelf1, b.weighting.shelf1) &&
           sameBits(a.weighting.shelf2, b.weighting.shelf2) &&
           sameBits(a.noise.floorDb, b.noise.floorDb) && sameBits(a.level.levelPower, b.level.levelPower) &&
           sameBits(a.level.recentDb, b.level.recentDb) && sameBits(a.level.blockPower, b.level.blockPower) &&
           a.level.blockFrames == b.level.blockFrames && a.level.blocks == b.level.blocks &&
           a.level.quietBlocks == b.level.quietBlocks &&
           sameBits(a.control.gainDb, b.control.gainDb) && sameBits(a.control.peakDb, b.control.peakDb) &&
           a.control.pauseFrames == b.control.pauseFrames && a.control.dipped == b.control.dipped &&
           a.presence.activeFrames == b.presence.activeFrames && a.presence.quietFrames == b.presence.quietFrames &&
           a.presence.speaking == b.presence.speaking && a.guarded == b.guarded &&
           sameBits(a.framePower, b.framePower) && sameBits(a.rampStart, b.rampStart) &&
           sameBits(a.gainStep, b.gainStep) && a.framePeak == b.framePeak && a.framePosition == b.framePosition;
}

// Samples and every carried bit, whether the stream came in one piece or in the client's buffers.
TEST(QuietPausesLeveller, BufferBoundariesChangeNothing)
{
    std::uint32_t seed = 1;
    for (const agc_model::Signal signal : agc_model::allSignals()) {
        const std::vector<std::int16_t> input = agc_model::makeSignal(signal, agc_model::signalLength(signal), seed++);
        for (const float target : {-30.0f, -10.0f, 30.0f}) {
            for (const bool boost : {false, true}) {
                QuietPausesState whole;
                const std::vector<std::int16_t> expected = levelled(input, target, boost, &whole);
                for (const agc_model::BufferSchedule& schedule : agc_model::allSchedules()) {
                    SCOPED_TRACE(std::string(agc_model::signalName(signal)) + ", buffers of " + schedule.name +
                                 ", target " + std::to_string(target) + (boost ? ", boost" : ", no boost"));
                    std::vector<std::int16_t> actual = input;
                    QuietPausesState state = quiet::startQuietPauses(1.0f);
                    agc_model::forEachBuffer(schedule, input.size(), [&](std::size_t offset, std::size_t count) {
                        quiet::levelQuietly(state, actual.data() + offset, count, quiet::gainTargetFor(target, boost));
                    });
                    EXPECT_EQ(actual, expected);
                    EXPECT_TRUE(sameBits(state, whole));
                }
            }
        }
    }
}

// The values before rounding, which the evaluation measures, are what the hook's samples are rounded
// from, sample by sample and bit for bit, over the limiter's knee and under it, mono and stereo, in
// uneven buffers; and the levelling they come from leaves the input as it was and the same state.
TEST(QuietPausesLeveller, TheUnroundedValuesRoundToTheSamples)
{
    std::uint32_t seed = 70;
    std::size_t beyondKnee = 0;
    std::size_t withinKnee = 0;
    std::vector<std::vector<std::int16_t>> inputs = {quietSpeechThenPause(6, seed++)};
    for (const agc_model::Signal signal : agc_model::allSignals()) {
        inputs.push_back(agc_model::makeSignal(signal, agc_model::signalLength(signal), seed++));
    }
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        const std::vector<std::int16_t>& input = inputs[n];
        for (const int channels : {1, 2}) {
            // Stereo in the client's buffers of 960 frames; mono in uneven ones, empty ones among them.
            const agc_model::BufferSchedule schedule =
                channels == 1 ? agc_model::allSchedules().back() : agc_model::BufferSchedule{"stereo 960", {1920}};
            for (const float target : {-30.0f, -10.0f, 10.0f, 30.0f}) {
                for (const bool boost : {false, true}) {
                    SCOPED_TRACE("input " + std::to_string(n) + ", channels " + std::to_string(channels) +
                                 ", target " + std::to_string(target) + (boost ? ", boost" : ", no boost"));
                    const quiet::GainTarget gainTarget = quiet::gainTargetFor(target, boost);
                    std::vector<std::int16_t> samples = input;
                    const std::vector<std::int16_t> kept = input;
                    std::vector<float> values(input.size(), std::numeric_limits<float>::quiet_NaN());
                    QuietPausesState rounded = quiet::startQuietPauses(1.0f);
                    QuietPausesState unrounded = quiet::startQuietPauses(1.0f);
                    agc_model::forEachBuffer(schedule, input.size(), [&](std::size_t offset, std::size_t count) {
                        quiet::levelQuietly(rounded, samples.data() + offset, count, gainTarget, channels);
                        quiet::levelQuietlyUnrounded(unrounded, input.data() + offset, values.data() + offset, count,
                                                     gainTarget, channels);
                    });
                    EXPECT_EQ(input, kept);
                    EXPECT_TRUE(sameBits(rounded, unrounded));
                    std::size_t differing = 0;
                    for (std::size_t i = 0; i < input.size(); ++i) {
                        if (!std::isfinite(values[i]) || quiet::roundToOutput(values[i]) != samples[i]) {
                            if (differing++ == 0) {
                                ADD_FAILURE() << "sample " << i << ": " << samples[i] << ", the value " << values[i];
                            }
                        }
                        (std::fabs(values[i]) > agc::kLimiterKnee ? beyondKnee : withinKnee) += 1;
                    }
                    EXPECT_EQ(differing, 0u);
                }
            }
        }
    }
    // Both of the kernel's paths were compared: four at a time within the knee, one by one beyond.
    EXPECT_GT(beyondKnee, 10000u);
    EXPECT_GT(withinKnee, 10000u);
}

TEST(QuietPausesLeveller, NeverReachesFullScale)
{
    std::uint32_t seed = 50;
    for (const agc_model::Signal signal :
         {agc_model::Signal::SquarePositive, agc_model::Signal::SquareNegative, agc_model::Signal::Noise,
          agc_model::Signal::LoudSine, agc_model::Signal::Bursts}) {
        const std::vector<std::int16_t> input = agc_model::makeSignal(signal, 200000, seed++);
        for (const float target : {-10.0f, 0.0f, 30.0f, kInf}) {
            SCOPED_TRACE(std::string(agc_model::signalName(signal)) + ", target " + std::to_string(target));
            const std::vector<std::int16_t> out = levelled(input, target, true);
            for (const std::int16_t s : out) {
                ASSERT_LT(s, 32767);
                ASSERT_GT(s, -32768);
            }
        }
    }
}

// A steady tone settles below the knee at every target the dialogs offer, so the limiter never
// bends it; the highest targets are where the exact leveller saturates.
TEST(QuietPausesLeveller, SteadyToneStaysBelowTheKneeAtEveryTarget)
{
    // Half a second of faint noise first, so that the tone stands out of a floor as a voice does.
    constexpr std::size_t kToneFrom = 24000;
    std::vector<std::int16_t> tone(kToneFrom + 3 * 48000);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = i < kToneFrom ? static_cast<std::int16_t>(i * 7 % 5 - 2)
                                : static_cast<std::int16_t>(std::lround(16000.0 * std::sin(2.0 * kPi * 1000.0 * i / 48000.0)));
    }
    std::vector<int> peaks;
    for (int target = -30; target <= 30; ++target) {
        SCOPED_TRACE(target);
        const std::vector<std::int16_t> out = levelled(tone, static_cast<float>(target), true);
        int peak = 0;
        for (std::size_t i = kToneFrom + 48000; i < out.size(); ++i) {
            peak = std::max(peak, std::abs(static_cast<int>(out[i])));
        }
        EXPECT_LT(static_cast<float>(peak), agc::kLimiterKnee);
        peaks.push_back(peak);
    }
    EXPECT_LT(peaks.front(), 4000) << "the lowest target lowers the tone";
    EXPECT_GT(peaks.back(), 28000) << "the highest raises it to the ceiling";
}

// No look-ahead: silence stays silence, and a lone sample comes out where it went in.
TEST(QuietPausesLeveller, DelaysNothing)
{
    EXPECT_EQ(levelled(std::vector<std::int16_t>(96000, 0), 30.0f, true), std::vector<std::int16_t>(96000, 0));
    for (const std::size_t at : {std::size_t{0}, std::size_t{239}, std::size_t{240}, std::size_t{50001}}) {
        SCOPED_TRACE(at);
        std::vector<std::int16_t> impulse(60000, 0);
        impulse[at] = 12000;
        const std::vector<std::int16_t> out = levelled(impulse, -10.0f, true);
        EXPECT_GT(out[at], 0);
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (i != at) {
                ASSERT_EQ(out[i], 0) << "at " << i;
            }
        }
    }
}

// A leveller switched on mid-call goes on with the gain the exact leveller had; one that cannot
// be in dB starts at none.
TEST(QuietPausesLeveller, StartsFromTheGainItIsHanded)
{
    const struct {
        float gain;
        float applied;
    } cases[] = {{0.3162f, 0.3162f}, {1.0f, 1.0f}, {7.5f, 7.5f}, {0.0f, 1.0f}, {-2.0f, 1.0f},
                 {std::numeric_limits<float>::quiet_NaN(), 1.0f}, {kInf, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gain);
        std::vector<std::int16_t> samples(quiet::kFrameSamples);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<std::int16_t>(i * 13 % 2000 - 1000);
        }
        const std::vector<std::int16_t> out = levelled(samples, -10.0f, true, nullptr, c.gain);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            ASSERT_NEAR(out[i], std::round(samples[i] * c.applied), 1.0) << "at " << i;
        }
    }
}

// A leveller switched on mid-call (handed the gain the speaker had) goes on as if it had levelled
// from the start: mid-sentence it keeps the speech's gain while it finds the noise and the speech,
// and mid-pause it still lets the pause down to the sender's level.
TEST(QuietPausesLeveller, TakingOverMidSentenceOrMidPauseSoundsAsIfItHadLevelledAllAlong)
{
    // Long syllables (two in 1.33 s): mid-syllable, the noise is not heard again for a third of a second.
    const std::vector<std::int16_t> input = quietSpeechThenPause(8, 13, 1.5);
    const std::vector<std::int16_t> whole = levelled(input, -10.0f, true);
    const struct {
        const char* name;
        double at;         // s into the stream; the speech ends at 3 s
        double handedDb;   // the gain handed over, or NaN for the one levelling all along had there
    } cases[] = {
        {"mid-syllable", 1.7, std::numeric_limits<double>::quiet_NaN()},
        {"between syllables", 2.0, std::numeric_limits<double>::quiet_NaN()},
        {"a second into the pause, the exact leveller's swollen gain", 4.0, 23.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto from = static_cast<std::size_t>(c.at * 48000);
        QuietPausesState all = quiet::startQuietPauses(1.0f);
        std::vector<std::int16_t> before(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(from));
        quiet::levelQuietly(all, before.data(), before.size(), quiet::gainTargetFor(-10.0f, true));
        const float handed = std::isnan(c.handedDb) ? quiet::currentGain(all)
                                                    : static_cast<float>(std::pow(10.0, c.handedDb / 20.0));
        const std::vector<std::int16_t> rest(input.begin() + static_cast<std::ptrdiff_t>(from), input.end());
        const std::vector<std::int16_t> out = levelled(rest, -10.0f, true, nullptr, handed);
        // 20 ms windows: where the input is speech, the two are within 2 dB from the start; after
        // a second (the hold of a fresh start, and the pause's sink), every window is.
        double worst = 0.0;
        double worstAt = 0.0;
        for (std::size_t w = 0; w + 960 <= rest.size(); w += 960) {
            double in = 0.0;
            double heard = 0.0;
            double reference = 0.0;
            for (std::size_t i = w; i < w + 960; ++i) {
                in += static_cast<double>(rest[i]) * rest[i];
                heard += static_cast<double>(out[i]) * out[i];
                reference += static_cast<double>(whole[from + i]) * whole[from + i];
            }
            const bool speech = in / 960.0 > 600.0 * 600.0 * 0.1;
            const double apart = std::fabs(10.0 * std::log10(heard / reference));
            if ((speech || w >= 48000) && apart > worst) {
                worst = apart;
                worstAt = static_cast<double>(w) / 48000.0;
            }
        }
        EXPECT_LE(worst, 2.0) << "dB apart at " << worstAt << " s";
    }
}

// A quiet speaker is raised; the hiss of a 12 s pause after it ends at its own level.
TEST(QuietPausesLeveller, RaisesTheSpeechNotThePause)
{
    std::vector<std::int16_t> input = quietSpeechThenPause(15, 3);
    const std::vector<std::int16_t> out = levelled(input, -10.0f, true);
    const auto rms = [](const std::vector<std::int16_t>& s, double from, double to) {
        double sum = 0.0;
        for (std::size_t i = static_cast<std::size_t>(from * 48000); i < static_cast<std::size_t>(to * 48000); ++i) {
            sum += static_cast<double>(s[i]) * s[i];
        }
        return 10.0 * std::log10(sum / ((to - from) * 48000));
    };
    EXPECT_GT(rms(out, 2.0, 3.0) - rms(input, 2.0, 3.0), 10.0) << "the speech was raised";
    EXPECT_LE(rms(out, 14.0, 15.0) - rms(input, 14.0, 15.0), 0.1) << "the pause was not";
}

// A frame is 5 ms whatever the channel count: every channel of a buffer whose channels all hold one
// signal comes out as that signal alone does, and so does the carried state, in any buffers.
TEST(QuietPausesLeveller, ChannelsOfOneSignalAreLevelledAsItIsAlone)
{
    const std::vector<std::int16_t> mono = speechPausesAndClicks(11);
    QuietPausesState monoEnd;
    const std::vector<std::int16_t> expected = levelled(mono, -10.0f, true, &monoEnd);
    for (const int channels : {2, 3, 6}) {
        std::vector<std::int16_t> input(mono.size() * static_cast<std::size_t>(channels));
        for (std::size_t i = 0; i < input.size(); ++i) {
            input[i] = mono[i / static_cast<std::size_t>(channels)];
        }
        for (const agc_model::BufferSchedule& schedule : agc_model::allSchedules()) {
            SCOPED_TRACE(std::to_string(channels) + " channels, buffers of " + schedule.name + " sample frames");
            std::vector<std::int16_t> out = input;
            QuietPausesState state = quiet::startQuietPauses(1.0f);
            agc_model::forEachBuffer(schedule, mono.size(), [&](std::size_t offset, std::size_t frames) {
                quiet::levelQuietly(state, out.data() + offset * channels, frames * channels,
                                    quiet::gainTargetFor(-10.0f, true), channels);
            });
            std::size_t differing = 0;
            for (std::size_t i = 0; i < out.size(); ++i) {
                differing += out[i] != expected[i / static_cast<std::size_t>(channels)] ? 1 : 0;
            }
            EXPECT_EQ(differing, 0u) << "of " << out.size() << " samples";
            EXPECT_TRUE(sameBits(state, monoEnd));
        }
    }
}

// The channels of one sample frame get one gain (two gains would move the voice across the stereo
// image): the same buffer with its channels swapped comes out swapped, bit for bit, a click in
// one channel alone included.
TEST(QuietPausesLeveller, ChannelsOfASampleFrameShareTheirGain)
{
    const std::vector<std::int16_t> left = speechPausesAndClicks(12);
    std::vector<std::int16_t> right = quietSpeechThenPause(10, 13);
    addClicks(right, {5.0, 6.2});
    std::vector<std::int16_t> stereo(2 * left.size());
    std::vector<std::int16_t> swapped(stereo.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        stereo[2 * i] = swapped[2 * i + 1] = left[i];
        stereo[2 * i + 1] = swapped[2 * i] = right[i];
    }
    for (const std::size_t frames : {std::size_t{333}, std::size_t{960}}) {
        SCOPED_TRACE("buffers of " + std::to_string(frames) + " sample frames");
        const auto level = [&](std::vector<std::int16_t> samples) {
            QuietPausesState state = quiet::startQuietPauses(1.0f);
            for (std::size_t at = 0; at < samples.size(); at += 2 * frames) {
                quiet::levelQuietly(state, samples.data() + at, std::min(2 * frames, samples.size() - at),
                                    quiet::gainTargetFor(-10.0f, true), 2);
            }
            return samples;
        };
        const std::vector<std::int16_t> out = level(stereo);
        const std::vector<std::int16_t> outSwapped = level(swapped);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < left.size(); ++i) {
            differing += out[2 * i] != outSwapped[2 * i + 1] || out[2 * i + 1] != outSwapped[2 * i] ? 1 : 0;
        }
        EXPECT_EQ(differing, 0u) << "of " << left.size() << " sample frames";
        EXPECT_NE(out, stereo) << "the buffer was levelled";
    }
}

// A DC offset (a cheap sound card's) is no loudness: the same speech with and without one of
// -40 dBFS, either way, reaches the same gain within a few seconds, whisper or calm voice. Half a
// second of hiss first, as before anyone speaks, in which the high-pass lets the offset go; from
// then on the analysis differs only by what its state cannot resolve, 80 dB under the offset, so
// the gains agree to a thousandth of a dB (without the high-pass the whisper is never raised and
// the others 0.1 to 2.2 dB under their gain).
TEST(QuietPausesLeveller, ADcOffsetChangesNotTheGain)
{
    constexpr int kOffset = 328;  // -40 dBFS
    for (const double peak : {250.0, 900.0, 4000.0}) {
        std::mt19937 random(21);
        std::normal_distribution<double> hiss(0.0, 30.0);
        std::vector<std::int16_t> speech(6 * 48000);
        for (std::size_t i = 0; i < speech.size(); ++i) {
            const double t = static_cast<double>(i) / 48000.0;
            const double syllables = t < 0.5 ? 0.0 : std::pow(std::sin(kPi * 4.0 * t), 2.0);
            speech[i] = static_cast<std::int16_t>(std::lround(peak * syllables * std::sin(2.0 * kPi * 190.0 * t) + hiss(random)));
        }
        QuietPausesState clean;
        levelled(speech, -10.0f, true, &clean);
        const double cleanDb = 20.0 * std::log10(quiet::currentGain(clean));
        for (const int offset : {kOffset, -kOffset}) {
            SCOPED_TRACE("peak " + std::to_string(peak) + ", offset " + std::to_string(offset));
            std::vector<std::int16_t> shifted = speech;
            for (std::int16_t& sample : shifted) {
                sample = static_cast<std::int16_t>(sample + offset);
            }
            QuietPausesState withOffset;
            levelled(shifted, -10.0f, true, &withOffset);
            EXPECT_GT(cleanDb, 3.0) << "the speech is raised";
            EXPECT_NEAR(20.0 * std::log10(quiet::currentGain(withOffset)), cleanDb, 0.001);
        }
    }
}

// A click in a pause is not raised as the speech was: half a second in by at most 6 dB, and well
// into the pause not at all, from its first sample: what stands out of the noise is passed at no
// more than that until it lasts.
TEST(QuietPausesLeveller, AClickInAPauseIsNotRaisedAsTheSpeechWas)
{
    std::vector<std::int16_t> input = quietSpeechThenPause(8, 5);
    struct Click {
        double at;          // s into the stream; the pause begins at 3 s
        double mostOverDb;  // its peak out over its peak in
    };
    const Click clicks[] = {{3.5, 6.0}, {4.5, 0.0}, {7.0, 0.0}};
    // A few milliseconds of a decaying 3 kHz ring, as loud as the speech's peaks.
    for (const Click& click : clicks) {
        const auto start = static_cast<std::size_t>(click.at * 48000);
        for (std::size_t i = 0; i < 480; ++i) {
            const double ring = 1100.0 * std::exp(-static_cast<double>(i) / 72.0) * std::sin(2.0 * kPi * 3000.0 * i / 48000.0);
            input[start + i] = static_cast<std::int16_t>(input[start + i] + std::lround(ring));
        }
    }
    const std::vector<std::int16_t> out = levelled(input, -10.0f, true);
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.at);
        const auto start = static_cast<std::size_t>(click.at * 48000);
        int in = 0;
        int heard = 0;
        for (std::size_t i = start; i < start + 480; ++i) {
            in = std::max(in, std::abs(static_cast<int>(input[i])));
            heard = std::max(heard, std::abs(static_cast<int>(out[i])));
        }
        EXPECT_LE(heard, std::lround(in * std::pow(10.0, click.mostOverDb / 20.0)) + 1);
    }
}

// Speech after a pause is met with the gain the speech before it had, within a few tens of
// milliseconds of its onset, however long the pause: the first syllable is not faded in.
TEST(QuietPausesLeveller, SpeechAfterAPauseGetsItsGainBackAtOnce)
{
    for (const int pause : {1, 2, 6}) {
        SCOPED_TRACE(pause);
        std::vector<std::int16_t> input = quietSpeechThenPause(3 + pause + 3, 9);
        const std::vector<std::int16_t> tail = quietSpeechThenPause(3, 9);
        const auto resume = static_cast<std::size_t>(3 + pause) * 48000;
        std::copy(tail.begin(), tail.end(), input.begin() + static_cast<std::ptrdiff_t>(resume));
        const std::vector<std::int16_t> out = levelled(input, -10.0f, true);
        const auto gainDb = [&](std::size_t from, std::size_t to) {
            double in = 0.0;
            double heard = 0.0;
            for (std::size_t i = from; i < to; ++i) {
                in += static_cast<double>(input[i]) * input[i];
                heard += static_cast<double>(out[i]) * out[i];
            }
            return 10.0 * std::log10(heard / in);
        };
        // The first syllable rises from silence at the resume; 40 ms on it is well above the hiss.
        const double before = gainDb(2 * 48000, 2 * 48000 + 4800);
        const double after = gainDb(resume + 1920, resume + 1920 + 4800);
        EXPECT_NEAR(after, before, 1.0);
    }
}

// Calm speech after a shout is heard at its own level again within seconds, whether the shout
// lasted 3 s or 10: the shout neither stays in the speaker's level nor holds the gain under its peaks.
TEST(QuietPausesLeveller, CalmSpeechAfterAShoutIsSoonAtItsOwnGain)
{
    for (const int shout : {3, 10}) {
        SCOPED_TRACE(shout);
        std::vector<std::int16_t> input = quietSpeechThenPause(8 + shout + 8, 11);
        // Syllables of the calm speech throughout, 30 dB louder (and clipped) while the shout lasts.
        const std::vector<std::int16_t> calm = quietSpeechThenPause(3, 11);
        for (std::size_t i = 0; i < input.size(); ++i) {
            const std::size_t t = i % (3 * 48000);
            const bool shouting = i >= 8 * 48000 && i < static_cast<std::size_t>(8 + shout) * 48000;
            const double x = calm[t] * (shouting ? 31.6 : 1.0);
            input[i] = static_cast<std::int16_t>(std::max(-32768.0, std::min(32767.0, x)));
        }
        const std::vector<std::int16_t> out = levelled(input, -10.0f, true);
        const auto gainDb = [&](double from) {
            double in = 0.0;
            double heard = 0.0;
            for (std::size_t i = static_cast<std::size_t>(from * 48000); i < static_cast<std::size_t>((from + 0.5) * 48000); ++i) {
                in += static_cast<double>(input[i]) * input[i];
                heard += static_cast<double>(out[i]) * out[i];
            }
            return 10.0 * std::log10(heard / in);
        };
        const double before = gainDb(6.0);
        EXPECT_NEAR(gainDb(8.0 + shout + 3.0), before, 3.0) << "3 s after the shout";
    }
}

}  // namespace

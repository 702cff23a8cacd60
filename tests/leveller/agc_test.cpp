// The leveller kernel against the plain per-sample model, and the figures the leveller is known by.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "leveller/agc.h"
#include "tests/leveller/agc_model.h"

namespace {

using agc_model::bits;
using agc_model::Model;

// Checks the leveller kernel in two ways: against a plain model that steps through the same
// generated signals, and against fixed figures for limiting, settling and gain rise. Gain and
// envelope live in an AGCState that carries over from one levelSamples call to the next, so a
// stream's buffers must go through one state in order, and separate runs start from a fresh one.
// levelSamples works in place, which is why the tests keep the input or the expected samples in a
// vector of their own.
constexpr float kInf = std::numeric_limits<float>::infinity();
// From attenuating targets up to 30 dB above full scale; the infinities hold kernel and model to
// the same result at the ends of the float range too.
const float kTargets[] = {-30.0f, -20.0f, -10.0f, 0.0f, 30.0f, kInf, -kInf};

TEST(LevellerKernel, TargetAmplitudeMatchesTheModel)
{
    for (float target : kTargets) {
        SCOPED_TRACE(target);
        EXPECT_EQ(bits(agc::targetAmplitude(target)), bits(Model::amplitudeFor(target)));
    }
    // 0 dB is 32768 and every 20 dB is a factor of ten, so -20 dB gives 3276.8. The -10 dB factor,
    // 10^-0.5, is irrational, so that line allows a few units in the last place.
    EXPECT_EQ(agc::targetAmplitude(0.0f), 32768.0f);
    EXPECT_EQ(agc::targetAmplitude(-20.0f), 3276.8f);
    EXPECT_FLOAT_EQ(agc::targetAmplitude(-10.0f), 10362.151f);
}

// Every output sample and the carried gain and envelope, bit for bit, after every buffer.
TEST(LevellerKernel, MatchesThePerSampleModelBitForBit)
{
    // Advances once per signal, so every schedule, target and boost setting sees the same samples
    // and a failure can be repeated.
    std::uint32_t seed = 1;
    for (agc_model::Signal signal : agc_model::allSignals()) {
        const std::vector<std::int16_t> input =
            agc_model::makeSignal(signal, agc_model::signalLength(signal), seed++);
        for (const agc_model::BufferSchedule& schedule : agc_model::allSchedules()) {
            for (float target : kTargets) {
                for (bool boost : {false, true}) {
                    SCOPED_TRACE(std::string(agc_model::signalName(signal)) + ", buffers of " + schedule.name +
                                 ", target " + std::to_string(target) + (boost ? ", boost" : ", no boost"));
                    const float amplitude = agc::targetAmplitude(target);
                    std::vector<std::int16_t> actual = input;
                    std::vector<std::int16_t> expected = input;
                    AGCState state;
                    Model model;
                    // A return inside the lambda leaves only the current buffer. This flag makes
                    // the later buffers do nothing, so one mismatch gives one failure instead of a
                    // flood.
                    bool same = true;
                    agc_model::forEachBuffer(schedule, input.size(), [&](std::size_t offset, std::size_t count) {
                        if (!same) {
                            return;
                        }
                        // The kernel levels the whole buffer in one call while the model takes one
                        // sample at a time, so a result that depends on where the buffers are cut
                        // shows up here.
                        agc::levelSamples(state, actual.data() + offset, count, amplitude, boost);
                        for (std::size_t i = offset; i < offset + count; ++i) {
                            expected[i] = model.step(expected[i], amplitude, boost);
                            if (actual[i] != expected[i]) {
                                ADD_FAILURE() << "sample " << i << ": " << actual[i] << ", model " << expected[i];
                                same = false;
                                return;
                            }
                        }
                        // Truncation to 16 bits can hide a small drift in gain or envelope, so the
                        // carried state is compared as well, before it feeds the next buffer.
                        if (bits(state.gain) != bits(model.gain) || bits(state.envelope) != bits(model.envelope)) {
                            ADD_FAILURE() << "state after sample " << offset + count << ": gain " << state.gain
                                          << " envelope " << state.envelope << ", model " << model.gain << " "
                                          << model.envelope;
                            same = false;
                        }
                    });
                }
            }
        }
    }
}

// The values before truncation, which the evaluation measures, truncate to the kernel's samples bit
// for bit (the model's, so checked above), silence and the limiter's bend included; the levelling they
// come from leaves its input as it was and carries the same gain and envelope.
TEST(LevellerKernel, TheUnroundedValuesTruncateToTheSamples)
{
    std::uint32_t seed = 40;
    // Summed over all signals, targets and boost settings, for the check at the end.
    std::size_t beyondKnee = 0;
    for (agc_model::Signal signal : agc_model::allSignals()) {
        const std::vector<std::int16_t> input = agc_model::makeSignal(signal, agc_model::signalLength(signal), seed++);
        for (float target : kTargets) {
            for (bool boost : {false, true}) {
                SCOPED_TRACE(std::string(agc_model::signalName(signal)) + ", target " + std::to_string(target) +
                             (boost ? ", boost" : ", no boost"));
                const float amplitude = agc::targetAmplitude(target);
                std::vector<std::int16_t> samples = input;
                const std::vector<std::int16_t> kept = input;
                // Filled with NaN so that a value the kernel fails to write is caught: NaN fails
                // both comparisons of the range check below.
                std::vector<float> values(input.size(), std::numeric_limits<float>::quiet_NaN());
                AGCState truncated;
                AGCState unrounded;
                agc_model::forEachBuffer(agc_model::allSchedules().back(), input.size(),
                                         [&](std::size_t offset, std::size_t count) {
                                             agc::levelSamples(truncated, samples.data() + offset, count, amplitude,
                                                               boost);
                                             agc::levelSamplesUnrounded(unrounded, input.data() + offset,
                                                                        values.data() + offset, count, amplitude, boost);
                                         });
                EXPECT_EQ(input, kept);
                EXPECT_EQ(bits(truncated.gain), bits(unrounded.gain));
                EXPECT_EQ(bits(truncated.envelope), bits(unrounded.envelope));
                std::size_t differing = 0;
                for (std::size_t i = 0; i < input.size(); ++i) {
                    // The curve stays inside [-32768, 32767]: its value truncated is the sample.
                    ASSERT_TRUE(values[i] >= agc::kOutputMin && values[i] <= agc::kOutputMax) << i << ": " << values[i];
                    // Conversion to int drops the fraction toward zero, for negative values too.
                    // The range check must come first, as it keeps the narrowing to 16 bits from
                    // changing the value.
                    if (static_cast<std::int16_t>(static_cast<int>(values[i])) != samples[i]) {
                        // Only the first difference in a combination is printed; the others are
                        // just counted.
                        if (differing++ == 0) {
                            ADD_FAILURE() << "sample " << i << ": " << samples[i] << ", the value " << values[i];
                        }
                    }
                    beyondKnee += std::fabs(values[i]) > agc::kLimiterKnee ? 1 : 0;
                }
                EXPECT_EQ(differing, 0u);
            }
        }
    }
    // Keeps the test from passing on signals that hardly reach the limiter's bend, where
    // truncation would be checked on the straight part alone.
    EXPECT_GT(beyondKnee, 10000u);
}

// Each input held constant from a fresh state at 0 dB without boost: the gain stays exactly 1,
// so every output is the limiter's curve at that input.
TEST(LevellerKernel, LimiterCurveAtUnityGain)
{
    // Up to 30000 the output equals the input. Above it, the figures fit 30000 + 2767e / (e +
    // 2767), where e is the excess over 30000: input 32000 gives e = 2000 and 1160.9 more,
    // truncated to 31160. Negative inputs mirror this.
    const struct {
        std::int16_t input;
        std::int16_t output;
    } cases[] = {
        {0, 0},           {1000, 1000},     {29999, 29999},   {30000, 30000},  {30001, 30001},
        {31000, 30734},   {32000, 31160},   {32767, 31383},   {-30000, -30000}, {-30001, -30001},
        {-31000, -30734}, {-32000, -31160}, {-32768, -31383},
    };
    // At 0 dB the target amplitude is 32768, which no 16-bit magnitude exceeds, so nothing pulls
    // the gain down. 30 dB shows that without boost a higher target does not raise it either.
    for (float target : {0.0f, 30.0f}) {
        for (const auto& c : cases) {
            SCOPED_TRACE("input " + std::to_string(c.input) + ", target " + std::to_string(target));
            std::vector<std::int16_t> samples(4800, c.input);
            AGCState state;
            agc::levelSamples(state, samples.data(), samples.size(), agc::targetAmplitude(target), false);
            EXPECT_EQ(samples, std::vector<std::int16_t>(samples.size(), c.output));
            EXPECT_EQ(state.gain, 1.0f);
        }
    }
}

// Constant input after a run of zeros, from a fresh state, target -10 dB.
struct SettlingCase {
    // Also becomes the test's name suffix, so it must be unique and hold only characters
    // googletest accepts there.
    const char* name;
    bool boost;
    // Levelled first through the same state, so the constant part starts with whatever gain the
    // silence left; 0 starts it from the fresh state.
    std::size_t zeros;
    std::int16_t value;
    // Positions in outputs must lie between 1 and this, as they index the samples unchecked. With
    // 0, only the silence and the gain are tested.
    std::size_t length;
    // (1-based position within the constant part, output there)
    std::vector<std::pair<std::size_t, std::int16_t>> outputs;
    float gainAfter;  // NaN: not checked
};

// Found by googletest through the namespace of SettlingCase, so failures show the case's name
// instead of the raw bytes of the struct.
void PrintTo(const SettlingCase& c, std::ostream* os)
{
    *os << c.name;
}

class LevellerFigures : public ::testing::TestWithParam<SettlingCase> {};

TEST_P(LevellerFigures, MatchKnownValues)
{
    const SettlingCase& c = GetParam();
    const float amplitude = agc::targetAmplitude(-10.0f);
    AGCState state;
    std::vector<std::int16_t> zeros(c.zeros, 0);
    agc::levelSamples(state, zeros.data(), zeros.size(), amplitude, c.boost);
    EXPECT_EQ(zeros, std::vector<std::int16_t>(c.zeros, 0)) << "silence stays silent";

    std::vector<std::int16_t> samples(c.length, c.value);
    agc::levelSamples(state, samples.data(), samples.size(), amplitude, c.boost);
    for (const auto& [position, output] : c.outputs) {
        EXPECT_EQ(samples[position - 1], output) << "at position " << position;
    }
    // NaN compares unequal even to itself, so the marker has to be detected with isnan.
    if (!std::isnan(c.gainAfter)) {
        // The expected gains are rounded to a few digits: 10362.151 / 20000 is 0.51811, listed as
        // 0.518.
        EXPECT_NEAR(state.gain, c.gainAfter, 5e-4f);
    }
}

// Both ends are included: constantRun(1, 18, 31383) expects 31383 at eighteen positions.
std::vector<std::pair<std::size_t, std::int16_t>> constantRun(std::size_t from, std::size_t to, std::int16_t value)
{
    std::vector<std::pair<std::size_t, std::int16_t>> run;
    for (std::size_t p = from; p <= to; ++p) {
        run.emplace_back(p, value);
    }
    return run;
}

std::vector<std::pair<std::size_t, std::int16_t>> join(std::vector<std::pair<std::size_t, std::int16_t>> a,
                                                       const std::vector<std::pair<std::size_t, std::int16_t>>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const float kUnchecked = std::numeric_limits<float>::quiet_NaN();

// Settled gain is target amplitude over input level: 10362 / 32767 is 0.3162. In silence with
// boost the gain closes in on 15, its distance shrinking by about 0.606 per 48000 samples: 14,
// then 8.488 (gain 6.512), then 5.147 (gain 9.853). A talker at 5000 then starts at about 49265,
// which the limiter bends to 32419.
INSTANTIATE_TEST_SUITE_P(
    Leveller, LevellerFigures,
    ::testing::Values(
        // Full scale is limited to 31383 until the gain has come down, then held at the target.
        SettlingCase{"FullScaleBurst", false, 0, 32767, 6000,
                     join(join(constantRun(1, 18, 31383), {{19, 31377}}), constantRun(600, 6000, 10362)), 0.3162f},
        SettlingCase{"NegativeFullScaleBurst", false, 0, -32768, 6000,
                     join(constantRun(1, 18, -31383), constantRun(600, 6000, -10362)), 0.3162f},
        SettlingCase{"FullScaleBurstWithBoost", true, 0, 32767, 1, {{1, 31384}}, kUnchecked},
        SettlingCase{"LoudSpeaker", false, 0, 20000, 6000, constantRun(600, 6000, 10362), 0.518f},
        SettlingCase{"LoudSpeakerWithBoost", true, 0, 20000, 6000, constantRun(600, 6000, 10362), 0.518f},
        SettlingCase{"QuietSpeaker", false, 0, 1000, 48000, constantRun(1, 48000, 1000), 1.0f},
        SettlingCase{"QuietSpeakerWithBoost", true, 0, 1000, 480000,
                     {{48000, 4690}, {96000, 6930}, {192000, 9089}, {480000, 10269}}, kUnchecked},
        SettlingCase{"SilenceRaisesGainWithBoost", true, 48000, 0, 0, {}, 6.512f},
        SettlingCase{"LongSilenceRaisesGainWithBoost", true, 96000, 0, 0, {}, 9.853f},
        // After the gain crept up in silence, a sudden talker is limited, then pulled down.
        SettlingCase{"TalkerAfterSilence", true, 96000, 5000, 400, {{1, 32419}, {2, 32419}, {400, 10397}},
                     kUnchecked}),
    [](const ::testing::TestParamInfo<SettlingCase>& info) { return std::string(info.param.name); });

// Without boost, silence leaves the state exactly as it was created.
TEST(LevellerKernel, SilenceWithoutBoostKeepsTheFreshStateExactly)
{
    AGCState state;
    std::vector<std::int16_t> zeros(96000, 0);
    agc::levelSamples(state, zeros.data(), zeros.size(), agc::targetAmplitude(-10.0f), false);
    // With boost the same 96000 zeros would lift the gain to about 9.853.
    EXPECT_EQ(bits(state.gain), bits(1.0f));
    EXPECT_EQ(bits(state.envelope), bits(0.0f));
}

// With boost the gain approaches the cap during silence but never passes it.
TEST(LevellerKernel, GainNeverExceedsTheBoostCap)
{
    AGCState state;
    // Long enough for the gain to come close to 15, so that the lower bound below proves the cap
    // was really approached.
    std::vector<std::int16_t> zeros(2000000, 0);
    agc::levelSamples(state, zeros.data(), zeros.size(), agc::targetAmplitude(30.0f), true);
    EXPECT_LE(state.gain, 15.0f);
    EXPECT_GT(state.gain, 14.9f);
    std::vector<std::int16_t> fullScale = {32767, -32768};
    // A 30 dB target asks for a gain of about 31.6 even at full scale, so the gain is still near
    // 15 here. That puts the samples near 490000 before limiting, and the curve brings them to
    // about 32750, short of the 16-bit limits.
    agc::levelSamples(state, fullScale.data(), fullScale.size(), agc::targetAmplitude(30.0f), true);
    EXPECT_LE(fullScale[0], 32750);
    EXPECT_GE(fullScale[1], -32750);
}

}  // namespace

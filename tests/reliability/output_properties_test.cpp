// Properties of the levelled voice over long torture signals, observed through a statically
// linked settings store: no wrap-around, bounded gain, independent speakers, split invariance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/simulator/host_simulator.h"
#include "ts3api/entry_points.h"
#include "ts3api/host_functions.h"
#include "settings/settings.h"
#include "settings/speaker_slots.h"
#include "tests/support/store_reset.h"

namespace {

constexpr int kRate = 48000;
constexpr uint64 kConnection = 1;

using Samples = std::vector<std::int16_t>;

std::int16_t clampToSample(double value)
{
    return static_cast<std::int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, value))));
}

Samples constant(std::size_t length, std::int16_t value)
{
    return Samples(length, value);
}

// The first half of each period is at the top of the range and the rest at the bottom: period 96
// gives 48 samples of 32767, then 48 of -32768, which is 500 Hz at kRate. The period must not be
// zero.
Samples square(std::size_t length, int period)
{
    Samples samples(length);
    for (std::size_t i = 0; i < length; ++i) {
        samples[i] = (static_cast<int>(i) % period) < period / 2 ? 32767 : -32768;
    }
    return samples;
}

Samples sine(std::size_t length, double frequency, double amplitude)
{
    Samples samples(length);
    for (std::size_t i = 0; i < length; ++i) {
        samples[i] = clampToSample(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / kRate));
    }
    return samples;
}

Samples whiteNoise(std::size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    Samples samples(length);
    for (auto& value : samples) {
        value = static_cast<std::int16_t>(sample(random));
    }
    return samples;
}

// Speech-like bursts: stretches of silence, noise, DC and tones at random levels and lengths.
Samples randomBursts(std::size_t length, unsigned seed)
{
    // One seeded generator feeds all the draws, so with the same standard library a seed gives the
    // same signal again. Adding, removing or reordering a draw changes what comes after it.
    std::mt19937 random(seed);
    Samples samples;
    samples.reserve(length);
    while (samples.size() < length) {
        const std::size_t stretch = std::uniform_int_distribution<std::size_t>(1, 2 * kRate)(random);
        // Levels are spread evenly in decibels, from 80 dB below full scale up to it: exponent -4
        // gives about 3.3, -2 about 328 and 0 the full 32768, which clampToSample brings to 32767.
        const double level = std::pow(10.0, std::uniform_real_distribution<double>(-4.0, 0.0)(random)) * 32768.0;
        const int kind = std::uniform_int_distribution<int>(0, 3)(random);
        std::normal_distribution<double> noise(0.0, level / 3.0);
        const double frequency = std::uniform_real_distribution<double>(20.0, 23999.0)(random);
        for (std::size_t i = 0; i < stretch && samples.size() < length; ++i) {
            switch (kind) {
            case 0: samples.push_back(0); break;
            case 1: samples.push_back(clampToSample(noise(random))); break;
            case 2: samples.push_back(clampToSample(level)); break;
            default:
                samples.push_back(clampToSample(level * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / kRate)));
                break;
            }
        }
    }
    return samples;
}

Samples concat(Samples first, const Samples& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

struct Torture {
    const char* name;
    std::function<Samples()> make;
};

// SplitCase entries pick a signal by its position here, so inserting or reordering entries changes
// which signal they test. The makers run when a test asks for its signal, which keeps listing the
// cases cheap: the silence case alone is 62 seconds, or 2,976,000 samples.
const std::vector<Torture>& tortures()
{
    static const std::vector<Torture> all = {
        {"DcFullScalePositive", [] { return constant(5 * kRate, 32767); }},
        {"DcFullScaleNegative", [] { return constant(5 * kRate, -32768); }},
        {"DcQuiet", [] { return constant(5 * kRate, 3); }},
        // The gain creeps toward its cap during silence; full scale right after is the limiter's worst case.
        {"SilenceThenFullScaleSquare", [] { return concat(constant(60 * kRate, 0), square(2 * kRate, 96)); }},
        {"FullScaleSquare", [] { return square(5 * kRate, 480); }},
        {"Sine1Hz", [] { return sine(5 * kRate, 1.0, 32767.0); }},
        {"SineNearNyquist", [] { return sine(5 * kRate, 23990.0, 32767.0); }},
        {"WhiteNoise", [] { return whiteNoise(5 * kRate, 11); }},
        {"RandomBursts", [] { return randomBursts(30 * kRate, 23); }},
    };
    return all;
}

// A split of a stream into buffers of 1 to 3 channels, with empty buffers here and there.
struct Buffer {
    // Counted in samples across all channels, not in frames; the buffer covers frames * channels
    // samples from here.
    std::size_t offset;
    int frames;
    int channels;
};

// Returns buffers that cover the stream in order without gaps or overlap, the same ones for the
// same seed. maxSamples must be at least 3: with three channels a smaller value would leave no
// valid range of frame counts to draw from.
std::vector<Buffer> randomSplit(std::size_t length, unsigned seed, std::size_t maxSamples)
{
    std::mt19937 random(seed);
    std::vector<Buffer> buffers;
    std::size_t offset = 0;
    while (offset < length) {
        const int channels = std::uniform_int_distribution<int>(1, 3)(random);
        if (std::uniform_int_distribution<int>(0, 15)(random) == 0) {
            buffers.push_back({offset, 0, channels});
            continue;
        }
        const std::size_t left = length - offset;
        std::size_t frames = std::uniform_int_distribution<std::size_t>(1, maxSamples / channels)(random);
        // Near the end the buffer shrinks to the whole frames that remain. With 5 samples left and
        // 3 channels it takes 1 frame, leaving 2 samples; if 3 channels are drawn again no whole
        // frame fits, and those 2 go out as a mono buffer that ends the split.
        if (frames * channels > left) {
            frames = left / channels;
            if (frames == 0) {
                buffers.push_back({offset, static_cast<int>(left), 1});
                break;
            }
        }
        buffers.push_back({offset, static_cast<int>(frames), channels});
        offset += frames * channels;
    }
    return buffers;
}

class Leveller : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host, its function table and the store are shared by the whole process, so each test
        // puts them back first; otherwise settings and gains from an earlier test could carry
        // over.
        hostsim::Host::instance().reset();
        ts3Functions = hostsim::Host::instance().functions();
        testing_support::resetStoreToLoadValues();
    }

    void configure(anyID clientID, float targetDB, bool boost)
    {
        StoreEdit edit;
        setClientTargetDB(ClientKey{kConnection, clientID}, targetDB);
        setClientNormalize(ClientKey{kConnection, clientID}, boost);
    }

    // Drops the carried gain and envelope of all speakers. The tests do not call configure again
    // afterwards, so they rely on targets and boost settings staying in place.
    void forgetStates()
    {
        StoreEdit edit;
        forgetAllAgcStates();
    }

    AGCState state(anyID clientID) { return carriedState(ClientKey{kConnection, clientID}).value_or(AGCState{}); }

    static void play(anyID clientID, std::int16_t* samples, int frames, int channels)
    {
        ts3plugin_onEditPlaybackVoiceDataEvent(kConnection, clientID, reinterpret_cast<short*>(samples), frames,
                                               channels);
    }

    // Levels the stream buffer by buffer and returns the output.
    Samples playSplit(anyID clientID, const Samples& input, const std::vector<Buffer>& buffers)
    {
        Samples output = input;
        for (const Buffer& buffer : buffers) {
            play(clientID, output.data() + buffer.offset, buffer.frames, buffer.channels);
        }
        return output;
    }
};

// Stricter than ==: 0.0 and -0.0 count as different, while two NaNs with equal bits count as the
// same.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct TortureCase {
    std::size_t torture;
    float targetDB;
    bool boost;
};

std::string caseName(const ::testing::TestParamInfo<TortureCase>& info)
{
    // GoogleTest allows letters, digits and underscores in these names, so -30 becomes minus30, as
    // in DcQuiet_minus30dB_noBoost. The cast drops fractions: targets -10.0 and -10.5 would give
    // the same name, and GoogleTest rejects duplicates.
    std::string target = std::to_string(static_cast<int>(info.param.targetDB));
    if (target[0] == '-') {
        target = "minus" + target.substr(1);
    }
    return std::string(tortures()[info.param.torture].name) + "_" + target + "dB_" +
           (info.param.boost ? "boost" : "noBoost");
}

std::vector<TortureCase> tortureCases()
{
    std::vector<TortureCase> cases;
    for (std::size_t torture = 0; torture < tortures().size(); ++torture) {
        for (const float targetDB : {-30.0f, -10.0f, 30.0f}) {
            for (const bool boost : {true, false}) {
                cases.push_back({torture, targetDB, boost});
            }
        }
    }
    return cases;
}

class LevellerBounds : public Leveller, public ::testing::WithParamInterface<TortureCase> {};

// Each output keeps its input's sign (or is zero), never leaves the limiter's range, and is at
// most the input times the gain cap; the stored gain never exceeds the cap.
TEST_P(LevellerBounds, OutputNeverWrapsAndGainStaysCapped)
{
    const TortureCase param = GetParam();
    const float gainCap = param.boost ? 15.0f : 1.0f;
    configure(5, param.targetDB, param.boost);

    const Samples input = tortures()[param.torture].make();
    Samples output = input;
    float highestGain = 0.0f;
    for (const Buffer& buffer : randomSplit(input.size(), 5, 4096)) {
        const std::size_t count = static_cast<std::size_t>(buffer.frames) * buffer.channels;
        play(5, output.data() + buffer.offset, buffer.frames, buffer.channels);
        for (std::size_t i = buffer.offset; i < buffer.offset + count; ++i) {
            const int in = input[i];
            const int out = output[i];
            // Both values are held as int, so abs of -32768 does not overflow. With boost an input
            // of 3 may come out as at most 45, without it as at most 3. Opposite signs reveal a
            // wrap-around, as when a boosted 20000 turns negative.
            if ((in > 0 && out < 0) || (in < 0 && out > 0) || (in == 0 && out != 0) || std::abs(out) > 32750 ||
                static_cast<float>(std::abs(out)) > gainCap * static_cast<float>(std::abs(in))) {
                FAIL() << "sample " << i << ": input " << in << " came out as " << out;
            }
        }
        const AGCState now = state(5);
        ASSERT_TRUE(std::isfinite(now.gain) && std::isfinite(now.envelope)) << "after sample " << buffer.offset;
        ASSERT_GE(now.gain, 0.0f);
        ASSERT_LE(now.gain, gainCap) << "after sample " << buffer.offset;
        ASSERT_GE(now.envelope, 0.0f);
        ASSERT_LE(now.envelope, 32768.0f);
        highestGain = std::fmax(highestGain, now.gain);
    }
    RecordProperty("highestGain", std::to_string(highestGain));
}

INSTANTIATE_TEST_SUITE_P(Tortures, LevellerBounds, ::testing::ValuesIn(tortureCases()), caseName);

// A speaker's output and state depend on its own buffers only, however another's interleave.
TEST_F(Leveller, TwoSpeakersNeverInfluenceEachOther)
{
    const Samples first = randomBursts(20 * kRate, 3);
    const Samples second = concat(square(kRate, 96), randomBursts(20 * kRate, 4));
    configure(1, -10.0f, true);
    configure(2, -25.0f, false);
    // Speaker 3 shares speaker 2's settings and plays nothing until the end, when it gets the same
    // buffers and gives the reference for speaker 2 alone.
    configure(3, -25.0f, false);

    const std::vector<Buffer> firstBuffers = randomSplit(first.size(), 1, 4096);
    const std::vector<Buffer> secondBuffers = randomSplit(second.size(), 2, 1500);
    const Samples alone = playSplit(1, first, firstBuffers);
    const AGCState aloneState = state(1);
    // Speaker 1's reference run is done; without this the interleaved run would start from the
    // gain and envelope that run ended with, and the outputs could differ.
    forgetStates();

    Samples firstOut = first;
    Samples secondOut = second;
    std::size_t next = 0;
    for (const Buffer& buffer : firstBuffers) {
        play(1, firstOut.data() + buffer.offset, buffer.frames, buffer.channels);
        // Up to two of speaker 2's buffers follow each one of speaker 1's. The index next runs on
        // across the outer loop, so each is played once and in order.
        for (int burst = 0; burst < 2 && next < secondBuffers.size(); ++burst, ++next) {
            const AGCState before = state(1);
            const Buffer& other = secondBuffers[next];
            play(2, secondOut.data() + other.offset, other.frames, other.channels);
            const AGCState after = state(1);
            ASSERT_TRUE(sameBits(before.gain, after.gain) && sameBits(before.envelope, after.envelope))
                << "speaker 2's buffer at " << other.offset << " changed speaker 1's state";
        }
    }
    // Plays what speaker 2 has left; otherwise the tail of secondOut would still be raw input in
    // the last comparison.
    for (; next < secondBuffers.size(); ++next) {
        const Buffer& other = secondBuffers[next];
        play(2, secondOut.data() + other.offset, other.frames, other.channels);
    }
    EXPECT_EQ(firstOut, alone);
    EXPECT_TRUE(sameBits(state(1).gain, aloneState.gain));
    EXPECT_TRUE(sameBits(state(1).envelope, aloneState.envelope));
    EXPECT_EQ(secondOut, playSplit(3, second, secondBuffers)) << "speaker 2 differs from a speaker alone";
}

// Here torture is an index into tortures(), and channels applies to the whole-buffer run alone, as
// the split runs draw their own channel counts. maxPiece is passed to randomSplit as its limit in
// samples.
struct SplitCase {
    const char* name;
    std::size_t torture;
    int channels;
    bool boost;
    std::size_t maxPiece;
};

class LevellerSplits : public Leveller, public ::testing::WithParamInterface<SplitCase> {};

// The state carries exactly across buffers: any split, with any channel layout, gives the
// same samples and the same final state, bit for bit, as one whole buffer.
TEST_P(LevellerSplits, WholeBufferEqualsAnySplit)
{
    const SplitCase param = GetParam();
    const Samples full = tortures()[param.torture].make();
    // Cut to a multiple of 6 so that 1, 2 or 3 channels divide the whole buffer without a
    // remainder; samples left over would stay unlevelled there and could differ from the split
    // run.
    const Samples input(full.begin(), full.begin() + (full.size() / 6) * 6);
    configure(1, -10.0f, param.boost);
    configure(2, -10.0f, param.boost);

    Samples whole = input;
    play(1, whole.data(), static_cast<int>(input.size()) / param.channels, param.channels);
    const AGCState wholeState = state(1);

    for (unsigned seed = 0; seed < 4; ++seed) {
        SCOPED_TRACE("split seed " + std::to_string(seed));
        // Gives speaker 2 a fresh start for each seed; without it the second split would begin
        // with the gain left by the first.
        forgetStates();
        const Samples split = playSplit(2, input, randomSplit(input.size(), seed, param.maxPiece));
        ASSERT_EQ(split, whole);
        EXPECT_TRUE(sameBits(state(2).gain, wholeState.gain));
        EXPECT_TRUE(sameBits(state(2).envelope, wholeState.envelope));
    }
}

// Positions 8, 3 and 7 are RandomBursts, SilenceThenFullScaleSquare and WhiteNoise. A limit of 7
// gives pieces of at most 7 mono samples, 3 stereo frames or 2 frames of three channels.
INSTANTIATE_TEST_SUITE_P(Splits, LevellerSplits,
                         ::testing::Values(SplitCase{"BurstsStereoTinyPieces", 8, 2, true, 7},
                                           SplitCase{"BurstsMonoLargePieces", 8, 1, true, 4096},
                                           SplitCase{"BurstsThreeChannelsNoBoost", 8, 3, false, 960},
                                           SplitCase{"SilenceThenSquareStereo", 3, 2, true, 4096},
                                           SplitCase{"NoiseMono", 7, 1, false, 33}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The voice hook of the built plug-in, driven through the host simulator with the load-time
// settings (target -10 dB, boost on).
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/leveller/agc_model.h"
#include "tests/support/plugin_fixture.h"

namespace {

using agc_model::Model;
using testing_support::kConnection;

// Starts the plug-in before each test body, so a test that needs its own configuration file has to
// stop it, write the file and start it again. Expected output comes from running the model over a
// copy of the same samples.
class PluginVoice : public testing_support::PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        startPlugin();
    }

    // Copies the input and runs the model over the copy in place. The caller's model keeps its
    // state between calls, so repeated calls with one model stand for successive buffers of one
    // speaker. Level and boost are fixed at the load values, so the result is comparable only with
    // speakers levelled at -10 dB with boost on.
    static std::vector<std::int16_t> levelled(const std::vector<std::int16_t>& input, Model& model)
    {
        std::vector<std::int16_t> out = input;
        model.run(out, Model::amplitudeFor(-10.0f), true);
        return out;
    }

    // The count is cumulative over the test: stopping and starting the plug-in does not reset it.
    int uuidRequests(anyID clientID, uint64 connection = kConnection)
    {
        return host().requests(connection, clientID, CLIENT_UNIQUE_IDENTIFIER);
    }
};

// Settings as the user leaves them in the configuration file; none at all means the load values.
struct LevelSettings {
    // Becomes part of the test name, so it must be unique in the list and hold only letters,
    // digits or underscores.
    const char* name;
    // Null writes no file and also makes the test run every buffer schedule instead of one.
    const char* file;
    // The level the model is given, which is the one expected to apply and not always the one in
    // the file: "targetLevelDB=inf" is paired with -10.
    float targetDB;
    bool boost;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; otherwise failures would show the struct as raw bytes.
void PrintTo(const LevelSettings& c, std::ostream* os)
{
    *os << c.name;
}

// Derives from PluginTest and not from PluginVoice, whose SetUp would start the plug-in before the
// test has written its file.
class PluginVoiceModel : public testing_support::PluginTest, public ::testing::WithParamInterface<LevelSettings> {};

TEST_P(PluginVoiceModel, MatchesThePerSampleModelBitForBit)
{
    const LevelSettings& settings = GetParam();
    if (settings.file != nullptr) {
        testing_support::writeFile(configFile(), settings.file);
    }
    startPlugin();
    const float amplitude = Model::amplitudeFor(settings.targetDB);
    const auto& schedules = agc_model::allSchedules();
    anyID clientID = 1;
    std::uint32_t seed = 21;
    for (agc_model::Signal signal : agc_model::allSignals()) {
        for (int channels = 1; channels <= 3; ++channels) {
            // The load values meet every buffer schedule; other settings a rotating one.
            const std::size_t first = settings.file == nullptr ? 0 : (clientID % schedules.size());
            // The range is half-open, so with a file exactly one schedule runs. The client ID goes
            // up by one per stream, which moves the next stream on to the next schedule.
            const std::size_t last = settings.file == nullptr ? schedules.size() : first + 1;
            for (std::size_t k = first; k < last; ++k) {
                const agc_model::BufferSchedule& schedule = schedules[k];
                SCOPED_TRACE(std::string(agc_model::signalName(signal)) + ", buffers of " + schedule.name +
                             " frames, " + std::to_string(channels) + " channels");
                // The division rounds down so that the stream holds whole frames only: a length of
                // 100 with 3 channels would give 33 frames, or 99 samples.
                const std::size_t frames = agc_model::signalLength(signal) / std::size_t(channels);
                std::vector<std::int16_t> stream = agc_model::makeSignal(signal, frames * channels, seed++);
                std::vector<std::int16_t> expected = stream;
                Model model;
                model.run(expected, amplitude, settings.boost);
                // Offset and count are in frames, while the data pointer moves in samples: offset
                // 480 in stereo starts at sample 960.
                agc_model::forEachBuffer(schedule, frames, [&](std::size_t offset, std::size_t count) {
                    plugin().onEditPlaybackVoiceDataEvent(kConnection, clientID, stream.data() + offset * channels,
                                                          int(count), channels);
                });
                // This form of std::mismatch does not check the end of the second range; it is
                // valid because expected began as a copy of stream and has the same length.
                const auto mismatch = std::mismatch(stream.begin(), stream.end(), expected.begin());
                EXPECT_EQ(mismatch.first, stream.end())
                    << "first difference at sample " << (mismatch.first - stream.begin());
                // A new ID gives the next stream a speaker without history, to match the new Model
                // made for it.
                ++clientID;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PluginVoiceModel,
    ::testing::Values(LevelSettings{"LoadValues", nullptr, -10.0f, true},
                      LevelSettings{"Minus30NoBoost", "globalNormalize=0\ntargetLevelDB=-30\n", -30.0f, false},
                      LevelSettings{"Minus30", "targetLevelDB=-30\n", -30.0f, true},
                      LevelSettings{"Minus10NoBoost", "globalNormalize=0\n", -10.0f, false},
                      LevelSettings{"Zero", "targetLevelDB=0\n", 0.0f, true},
                      LevelSettings{"ZeroNoBoost", "globalNormalize=0\ntargetLevelDB=0\n", 0.0f, false},
                      LevelSettings{"Plus30", "targetLevelDB=30\n", 30.0f, true},
                      LevelSettings{"Plus30NoBoost", "globalNormalize=0\ntargetLevelDB=30\n", 30.0f, false},
                      // Infinities are no levels: the line is skipped, and the load value applies.
                      LevelSettings{"PlusInfinity", "targetLevelDB=inf\n", -10.0f, true},
                      LevelSettings{"PlusInfinityNoBoost", "globalNormalize=0\ntargetLevelDB=inf\n", -10.0f, false},
                      LevelSettings{"MinusInfinity", "targetLevelDB=-30\ntargetLevelDB=-inf\n", -30.0f, true},
                      LevelSettings{"MinusInfinityNoBoost", "globalNormalize=0\ntargetLevelDB=-inf\n", -10.0f, false}),
    [](const ::testing::TestParamInfo<LevelSettings>& info) { return std::string(info.param.name); });

// A hand-edited NaN is no level: its line is skipped, so that no speaker passes untouched while the
// info line says "Levelling"; each is levelled at the level that applies without the line.
TEST_F(PluginVoice, NanTargetFromTheFileIsSkippedAndTheSpeakerLevelled)
{
    // SetUp has already started the plug-in without this file, so it must be restarted for the
    // lines to take effect.
    stopPlugin();
    // All three speakers should end up at -10 dB: the first by the load value, the second by its
    // own valid line, and the third because its skipped line leaves it the general level.
    testing_support::writeFile(configFile(), "targetLevelDB=nan\ntarget_fine=-10\ntarget_odd=-nan\n");
    host().setClient(kConnection, 1, "Plain", "plain");
    host().setClient(kConnection, 2, "Fine", "fine");
    host().setClient(kConnection, 3, "Odd", "odd");
    startPlugin();
    const std::vector<std::int16_t> voice = agc_model::makeSignal(agc_model::Signal::Bursts, 9600, 12);
    Model plain;
    Model fine;
    Model odd;
    // The same input is played three times, but each model carries its state on, so the later
    // rounds also check that the speakers' states continue correctly.
    for (int buffer = 0; buffer < 3; ++buffer) {
        EXPECT_EQ(play(1, voice), levelled(voice, plain));
        EXPECT_EQ(play(2, voice), levelled(voice, fine));
        EXPECT_EQ(play(3, voice), levelled(voice, odd));
    }
    // Guards against an empty pass: if levelling left this signal as it was, the comparisons above
    // would also hold for untouched speakers.
    Model fresh;
    EXPECT_NE(levelled(voice, fresh), voice) << "the signal is one the leveller changes";
}

// A multi-channel buffer is one interleaved stream: cut differently into mono buffers it levels the same.
TEST_F(PluginVoice, InterleavedChannelsLevelAsOneMonoStream)
{
    const std::size_t frames = 48000;
    std::vector<std::int16_t> fullScaleLeft(frames * 2, 0);
    for (std::size_t i = 0; i < frames; ++i) {
        // A square wave with 50 frames per half: frames 0 to 49 are at 32767, 50 to 99 at -32768.
        // Odd indexes, the right channel, stay at zero.
        fullScaleLeft[2 * i] = (i / 50) % 2 == 0 ? 32767 : -32768;
    }
    const struct {
        const char* name;
        int channels;
        std::vector<std::int16_t> stream;
    } cases[] = {
        {"full-scale left, silent right", 2, fullScaleLeft},
        {"stereo noise", 2, agc_model::makeSignal(agc_model::Signal::Noise, frames * 2, 5)},
        {"three channels of speech-like bursts", 3, agc_model::makeSignal(agc_model::Signal::Bursts, frames * 3, 6)},
    };
    anyID clientID = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two runs need separate IDs, or the second would continue from the state the first
        // left behind.
        const anyID multi = clientID++;
        const anyID mono = clientID++;
        std::vector<std::int16_t> multiOut = c.stream;
        for (std::size_t f = 0; f < frames; f += 960) {
            const std::size_t n = std::min<std::size_t>(960, frames - f);
            plugin().onEditPlaybackVoiceDataEvent(kConnection, multi, multiOut.data() + f * c.channels, int(n),
                                                  c.channels);
        }
        std::vector<std::int16_t> monoOut = c.stream;
        // 1001 is a multiple of neither 2 nor 3, so cuts also fall inside frames: in stereo the
        // first buffer ends between the left and right sample of frame 500. The last buffer is
        // shorter, 905 of 96000 samples.
        for (std::size_t s = 0; s < monoOut.size(); s += 1001) {
            const std::size_t n = std::min<std::size_t>(1001, monoOut.size() - s);
            plugin().onEditPlaybackVoiceDataEvent(kConnection, mono, monoOut.data() + s, int(n), 1);
        }
        EXPECT_EQ(multiOut, monoOut);
        EXPECT_NE(multiOut, c.stream);
    }
}

// Speakers talking in turns, also the same client ID on two connections: each comes out as if it had been alone.
TEST_F(PluginVoice, SpeakersKeepIndependentStates)
{
    const std::vector<std::int16_t> loud = agc_model::makeSignal(agc_model::Signal::LoudSine, 96000, 1);
    const std::vector<std::int16_t> quiet = agc_model::makeSignal(agc_model::Signal::QuietNoise, 96000, 2);
    Model loudModel;
    Model quietModel;
    // The model takes the whole stream in one call while the plug-in gets 960 samples at a time.
    // It also leaves loudModel at the end of the stream, where the last check of this test picks
    // it up.
    const std::vector<std::int16_t> loudExpected = levelled(loud, loudModel);
    const std::vector<std::int16_t> quietExpected = levelled(quiet, quietModel);

    std::vector<std::int16_t> loudOut = loud;
    std::vector<std::int16_t> quietOut = quiet;
    // Passes a fixed 960 samples without a check for a shorter tail, so both streams must have the
    // same length and it must be a multiple of 960; 96000 gives 100 turns.
    for (std::size_t s = 0; s < loud.size(); s += 960) {
        plugin().onEditPlaybackVoiceDataEvent(kConnection, 1, loudOut.data() + s, 960, 1);
        plugin().onEditPlaybackVoiceDataEvent(kConnection, 2, quietOut.data() + s, 960, 1);
    }
    EXPECT_EQ(loudOut, loudExpected);
    EXPECT_EQ(quietOut, quietExpected);

    // The same client ID on another connection is someone else: a first buffer from a fresh state.
    const std::vector<std::int16_t> more(4800, 15000);
    Model otherModel;
    EXPECT_EQ(play(1, more, 1, kConnection + 1), levelled(more, otherModel));
    EXPECT_EQ(uuidRequests(1, kConnection + 1), 1);
    EXPECT_EQ(play(1, more, 1), levelled(more, loudModel)) << "the first connection's speaker goes on as it was";
}

struct IdentifierCase {
    const char* name;
    hostsim::HostAnswer answer;
    // One only where the host really hands out a string; a failure or a null result leaves nothing
    // to release.
    std::size_t releasedPerLookup;
};

void PrintTo(const IdentifierCase& c, std::ostream* os)
{
    *os << c.name;
}

class PluginIdentifier : public PluginVoice, public ::testing::WithParamInterface<IdentifierCase> {};

// Asked at the first buffer only, again after shutdown; every string handed out comes back once.
TEST_P(PluginIdentifier, AskedOncePerClientUntilShutdown)
{
    const IdentifierCase& c = GetParam();
    // Set after the plug-in has started but before client 9 is first heard, which is when the
    // identifier is requested.
    host().setUniqueIdentifier(kConnection, 9, c.answer);
    const std::vector<std::int16_t> voice = agc_model::makeSignal(agc_model::Signal::Sine, 960, 4);

    Model model;
    // The expected samples do not depend on the host's answer: a speaker whose lookup fails is
    // levelled like any other.
    for (int buffer = 0; buffer < 5; ++buffer) {
        EXPECT_EQ(play(9, voice), levelled(voice, model));
    }
    EXPECT_EQ(uuidRequests(9), 1);
    EXPECT_EQ(host().releasedStrings(), c.releasedPerLookup);
    EXPECT_EQ(host().outstandingStrings(), 0u);

    stopPlugin();
    startPlugin();
    Model fresh;
    EXPECT_EQ(play(9, voice), levelled(voice, fresh)) << "a fresh state after shutdown";
    EXPECT_EQ(play(9, voice), levelled(voice, fresh));
    EXPECT_EQ(uuidRequests(9), 2);
    EXPECT_EQ(host().releasedStrings(), 2 * c.releasedPerLookup);
    // Counts requests of every kind over both runs, so the two identifier lookups must account for
    // all of them.
    EXPECT_EQ(host().totalRequests(), 2) << "nothing but the identifier is asked for";
}

INSTANTIATE_TEST_SUITE_P(Host, PluginIdentifier,
                         ::testing::Values(IdentifierCase{"Failure", hostsim::HostAnswer::failure(), 0},
                                           IdentifierCase{"NullOnSuccess", hostsim::HostAnswer::nullOnSuccess(), 0},
                                           IdentifierCase{"Value", hostsim::HostAnswer::of("pQ7+ab/cd=="), 1}),
                         [](const ::testing::TestParamInfo<IdentifierCase>& info) {
                             return std::string(info.param.name);
                         });

// The built library pins the float environment itself: a host thread rounding toward zero with
// flush-to-zero gets the IEEE-default output and its own settings back.
TEST_F(PluginVoice, HostFloatEnvironmentChangesNoSample)
{
    const std::vector<std::int16_t> voice = agc_model::makeSignal(agc_model::Signal::Bursts, 200000, 8);
    Model model;
    const std::vector<std::int16_t> expected = levelled(voice, model);

    // The default MXCSR value with flush-to-zero (0x8000), denormals-are-zero (0x0040) and
    // rounding toward zero (0x6000) added, which makes 0xFFC0. The sticky exception flags in the
    // low six bits are clear.
    const unsigned int hostMxcsr = 0x1F80 | 0x8000 | 0x0040 | 0x6000;
    std::vector<std::int16_t> actual = voice;
    std::vector<std::int16_t> skewed;
    unsigned int mxcsrAfter = 0;
    // MXCSR belongs to the thread, so the changed settings stay away from the thread that computed
    // the expected samples.
    std::thread audioThread([&] {
        _mm_setcsr(hostMxcsr);
        Model skewedModel;
        skewed = levelled(voice, skewedModel);
        // The model's own arithmetic may have raised sticky exception flags; loading the value
        // again clears them, so that the final comparison sees only what the plug-in calls leave
        // behind.
        _mm_setcsr(hostMxcsr);
        for (std::size_t s = 0; s < actual.size(); s += 960) {
            plugin().onEditPlaybackVoiceDataEvent(kConnection, 3, actual.data() + s,
                                                  int(std::min<std::size_t>(960, actual.size() - s)), 1);
        }
        // Read straight after the last buffer and on this thread, as the main thread has a
        // register state of its own.
        mxcsrAfter = _mm_getcsr();
    });
    audioThread.join();

    // Shows that the check below can fail: without a difference here, a plug-in that ignored the
    // host's environment would pass too.
    EXPECT_NE(skewed, expected) << "this signal must be one that the host's environment would change";
    EXPECT_EQ(actual, expected);
    // Compares the whole register, so a status flag left raised by the plug-in fails the test just
    // as a changed rounding mode does.
    EXPECT_EQ(mxcsrAfter, hostMxcsr);
}

}  // namespace

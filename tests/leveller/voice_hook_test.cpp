// The voice hook linked in directly, so that tables can be set before a speaker's first buffer
// and the carried state can be read back bit for bit. The host is the simulator.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/simulator/host_simulator.h"
#include "ts3api/entry_points.h"
#include "ts3api/host_functions.h"
#include "settings/settings.h"
#include "settings/speaker_slots.h"
#include "tests/support/linked_store_test.h"
#include "tests/support/store_reset.h"
#include "tests/leveller/agc_model.h"
#include "leveller/quiet_pauses.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using agc_model::bits;
using agc_model::Model;

// play, stateOf and uuidRequests all work on this connection. A test that needs another tab builds
// its own ClientKey or calls the hook directly.
constexpr uint64 kConnection = 1;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

ClientKey key(anyID clientID)
{
    return ClientKey{kConnection, clientID};
}

// Tests feed the same samples to the real hook and to a Model, then compare the returned samples
// and the state carried to the next buffer. A Model therefore has to see exactly the buffers its
// speaker was levelled on, in the same order, and none of those that passed untouched.
class VoiceHook : public testing_support::LinkedStoreTest {
protected:

    // The hook edits samples in place, so taking them by value leaves the caller's input intact
    // for comparison. The hook counts samples per channel: 960 samples with 2 channels are passed
    // as 480. Because of the division, channels must not be zero here; the tests of such counts
    // call the hook themselves.
    static std::vector<std::int16_t> play(anyID clientID, std::vector<std::int16_t> samples, int channels = 1)
    {
        ts3plugin_onEditPlaybackVoiceDataEvent(kConnection, clientID, samples.data(),
                                               static_cast<int>(samples.size()) / channels, channels);
        return samples;
    }

    static std::optional<AGCState> stateOf(anyID clientID) { return carriedState(key(clientID)); }

    // Comparing bit patterns makes a difference in the last place, or between 0 and -0, count as a
    // failure. The ASSERT leaves only this helper when there is no state, so the calling test runs
    // on.
    static void expectState(anyID clientID, const Model& model)
    {
        const std::optional<AGCState> state = stateOf(clientID);
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(bits(state->gain), bits(model.gain)) << state->gain << " vs " << model.gain;
        EXPECT_EQ(bits(state->envelope), bits(model.envelope)) << state->envelope << " vs " << model.envelope;
    }

    // Requires a state that exists and that no sample has moved yet. A speaker without any state
    // fails here; that case is tested with has_value() on stateOf.
    static void expectFreshState(anyID clientID) { expectState(clientID, Model{}); }

    // This count is how tests tell a first buffer from a later one: a first buffer asks the host
    // for the identifier, and while the speaker's state exists further buffers do not ask again.
    static int uuidRequests(anyID clientID)
    {
        return host().requests(kConnection, clientID, CLIENT_UNIQUE_IDENTIFIER);
    }

    // The model is taken and returned by value, so the caller's copy stays at its earlier point.
    // Without one given, the run starts from a fresh speaker.
    static Model modelAfter(const std::vector<std::int16_t>& input, float targetDB, bool boost, Model model = {})
    {
        std::vector<std::int16_t> copy = input;
        model.run(copy, Model::amplitudeFor(targetDB), boost);
        return model;
    }

    // Advances the caller's model through the reference, so repeated calls follow one speaker from
    // buffer to buffer. Use one call per levelled play of that speaker; an extra or missing call
    // puts the model out of step with the hook.
    static std::vector<std::int16_t> modelOutput(const std::vector<std::int16_t>& input, float targetDB, bool boost,
                                                 Model& model)
    {
        std::vector<std::int16_t> out = input;
        model.run(out, Model::amplitudeFor(targetDB), boost);
        return out;
    }
};

// Every channel count, target and boost through the real hook: outputs and carried state, bit for bit.
TEST_F(VoiceHook, MatchesThePerSampleModelBitForBit)
{
    // The client ID picks the case: its remainder by 7 picks the target, and the boost flips every
    // 7 IDs, so any 14 consecutive IDs pair each target with both boosts. ID 100 gives 100 % 7 =
    // 2, so 0 dB, and 100 / 7 = 14, even, so boost; ID 105 gives -30 dB without boost.
    const float targets[] = {-30.0f, -10.0f, 0.0f, 30.0f, kInf, -kInf, -20.0f};
    anyID clientID = 100;
    std::uint32_t seed = 7;
    for (agc_model::Signal signal : agc_model::allSignals()) {
        for (const agc_model::BufferSchedule& schedule : agc_model::allSchedules()) {
            for (int channels = 1; channels <= 3; ++channels) {
                const float target = targets[clientID % 7];
                const bool boost = (clientID / 7) % 2 == 0;
                SCOPED_TRACE(std::string(agc_model::signalName(signal)) + ", buffers of " + schedule.name +
                             " frames, " + std::to_string(channels) + " channels, target " + std::to_string(target) +
                             (boost ? ", boost" : ", no boost"));
                {
                    // The braces end the edit before the first buffer is played, so the settings
                    // are in place when the hook reads them.
                    StoreEdit edit;
                    setClientTargetDB(key(clientID), target);
                    setClientNormalize(key(clientID), boost);
                }
                // The division rounds down so that the stream holds whole frames only: a signal of
                // 1000 samples with 3 channels becomes 333 frames, or 999 samples.
                const std::size_t frames = agc_model::signalLength(signal) / std::size_t(channels);
                std::vector<std::int16_t> stream = agc_model::makeSignal(signal, frames * channels, seed++);
                Model model;
                const float amplitude = Model::amplitudeFor(target);
                // The callback cannot stop forEachBuffer, so after the first mismatch the
                // remaining calls return at once. Hook and model have parted by then, and each
                // later buffer would only repeat the failure.
                bool same = true;
                agc_model::forEachBuffer(schedule, frames, [&](std::size_t offset, std::size_t count) {
                    if (!same) {
                        return;
                    }
                    short* buffer = stream.data() + offset * channels;
                    // Copied before the hook runs, because the hook overwrites this stretch of the
                    // stream. The model then works on the same unlevelled input.
                    std::vector<std::int16_t> expected(buffer, buffer + count * channels);
                    model.run(expected, amplitude, boost);
                    ts3plugin_onEditPlaybackVoiceDataEvent(kConnection, clientID, buffer, int(count), channels);
                    if (!std::equal(expected.begin(), expected.end(), buffer)) {
                        ADD_FAILURE() << "buffer at frame " << offset << " differs from the model";
                        same = false;
                        return;
                    }
                    // The state is checked after each buffer as well, since a small difference in
                    // gain or envelope can vanish when samples are rounded to 16 bits and would
                    // show only much later.
                    const std::optional<AGCState> state = stateOf(clientID);
                    if (!state || bits(state->gain) != bits(model.gain) ||
                        bits(state->envelope) != bits(model.envelope)) {
                        ADD_FAILURE() << "state after frame " << offset + count << " differs from the model";
                        same = false;
                    }
                });
                // A new ID gives the next case a speaker without state, and also moves on to the
                // next target and boost.
                ++clientID;
            }
        }
    }
}

TEST_F(VoiceHook, AgcOffPassesEverythingAndKeepsStates)
{
    const std::vector<std::int16_t> loud(2000, 20000);
    play(1, loud);
    // These speakers have no settings of their own, so the global ones apply: -10 dB with boost.
    // The model sees the first buffer only, which is what the state must still equal after the
    // buffers that pass untouched.
    const Model afterFirst = modelAfter(loud, -10.0f, true);
    {
        StoreEdit edit;
        pluginEnabled = false;
    }
    // Client 1 already has a state, which must not advance; client 2 has none, and must neither
    // get one nor have its identifier looked up.
    EXPECT_EQ(play(1, loud), loud);
    EXPECT_EQ(play(2, loud), loud);
    EXPECT_FALSE(stateOf(2).has_value()) << "no state is created while the AGC is off";
    EXPECT_EQ(uuidRequests(2), 0);
    expectState(1, afterFirst);

    {
        StoreEdit edit;
        pluginEnabled = true;
    }
    // Continues from the state before the pause. A fresh Model here would describe a speaker who
    // had lost its state while the AGC was off.
    Model model = afterFirst;
    EXPECT_EQ(play(1, loud), modelOutput(loud, -10.0f, true, model)) << "resumes from the stored state";
    expectState(1, model);
}

TEST_F(VoiceHook, IgnoredClientPassesUntouchedAndKeepsItsState)
{
    const std::vector<std::int16_t> loud(2000, -20000);
    play(1, loud);
    const Model afterFirst = modelAfter(loud, -10.0f, true);
    {
        // One client with a state and one without: an ignore set by hand must leave the first
        // state alone and keep the second from coming into being.
        StoreEdit edit;
        setIgnored(key(1), true);
        setIgnored(key(2), true);
    }
    EXPECT_EQ(play(1, loud), loud);
    EXPECT_EQ(play(2, loud), loud);
    EXPECT_FALSE(stateOf(2).has_value());
    EXPECT_EQ(uuidRequests(2), 0) << "an ignored client's identifier is not asked for";
    expectState(1, afterFirst);

    {
        StoreEdit edit;
        setIgnored(key(1), false);
    }
    Model model = afterFirst;
    EXPECT_EQ(play(1, loud), modelOutput(loud, -10.0f, true, model));
    expectState(1, model);
}

// With 200 present speakers in each of three tabs the client-ID table goes out in chunks, each edit
// copying only what it changed: every kind of change still reaches the hook, and no other speaker's.
TEST_F(VoiceHook, EveryChangeOfTheClientTablesReachesTheHookAmongManySpeakers)
{
    constexpr anyID kPresent = 200;
    const std::vector<std::int16_t> loud(960, 20000);
    std::vector<ClientKey> present;
    std::set<ClientKey> ignored;
    for (anyID client = 1; client <= kPresent; ++client) {
        for (const uint64 tab : {1, 2, 3}) {
            present.push_back(ClientKey{tab, client});
        }
    }
    // Compares each speaker's buffer, changed or unchanged, with the set kept by hand in ignored.
    // Both containers are captured by reference, so every edit below must be mirrored in ignored
    // before the next call. An ASSERT failure ends only this call, so later stages still run.
    const auto expectTheHookFollows = [&](const char* change) {
        for (const ClientKey& speaker : present) {
            std::vector<std::int16_t> samples = loud;
            ts3plugin_onEditPlaybackVoiceDataEvent(speaker.connection, speaker.client, samples.data(),
                                                   static_cast<int>(samples.size()), 1);
            ASSERT_EQ(samples == loud, ignored.count(speaker) != 0)
                << "after " << change << ": client " << speaker.client << " of tab " << speaker.connection;
        }
    };
    {
        StoreEdit edit;
        for (const ClientKey& speaker : present) {
            if (speaker.client % 3 == 0) {
                setIgnored(speaker, true);
                ignored.insert(speaker);
            }
        }
    }
    expectTheHookFollows("every third client ignored");
    {
        StoreEdit edit;
        // Client 30 is divisible by 3 and so was ignored, while 31 was not; the two swap. Client
        // 99 was ignored as well, and the target of its own set in the same edit must not lift
        // that ignore, which is why ignored has no change for it.
        setIgnored(ClientKey{2, 30}, false);
        setIgnored(ClientKey{2, 31}, true);
        setClientTargetDB(ClientKey{1, 99}, -20.0f);
    }
    ignored.erase(ClientKey{2, 30});
    ignored.insert(ClientKey{2, 31});
    expectTheHookFollows("an ignore lifted and one set");
    {
        StoreEdit edit;
        // Both IDs are multiples of 3 and so were ignored. A leave drops that ignore, and whoever
        // plays under the ID next is levelled.
        forgetClient(ClientKey{1, 60});
        forgetClient(ClientKey{3, 198});
    }
    ignored.erase(ClientKey{1, 60});
    ignored.erase(ClientKey{3, 198});
    expectTheHookFollows("two ignored clients' leaves");
    {
        StoreEdit edit;
        forgetConnection(2);
    }
    {
        StoreEdit edit;
        connectionOpened(2);
    }
    // Closing the tab drops every ignore in it, including the one set on client 31, though the
    // same client IDs play again afterwards. Erasing a key that is not in the set does nothing, so
    // the loop need not know which ones were ignored.
    for (anyID client = 1; client <= kPresent; ++client) {
        ignored.erase(ClientKey{2, client});
    }
    expectTheHookFollows("the middle tab closed and opened again");

    // An ignore a first buffer adopted stays the client's own once its remembered entry is gone.
    const ClientKey newcomer{3, kPresent + 1};
    host().setUniqueIdentifier(newcomer.connection, newcomer.client, hostsim::HostAnswer::of("newcomer="));
    {
        StoreEdit edit;
        persistentIgnored.insert("newcomer=");
    }
    present.push_back(newcomer);
    ignored.insert(newcomer);
    expectTheHookFollows("a remembered ignore adopted");
    {
        StoreEdit edit;
        // Forgetting the states makes the newcomer's next buffer a first buffer again, which finds
        // nothing remembered. It still has to pass untouched, which shows that the ignore was
        // stored under the client ID.
        persistentIgnored.erase("newcomer=");
        forgetAllAgcStates();
    }
    expectTheHookFollows("the remembered ignore removed and every state forgotten");
}

// A buffer without samples still counts as the first buffer: state, identifier and adoption. So
// does one whose counts are not counts (two negatives make no number of samples to level).
TEST_F(VoiceHook, EmptyBufferCreatesStateAndAdoptsButTouchesNothing)
{
    const struct {
        int sampleCount;
        int channels;
    } cases[] = {{0, 1}, {0, 2}, {480, 0}, {0, 0}, {-5, 2}, {5, -2}, {-480, 0}, {-5, -2}, {-1, -1}};

    anyID clientID = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE("samples per channel " + std::to_string(c.sampleCount) + ", channels " +
                     std::to_string(c.channels));
        const std::string uuid = "speaker" + std::to_string(clientID) + "=";
        host().setUniqueIdentifier(kConnection, clientID, hostsim::HostAnswer::of(uuid));
        {
            StoreEdit edit;
            persistentTargetDBs[uuid] = -25.0f;
            persistentClientNormalizeOverrides[uuid] = false;
        }
        std::vector<std::int16_t> buffer(64, 12345);
        ts3plugin_onEditPlaybackVoiceDataEvent(kConnection, clientID, buffer.data(), c.sampleCount, c.channels);
        EXPECT_EQ(buffer, std::vector<std::int16_t>(64, 12345));
        expectFreshState(clientID);
        EXPECT_EQ(uuidRequests(clientID), 1);
        {
            StoreEdit edit;
            EXPECT_TRUE(clientTargetDB(key(clientID)).has_value());
            EXPECT_EQ(clientTargetDB(key(clientID)).value(), -25.0f);
            EXPECT_TRUE(clientNormalize(key(clientID)).has_value());
            EXPECT_FALSE(clientNormalize(key(clientID)).value());
        }

        // Later empty buffers leave a used state as it was.
        const std::vector<std::int16_t> voice(1500, 9000);
        play(clientID, voice);
        const Model used = modelAfter(voice, -25.0f, false);
        ts3plugin_onEditPlaybackVoiceDataEvent(kConnection, clientID, buffer.data(), c.sampleCount, c.channels);
        EXPECT_EQ(buffer, std::vector<std::int16_t>(64, 12345));
        expectState(clientID, used);
        EXPECT_EQ(uuidRequests(clientID), 1);
        ++clientID;
    }
}

TEST_F(VoiceHook, RememberedIgnoreAppliesFromTheFirstBufferWithoutAdoption)
{
    host().setUniqueIdentifier(kConnection, 4, hostsim::HostAnswer::of("quiet please="));
    {
        StoreEdit edit;
        persistentIgnored.insert("quiet please=");
        persistentTargetDBs["quiet please="] = -25.0f;
        persistentClientNormalizeOverrides["quiet please="] = false;
    }
    const std::vector<std::int16_t> loud(960, 30000);
    EXPECT_EQ(play(4, loud), loud);
    EXPECT_EQ(play(4, loud), loud);
    // Unlike an ignore set by hand beforehand, a remembered one becomes known only through the
    // identifier, which a first buffer asks for. The speaker therefore gets a state, but no sample
    // moves it.
    expectFreshState(4);
    EXPECT_EQ(uuidRequests(4), 1);
    {
        StoreEdit edit;
        EXPECT_TRUE(isIgnored(key(4)));
        EXPECT_FALSE(clientTargetDB(key(4)).has_value()) << "the remembered target is not adopted";
        EXPECT_FALSE(clientNormalize(key(4)).has_value()) << "the remembered boost is not adopted";
        setIgnored(key(4), false);
    }
    // Taken off the ignore list, it is levelled with the global settings from its fresh state.
    Model model;
    EXPECT_EQ(play(4, loud), modelOutput(loud, -10.0f, true, model));
    expectState(4, model);
}

TEST_F(VoiceHook, RememberedTargetAndBoostApplyFromTheFirstBufferOnce)
{
    const std::string uuid = "remembered=";
    host().setUniqueIdentifier(kConnection, 5, hostsim::HostAnswer::of(uuid));
    {
        StoreEdit edit;
        persistentTargetDBs[uuid] = -25.0f;
        persistentClientNormalizeOverrides[uuid] = false;
        setClientTargetDB(key(5), 12.0f);  // replaced by the adoption
    }
    const std::vector<std::int16_t> quiet(4800, 700);
    Model model;
    EXPECT_EQ(play(5, quiet), modelOutput(quiet, -25.0f, false, model));
    expectState(5, model);
    {
        StoreEdit edit;
        // The 12 dB set by hand before the first buffer has given way to the remembered -25 dB.
        EXPECT_EQ(clientTargetDB(key(5)).value(), -25.0f);
        EXPECT_FALSE(clientNormalize(key(5)).value());
        // Later changes to the remembered tables are not adopted while the state exists.
        persistentTargetDBs[uuid] = 0.0f;
        persistentClientNormalizeOverrides[uuid] = true;
    }
    // The same model runs on, so this is the speaker's second buffer under the adopted values,
    // although the remembered tables now say 0 dB with boost.
    EXPECT_EQ(play(5, quiet), modelOutput(quiet, -25.0f, false, model));
    EXPECT_EQ(uuidRequests(5), 1);

    // Once the states are forgotten, the next buffer adopts anew.
    {
        StoreEdit edit;
        forgetAllAgcStates();
    }
    Model fresh;
    EXPECT_EQ(play(5, quiet), modelOutput(quiet, 0.0f, true, fresh));
    EXPECT_EQ(uuidRequests(5), 2);
}

// More first buffers than the adoption queue holds before the GUI side next looks: the one that
// found it full keeps its adoption, levels with it, and hands it over at its next buffer.
TEST_F(VoiceHook, AnAdoptionTheQueueHadNoRoomForIsHandedOverAtTheNextBuffer)
{
    const std::vector<std::int16_t> voice(64, 9000);
    {
        StoreEdit edit;
        persistentTargetDBs["crowd="] = -25.0f;
    }
    // Clients 1 to kAdoptionRingSize fill the queue, and this one comes right after. No edit or
    // view may be opened inside the loop, since that would empty the queue and make room.
    const auto last = static_cast<anyID>(kAdoptionRingSize + 1);
    for (anyID id = 1; id <= last; ++id) {
        host().setUniqueIdentifier(kConnection, id, hostsim::HostAnswer::of("crowd="));
        play(id, voice);
    }
    // Run once for its state alone; the output is dropped. The same model then goes on to predict
    // the speaker's second buffer below.
    Model model;
    modelOutput(voice, -25.0f, true, model);
    expectState(last, model);
    {
        // Opening the view takes over what is queued, which also makes room for the last speaker's
        // adoption. The first and last queued entries are checked, then the one left out.
        StoreView view;
        EXPECT_EQ(clientTargetDB(key(1)), std::optional<float>(-25.0f));
        EXPECT_EQ(clientTargetDB(key(last - 1)), std::optional<float>(-25.0f));
        EXPECT_FALSE(clientTargetDB(key(last)).has_value()) << "the queue was full";
    }
    EXPECT_EQ(play(last, voice), modelOutput(voice, -25.0f, true, model));
    // A new view is needed, because the adoption handed over by the buffer just played reaches the
    // tables only when the GUI side looks again.
    StoreView view;
    EXPECT_EQ(clientTargetDB(key(last)), std::optional<float>(-25.0f));
}

// The gain the GUI side may show for a speaker: the carried one after its last buffer, nothing
// before its first buffer or once it is forgotten.
TEST_F(VoiceHook, HeardGainIsTheCarriedGainWhileTheStateExists)
{
    const std::vector<std::int16_t> loud(2000, 20000);
    EXPECT_FALSE(heardGain(key(70)).has_value()) << "never heard";
    play(70, loud);
    ASSERT_TRUE(heardGain(key(70)).has_value());
    EXPECT_EQ(bits(*heardGain(key(70))), bits(stateOf(70)->gain));
    EXPECT_LT(*heardGain(key(70)), 1.0f);
    EXPECT_FALSE(heardGain(ClientKey{2, 70}).has_value()) << "the same client ID on another connection";

    host().setUniqueIdentifier(kConnection, 71, hostsim::HostAnswer::of("hushed="));
    {
        StoreEdit edit;
        persistentIgnored.insert("hushed=");
    }
    play(71, loud);
    // A remembered ignore creates the state but never levels, so the gain reads 1 rather than
    // being absent.
    EXPECT_EQ(heardGain(key(71)), std::optional<float>(1.0f)) << "a state without a levelled buffer";

    {
        StoreEdit edit;
        forgetClient(key(70));
    }
    EXPECT_FALSE(heardGain(key(70)).has_value()) << "forgotten";
    EXPECT_TRUE(heardGain(key(71)).has_value());
    {
        StoreEdit edit;
        forgetAllAgcStates();
    }
    EXPECT_FALSE(heardGain(key(71)).has_value());
}

// What the GUI side does while a first buffer waits for the host's identifier: that buffer adopts
// against what it read before, and the GUI side's change wins from then on.
struct DuringLookup {
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing and have to name
    // client 60 themselves.
    void (*action)();
    float levelAfter;  // the next buffer's target
    bool boostAfter;
    std::optional<float> ownTarget;  // the client-ID tables afterwards
    std::optional<bool> ownBoost;
    // Also tells the test whether the state survived: 2 means that it was forgotten during the
    // lookup and the model has to start afresh.
    int lookups;  // identifier requests after the next buffer
};

// GoogleTest finds this overload by its name and arguments and prints the case's name instead of
// the struct's raw bytes.
void PrintTo(const DuringLookup& c, std::ostream* os)
{
    *os << c.name;
}

// A changed global target does not matter to a speaker who adopted its own. ResetAll keeps the
// state, hence one lookup, but the adoption read before the reset must not bring -25 dB back: the
// next buffer uses the global -20 dB with boost that resetStoreToDefaults leaves, not the -10 dB
// the tests start from.
const DuringLookup kDuringLookup[] = {
    {"OtherSetting", [] { StoreEdit edit; targetLevelDB = 3.0f; }, -25.0f, false, -25.0f, false, 1},
    // Forgotten while it looked: the next buffer is a first buffer again and adopts anew.
    {"ClientLeft", [] { StoreEdit edit; forgetClient(ClientKey{kConnection, 60}); }, -25.0f, false, -25.0f, false, 2},
    {"ResetAll", [] { StoreEdit edit; resetStoreToDefaults(); }, -20.0f, true, std::nullopt, std::nullopt, 1},
    // Entry by entry: the own target set meanwhile wins, the adopted boost stays.
    {"OwnTargetSet", [] { StoreEdit edit; setClientTargetDB(ClientKey{kConnection, 60}, 4.0f); }, 4.0f, false, 4.0f,
     false, 1},
};

class VoiceHookDuringLookup : public VoiceHook, public ::testing::WithParamInterface<DuringLookup> {};

TEST_P(VoiceHookDuringLookup, TheFirstBufferAdoptsWhatItReadAndTheChangeWinsAfterwards)
{
    const DuringLookup& c = GetParam();
    host().setUniqueIdentifier(kConnection, 60, hostsim::HostAnswer::of("sixty="));
    {
        StoreEdit edit;
        persistentTargetDBs["sixty="] = -25.0f;
        persistentClientNormalizeOverrides["sixty="] = false;
    }
    // Has to be set up before the first play, whose identifier request triggers the action while
    // that buffer is still being handled.
    host().onNextRequest(kConnection, 60, CLIENT_UNIQUE_IDENTIFIER, c.action);
    const std::vector<std::int16_t> voice(4800, 9000);
    Model model;
    EXPECT_EQ(play(60, voice), modelOutput(voice, -25.0f, false, model)) << "levelled with what it adopted";
    if (c.lookups == 2) {
        model = Model{};  // forgotten: the next buffer starts afresh
    }
    EXPECT_EQ(play(60, voice), modelOutput(voice, c.levelAfter, c.boostAfter, model));
    EXPECT_EQ(uuidRequests(60), c.lookups);
    StoreView view;
    EXPECT_EQ(clientTargetDB(key(60)), c.ownTarget);
    EXPECT_EQ(clientNormalize(key(60)), c.ownBoost);
}

INSTANTIATE_TEST_SUITE_P(Changes, VoiceHookDuringLookup, ::testing::ValuesIn(kDuringLookup),
                         [](const ::testing::TestParamInfo<DuringLookup>& info) { return std::string(info.param.name); });

// Without an identifier nothing remembered is consulted, not even an entry under "".
TEST_F(VoiceHook, MissingIdentifierSkipsTheRememberedTables)
{
    const hostsim::HostAnswer answers[] = {hostsim::HostAnswer::failure(), hostsim::HostAnswer::nullOnSuccess(),
                                           hostsim::HostAnswer::of("")};
    {
        StoreEdit edit;
        // Each remembered value departs from the global settings, so using any of them would show:
        // the buffer would pass untouched, be levelled to -25 dB, or go without the boost.
        persistentIgnored.insert("");
        persistentTargetDBs[""] = -25.0f;
        persistentClientNormalizeOverrides[""] = false;
    }
    anyID clientID = 20;
    for (const hostsim::HostAnswer& answer : answers) {
        SCOPED_TRACE(clientID);
        host().setUniqueIdentifier(kConnection, clientID, answer);
        const std::vector<std::int16_t> quiet(4800, 700);
        Model model;
        EXPECT_EQ(play(clientID, quiet), modelOutput(quiet, -10.0f, true, model));
        // The second buffer shows that a lookup without a usable answer is not tried again: the
        // state made by the first buffer is enough to settle it.
        EXPECT_EQ(play(clientID, quiet), modelOutput(quiet, -10.0f, true, model));
        EXPECT_EQ(uuidRequests(clientID), 1) << "the lookup is not repeated";
        StoreEdit edit;
        EXPECT_FALSE(isIgnored(key(clientID)));
        EXPECT_FALSE(clientTargetDB(key(clientID)).has_value());
        EXPECT_FALSE(clientNormalize(key(clientID)).has_value());
        ++clientID;
    }
}

// A target that is not a number passes the buffer untouched and leaves the state as it was.
TEST_F(VoiceHook, NanTargetPassesTheBufferAndKeepsTheState)
{
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "own target" : "global target");
        // Both passes have to start from the same store; otherwise the second would inherit the
        // first one's settings and states.
        testing_support::resetStoreToLoadValues();
        const anyID clientID = own ? 30 : 31;
        auto setTarget = [&](float target) {
            StoreEdit edit;
            if (own) {
                setClientTargetDB(key(clientID), target);
            } else {
                targetLevelDB = target;
            }
        };
        const std::vector<std::int16_t> voice = agc_model::makeSignal(agc_model::Signal::Bursts, 48000, 3);

        // The first buffer arrives with no usable target. It must still create the state and ask
        // for the identifier, so that the next buffer, with a valid target, levels from a fresh
        // state without a second lookup.
        setTarget(kNaN);
        EXPECT_EQ(play(clientID, voice), voice);
        expectFreshState(clientID);
        EXPECT_EQ(uuidRequests(clientID), 1) << "the first buffer is still the first buffer";

        setTarget(-10.0f);
        Model model;
        EXPECT_EQ(play(clientID, voice), modelOutput(voice, -10.0f, true, model));

        // A NaN with its sign bit flipped has to be treated the same way, for mono and for two
        // channels alike. Neither of these buffers goes through the model, so the buffer after
        // them must continue from the state before them.
        setTarget(-kNaN);
        EXPECT_EQ(play(clientID, voice), voice);
        EXPECT_EQ(play(clientID, voice, 2), voice);
        expectState(clientID, model);

        setTarget(-10.0f);
        EXPECT_EQ(play(clientID, voice), modelOutput(voice, -10.0f, true, model));
        expectState(clientID, model);
    }
}

// Bits of MXCSR, the x86 register that controls SSE arithmetic: bit 15, bit 6, and the two
// rounding bits 13 and 14, which together select rounding toward zero.
constexpr unsigned int kFlushToZero = 0x8000;
constexpr unsigned int kDenormalsAreZero = 0x0040;
constexpr unsigned int kRoundTowardZero = 0x6000;

// A host thread with flush-to-zero, denormals-are-zero and round-toward-zero gets exactly the
// IEEE-default result, state included, and finds its own environment again afterwards.
TEST_F(VoiceHook, HostFloatEnvironmentChangesNothingAndIsRestored)
{
    // The fade-out drives the envelope subnormal; a target of -inf drives the gain subnormal.
    const std::vector<std::int16_t> voice =
        agc_model::makeSignal(agc_model::Signal::FadeOut, agc_model::signalLength(agc_model::Signal::FadeOut), 11);
    for (float target : {-10.0f, -kInf}) {
        SCOPED_TRACE(target);
        const anyID clientID = target == -kInf ? 41 : 40;
        {
            StoreEdit edit;
            setClientTargetDB(key(clientID), target);
        }
        Model expectedModel;
        // Computed on the test's own thread before the register is changed anywhere, so this is
        // the result under the default environment.
        const std::vector<std::int16_t> expected = modelOutput(voice, target, true, expectedModel);

        // 0x1F80 is the register's default, with all floating-point exceptions masked. Keeping
        // those bits means that the added modes change results without trapping; the whole value
        // is 0xFFC0.
        const unsigned int hostMxcsr = 0x1F80 | kFlushToZero | kDenormalsAreZero | kRoundTowardZero;
        std::vector<std::int16_t> actual;
        Model skewedModel;
        std::vector<std::int16_t> skewed;
        unsigned int mxcsrAfter = 0;
        // MXCSR belongs to each thread, so a separate one keeps the changed modes away from the
        // test's own arithmetic. The join below must come before the captured results are read.
        std::thread audioThread([&] {
            _mm_setcsr(hostMxcsr);
            skewed = modelOutput(voice, target, true, skewedModel);
            // The model's arithmetic leaves sticky exception flags in the register. Setting it
            // again clears them, so that the exact comparison afterwards reflects the hook alone.
            _mm_setcsr(hostMxcsr);
            actual = voice;
            // The hook gets buffers of up to 960 samples while the model ran over the whole voice
            // at once. The results must still agree, because the carried state joins the buffers
            // together.
            for (std::size_t offset = 0; offset < actual.size(); offset += 960) {
                ts3plugin_onEditPlaybackVoiceDataEvent(kConnection, clientID, actual.data() + offset,
                                                       int(std::min<std::size_t>(960, actual.size() - offset)), 1);
            }
            mxcsrAfter = _mm_getcsr();
        });
        audioThread.join();

        EXPECT_EQ(mxcsrAfter, hostMxcsr);
        EXPECT_EQ(actual, expected);
        expectState(clientID, expectedModel);
        // The case is only worth something if that environment would have changed the result.
        EXPECT_TRUE(skewed != expected || bits(skewedModel.gain) != bits(expectedModel.gain));
        EXPECT_NE(bits(skewedModel.envelope), bits(expectedModel.envelope));
    }
}

// Speech-like syllables of `peak` at 220 Hz, 4 per second, over faint hiss.
std::vector<std::int16_t> syllables(double seconds, double peak, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> hiss(0.0, 3.0);
    std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        const double shape = std::pow(std::sin(kPi * 4.0 * t), 2.0);
        out[i] = static_cast<std::int16_t>(std::lround(peak * shape * std::sin(2.0 * kPi * 220.0 * t) + hiss(random)));
    }
    return out;
}

// With quiet pauses on, every speaker is levelled by it, with its own target and boost, and the
// gain it shows is the one it applies.
TEST_F(VoiceHook, QuietPausesLevelsWithTheSpeakersOwnSettings)
{
    {
        StoreEdit edit;
        quietPauses = true;
        setClientTargetDB(key(81), -20.0f);
        setClientNormalize(key(82), false);
    }
    const std::vector<std::int16_t> voice = syllables(3.0, 2000.0, 1);
    const struct {
        anyID client;
        float targetDB;
        bool boost;
    } cases[] = {{80, -10.0f, true}, {81, -20.0f, true}, {82, -10.0f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        QuietPausesState expected = quiet::startQuietPauses(1.0f);
        std::vector<std::int16_t> expectedOut = voice;
        std::vector<std::int16_t> actual = voice;
        for (std::size_t at = 0; at < voice.size(); at += 960) {
            quiet::levelQuietly(expected, expectedOut.data() + at, 960, quiet::gainTargetFor(c.targetDB, c.boost));
            ts3plugin_onEditPlaybackVoiceDataEvent(kConnection, c.client, actual.data() + at, 960, 1);
        }
        EXPECT_EQ(actual, expectedOut);
        EXPECT_EQ(bits(*heardGain(key(c.client))), bits(quiet::currentGain(expected)));
        EXPECT_EQ(bits(stateOf(c.client)->gain), bits(quiet::currentGain(expected)));
    }
}

// A stereo buffer is levelled by what both channels hold: a voice panned to one side is raised
// as the same voice in the middle is, and the middle's is what a mono buffer of it gets.
TEST_F(VoiceHook, QuietPausesHearsBothChannelsOfAStereoBuffer)
{
    {
        StoreEdit edit;
        quietPauses = true;
    }
    const std::vector<std::int16_t> voice = syllables(3.0, 900.0, 2);
    const auto raisedDb = [&](anyID client, bool left, bool right) {
        std::vector<std::int16_t> stereo(voice.size() * 2, 0);
        for (std::size_t i = 0; i < voice.size(); ++i) {
            stereo[2 * i] = left ? voice[i] : std::int16_t{0};
            stereo[2 * i + 1] = right ? voice[i] : std::int16_t{0};
        }
        std::vector<std::int16_t> out = stereo;
        for (std::size_t at = 0; at < out.size(); at += 1920) {
            ts3plugin_onEditPlaybackVoiceDataEvent(kConnection, client, out.data() + at, 960, 2);
        }
        if (left && right) {
            // Each channel as the same voice in a mono buffer of another speaker.
            std::vector<std::int16_t> mono = voice;
            for (std::size_t at = 0; at < mono.size(); at += 960) {
                ts3plugin_onEditPlaybackVoiceDataEvent(kConnection, static_cast<anyID>(client + 10), mono.data() + at,
                                                       960, 1);
            }
            std::size_t differing = 0;
            for (std::size_t i = 0; i < out.size(); ++i) {
                differing += out[i] != mono[i / 2] ? 1 : 0;
            }
            EXPECT_EQ(differing, 0u) << "samples of the voice in both channels unlike the mono buffer's";
        }
        // Over the last second, both channels together.
        double in = 0.0;
        double heard = 0.0;
        for (std::size_t i = out.size() - 96000; i < out.size(); ++i) {
            in += static_cast<double>(stereo[i]) * stereo[i];
            heard += static_cast<double>(out[i]) * out[i];
        }
        return 10.0 * std::log10(heard / in);
    };
    const double middle = raisedDb(100, true, true);
    const double leftOnly = raisedDb(101, true, false);
    const double rightOnly = raisedDb(102, false, true);
    EXPECT_GT(middle, 10.0) << "the quiet voice in the middle is raised";
    EXPECT_NEAR(leftOnly, rightOnly, 0.01) << "either side is heard the same";
    EXPECT_GE(rightOnly, middle) << "a voice on one side is raised at least as the same voice in both";
    EXPECT_LE(rightOnly, middle + 6.5) << "and at most by what taking one channel away lowers its mean";
}

// Switched on or off mid-call, the leveller taking over goes on from the gain the other one left:
// the samples after the switch have the gain of those before it, not a jump to the newcomer's start.
TEST_F(VoiceHook, SwitchingLevellersMidCallKeepsTheGain)
{
    const struct {
        const char* name;
        double loudBefore;  // the speaker's level under the leveller switched away from
        double after;       // and at the switch
    } cases[] = {
        {"a speaker the exact leveller brought down", 20000.0, 20000.0},
        {"a quiet speaker raised by quiet pauses, the exact leveller's envelope from louder speech", 16000.0, 900.0},
    };
    anyID client = 90;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool toQuiet : {true, false}) {
            SCOPED_TRACE(toQuiet ? "exact to quiet pauses" : "quiet pauses to exact");
            const auto setQuiet = [](bool on) {
                StoreEdit edit;
                quietPauses = on;
            };
            ++client;
            // Louder speech under the other leveller, then the level of the switch under it too.
            setQuiet(!toQuiet);
            std::vector<std::int16_t> before = syllables(2.0, c.loudBefore, 2);
            const std::vector<std::int16_t> settle = syllables(3.0, c.after, 3);
            before.insert(before.end(), settle.begin(), settle.end());
            for (std::size_t at = 0; at + 960 <= before.size(); at += 960) {
                play(client, std::vector<std::int16_t>(before.begin() + static_cast<std::ptrdiff_t>(at),
                                                       before.begin() + static_cast<std::ptrdiff_t>(at + 960)));
            }
            const float gain = stateOf(client)->gain;
            setQuiet(toQuiet);
            // The next 20 ms: each sample as the last gain would have made it.
            const std::vector<std::int16_t> next = syllables(0.02, c.after, 4);
            const std::vector<std::int16_t> out = play(client, next);
            for (std::size_t i = 0; i < next.size(); ++i) {
                ASSERT_NEAR(out[i], next[i] * gain, 0.02 * std::abs(next[i] * gain) + 1.5)
                    << "at " << i << ", gain " << gain;
            }
        }
    }
}

// Handed over at a target far above full scale (only a hand-edited file has one), the exact
// leveller's envelope stays what it is, a level of samples: at most full scale.
TEST_F(VoiceHook, TheEnvelopeHandedToTheExactLevellerIsASampleLevel)
{
    for (const float target : {300.0f, kInf, -kInf, 30.0f}) {
        SCOPED_TRACE(target);
        const anyID client = static_cast<anyID>(120 + (target > 0.0f ? 1 : 0) + (std::isinf(target) ? 2 : 0));
        {
            StoreEdit edit;
            quietPauses = true;
            setClientTargetDB(key(client), target);
        }
        play(client, syllables(1.0, 3000.0, 6));
        {
            StoreEdit edit;
            quietPauses = false;
        }
        play(client, std::vector<std::int16_t>(1, 0));
        const AGCState state = *stateOf(client);
        EXPECT_GE(state.envelope, 0.0f);
        EXPECT_LE(state.envelope, 32768.0f);
        EXPECT_TRUE(std::isfinite(state.gain));
    }
}

}  // namespace

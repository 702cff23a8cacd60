// After a speaker's first buffer the voice hook must neither allocate, touch files, sleep nor
// call the host: the host's audio thread cannot wait for the heap, the disk or the host's locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "host/simulator/static_host.h"
#include "tests/support/allocation_counter.h"
#include "tests/reliability/counting_host.h"
#include "controls/menu_items.h"
#include "tests/support/plugin_fixture.h"

namespace {

using testing_support::kConnection;

struct BufferShape {
    int frames;
    int channels;
};

// Quiet, loud (into the limiter on both sides) and silent buffers, so every branch runs.
std::vector<std::int16_t> signalFor(int call, std::size_t length, std::mt19937& random)
{
    std::vector<std::int16_t> samples(length);
    std::uniform_int_distribution<int> quiet(-300, 300);
    for (std::size_t i = 0; i < length; ++i) {
        switch (call % 3) {
        case 0: samples[i] = static_cast<std::int16_t>(quiet(random)); break;
        case 1: samples[i] = (i % 2 == 0) ? 32767 : -32768; break;
        default: samples[i] = 0; break;
        }
    }
    return samples;
}

class RealtimeSafety : public testing_support::PluginTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(allocationCountingWorks());
        PluginTest::SetUp();
        plugin().setFunctionPointers(reliability::countingHostFunctions());
        host().setClient(kConnection, 7, "Seven", "uuid-seven=");
        host().setClient(kConnection, 8, "Eight", "uuid-eight=");
    }

    // A loud 20 ms buffer as the hook leaves it for this speaker. It allocates: never call it while
    // allocations are made to fail.
    std::vector<std::int16_t> levelled(uint64 connection, anyID clientID)
    {
        std::vector<std::int16_t> buffer = kLoud;
        plugin().onEditPlaybackVoiceDataEvent(connection, clientID, buffer.data(), kFrames, 1);
        return buffer;
    }

    // Alice, client ID 5 of the tab, is ignored, and her voice is heard passing untouched.
    void ignoreHeardAlice(const std::string& uuid = "uuid-alice=")
    {
        host().setClient(kConnection, 5, "Alice", uuid);
        plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, 5);
        ASSERT_EQ(levelled(kConnection, 5), kLoud) << "Alice is ignored";
    }

    static constexpr int kFrames = 960;
    const std::vector<std::int16_t> kLoud = std::vector<std::int16_t>(kFrames, 20000);

    // Every buffer is prepared before counting starts, so only the hook itself is measured.
    void expectSteadyState(anyID clientID, const BufferShape& shape, int calls)
    {
        std::mt19937 random(clientID);
        std::vector<std::vector<std::int16_t>> buffers;
        const auto length = static_cast<std::size_t>(shape.frames) * static_cast<std::size_t>(shape.channels);
        for (int call = 0; call < calls; ++call) {
            buffers.push_back(signalFor(call, length, random));
        }
        const int hostCallsBefore = reliability::hostCallCount();
        startCountingAllocations();
        for (auto& buffer : buffers) {
            plugin().onEditPlaybackVoiceDataEvent(kConnection, clientID, buffer.data(), shape.frames,
                                                  shape.channels);
        }
        const long allocations = stopCountingAllocations();
        EXPECT_EQ(allocations, 0) << "allocations or releases in " << calls << " steady-state calls";
        EXPECT_EQ(ioCallsSinceStart(), 0) << "file or sleep calls in " << calls << " steady-state calls";
        EXPECT_EQ(reliability::hostCallCount(), hostCallsBefore) << "the hook called the host";
    }
};

// Running out of memory must not take the client down: a GUI action gives up silently, and the
// voice hook, which needs no memory at all, goes on levelling, new speakers included.
TEST_F(RealtimeSafety, OutOfMemoryLeavesTheClientRunningAndTheHookLevelling)
{
    startPlugin();
    host().setUniqueIdentifier(kConnection, 9, hostsim::HostAnswer::failure());
    char* unused = nullptr;
    host().functions().getClientVariableAsString(kConnection, 9, CLIENT_UNIQUE_IDENTIFIER, &unused);
    const std::vector<std::int16_t> expected = levelled(kConnection, 8);

    std::vector<std::int16_t> starved = kLoud;
    if (!failNextAllocations(1000000)) {
        GTEST_SKIP() << "a sanitizer owns the heap here: allocations cannot be made to fail";
    }
    plugin().onEditPlaybackVoiceDataEvent(kConnection, 9, starved.data(), kFrames, 1);
    failNextAllocations(0);
    EXPECT_EQ(starved, expected) << "a new speaker's first buffer is levelled without memory";

    // A leave event whose bookkeeping cannot be allocated gives up without a trace.
    failNextAllocations(1);
    plugin().onClientMoveEvent(kConnection, 8, 1, 0, 2, "");
    failNextAllocations(0);
    EXPECT_EQ(levelled(kConnection, 10), expected);
}

// A leave while memory runs out still reaches the audio side: the next holder of the client ID is
// levelled as someone new, not passed untouched under the departed speaker's ignore, whether or
// not anyone of that server tab had been heard before; once memory is back the toggle finds the
// newcomer not ignored.
TEST_F(RealtimeSafety, ALeaveWithoutMemoryStillReachesTheAudioSide)
{
    startPlugin();
    const std::vector<std::int16_t> fresh = levelled(kConnection, 8);
    ASSERT_NE(fresh, kLoud);

    struct Case {
        uint64 connection;
        bool heardBefore;
    };
    for (const Case& c : {Case{kConnection, true}, Case{kConnection + 1, false}}) {
        SCOPED_TRACE(c.heardBefore ? "a tab heard before" : "a tab never heard");
        host().setClient(c.connection, 5, "Alice", "uuid-alice-" + std::to_string(c.connection) + "=");
        plugin().onMenuItemEvent(c.connection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, 5);
        if (c.heardBefore) {
            ASSERT_EQ(levelled(c.connection, 5), kLoud) << "Alice is ignored";
        }
        if (!failNextAllocations(1000000)) {
            GTEST_SKIP() << "a sanitizer owns the heap here: allocations cannot be made to fail";
        }
        plugin().onClientMoveEvent(c.connection, 5, 1, 0, 2, "");
        failNextAllocations(0);
        host().setClient(c.connection, 5, "Bob", "uuid-bob-" + std::to_string(c.connection) + "=");
        EXPECT_EQ(levelled(c.connection, 5), fresh) << "the next holder of the client ID is levelled as someone new";

        plugin().onMenuItemEvent(c.connection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, 5);
        EXPECT_EQ(levelled(c.connection, 5), kLoud) << "the toggle found Bob levelled and ignores him now";
    }
}

// The same while another speaker's adoption waits to be taken over, which needs memory: the leave
// must not give up with it, or the next holder of the client ID inherits the departed one's ignore.
TEST_F(RealtimeSafety, ALeaveWithoutMemoryReachesTheAudioSideWhileAnAdoptionWaits)
{
    testing_support::writeFile(configFile(), "target_uuid-carol==-25\n");
    startPlugin();
    const std::vector<std::int16_t> fresh = levelled(kConnection, 8);
    ASSERT_NE(fresh, kLoud);
    ASSERT_NO_FATAL_FAILURE(ignoreHeardAlice());
    // Carol's first buffer adopts her remembered level and queues it for the GUI thread.
    host().setClient(kConnection, 6, "Carol", "uuid-carol=");
    ASSERT_NE(levelled(kConnection, 6), fresh) << "Carol's remembered level applies";

    if (!failNextAllocations(1000000)) {
        GTEST_SKIP() << "a sanitizer owns the heap here: allocations cannot be made to fail";
    }
    plugin().onClientMoveEvent(kConnection, 5, 1, 0, 2, "");
    failNextAllocations(0);
    host().setClient(kConnection, 5, "Bob", "uuid-bob=");
    EXPECT_EQ(levelled(kConnection, 5), fresh) << "the next holder of the client ID is levelled as someone new";
}

// A tab disconnected while memory runs out forgets its speakers all the same: connected again (the
// tab keeps its ID), whoever holds a client ID there now is levelled as someone new, not passed
// untouched under the ignore that the former server's holder had.
TEST_F(RealtimeSafety, ADisconnectWithoutMemoryForgetsTheTabsSpeakers)
{
    startPlugin();
    const std::vector<std::int16_t> fresh = levelled(kConnection, 8);
    ASSERT_NE(fresh, kLoud);
    ASSERT_NO_FATAL_FAILURE(ignoreHeardAlice());

    if (!failNextAllocations(1000000)) {
        GTEST_SKIP() << "a sanitizer owns the heap here: allocations cannot be made to fail";
    }
    plugin().onConnectStatusChangeEvent(kConnection, STATUS_DISCONNECTED, 0);
    failNextAllocations(0);
    host().setClient(kConnection, 5, "Bob", "uuid-bob=");
    // Even before the tab connects again, nothing is levelled under Alice's client-ID entries.
    EXPECT_NE(levelled(kConnection, 5), kLoud) << "a buffer after the close used the ignore of someone gone";
    plugin().onConnectStatusChangeEvent(kConnection, STATUS_CONNECTING, 0);
    EXPECT_EQ(levelled(kConnection, 5), fresh) << "the next server's holder of the client ID is levelled as someone new";
}

// Alice, ignored and heard on client ID 5, goes out of sight, or the plug-in is stopped and started,
// while memory runs out; Bob gets her client ID unseen. Nothing kept under it reaches him: he is
// levelled as someone new.
TEST_F(RealtimeSafety, OutOfSightOrARestartWithoutMemoryLeavesNothingUnderTheClientId)
{
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "shutdown and init" : "out of sight");
        // A fresh copy of the library each time: what the last case remembered stays behind.
        unloadPlugin();
        loadPlugin();
        plugin().setFunctionPointers(reliability::countingHostFunctions());
        startPlugin();
        const std::vector<std::int16_t> fresh = levelled(kConnection, 8);
        ASSERT_NE(fresh, kLoud);
        host().setInSight(kConnection, 5, true);
        // Longer than a string holds without the heap.
        ASSERT_NO_FATAL_FAILURE(ignoreHeardAlice("uuid-alice-named-by-a-long-identifier="));
        if (restart) {
            stopPlugin();
        }
        if (!failNextAllocations(1000000)) {
            GTEST_SKIP() << "a sanitizer owns the heap here: allocations cannot be made to fail";
        }
        if (restart) {
            plugin().init();
        } else {
            plugin().onClientMoveEvent(kConnection, 5, 1, 9, LEAVE_VISIBILITY, "");
        }
        failNextAllocations(0);
        host().setClient(kConnection, 5, "Bob", "uuid-bob=");
        EXPECT_EQ(levelled(kConnection, 5), fresh) << "the next holder of the client ID is levelled as someone new";
        stopPlugin();
        std::remove(configFile().c_str());
    }
}

// A tab's client 5 speaks, and then the tab closes, the speaker leaves, or the tab closes and the
// plug-in is shut down and started again, with memory running out at any allocation of that
// disconnect, leave or init. Late buffers of the closed tab claim a slot. When the tab connects
// again (or the client ID has its next holder), client 5 is levelled as someone new, not with the
// gain its former holder reached. Memory runs out after each count of allocations in turn, so that
// the action stops at each of its allocations, until one passes it whole.
TEST_F(RealtimeSafety, ADisconnectALeaveAndAnInitThatRunOutOfMemoryAnywhereForgetTheTabsGains)
{
    startPlugin();
    const std::vector<std::int16_t> fresh = levelled(kConnection, 5);
    if (!failNextAllocations(0)) {
        GTEST_SKIP() << "a sanitizer owns the heap here: allocations cannot be made to fail";
    }
    // Buffers of client 5 that were on their way when the tab closed.
    const auto playLate = [this](uint64 closed) {
        for (int buffer = 0; buffer < 20; ++buffer) {
            std::vector<std::int16_t> late = kLoud;
            plugin().onEditPlaybackVoiceDataEvent(closed, 5, late.data(), kFrames, 1);
        }
    };
    enum class Action { disconnect, leave, init };
    struct Case {
        const char* name;
        Action action;
    };
    uint64 tab = kConnection + 10;
    for (const Case& c : {Case{"a disconnect", Action::disconnect}, Case{"a leave", Action::leave},
                          Case{"an init after a disconnect", Action::init}}) {
        for (int passing = 0; passing <= 40; ++passing) {
            SCOPED_TRACE(std::string(c.name) + ", allocations before memory runs out: " + std::to_string(passing));
            // A tab of its own for each count, so that one count's fault does not carry into the next.
            ++tab;
            host().setClient(tab, 5, "Alice", "uuid-alice=");
            plugin().onConnectStatusChangeEvent(tab, STATUS_CONNECTING, 0);
            for (int buffer = 0; buffer < 20; ++buffer) {
                levelled(tab, 5);
            }
            if (c.action == Action::init) {
                plugin().onConnectStatusChangeEvent(tab, STATUS_DISCONNECTED, 0);
                plugin().shutdown();
                playLate(tab);
            }
            failAllocationsAfter(passing, 1 << 30);
            switch (c.action) {
            case Action::disconnect: plugin().onConnectStatusChangeEvent(tab, STATUS_DISCONNECTED, 0); break;
            case Action::leave: plugin().onClientMoveEvent(tab, 5, 1, 0, 2, ""); break;
            case Action::init: plugin().init(); break;
            }
            failNextAllocations(0);
            if (c.action == Action::disconnect) {
                playLate(tab);
            }
            // Views and edits, then the tab connects again.
            plugin().onMenuItemEvent(tab, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
            plugin().onMenuItemEvent(tab, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
            if (c.action != Action::leave) {
                plugin().onConnectStatusChangeEvent(tab, STATUS_CONNECTING, 0);
            }
            host().setClient(tab, 5, "Bob", "uuid-bob=");
            EXPECT_EQ(levelled(tab, 5), fresh) << "client 5 of the tab starts fresh";
            // Closed for good, so that the tabs of later counts find a slot.
            plugin().onConnectStatusChangeEvent(tab, STATUS_DISCONNECTED, 0);
        }
    }
}

// Bob, remembered as ignored, comes into sight while one allocation of his naming fails, at each
// index in turn. Once memory is back his remembered ignore still applies before he speaks: the
// toggle finds him ignored and releases him. A naming that noted who he is but not what is
// remembered for him would stay so, named and levelled, for as long as he is there.
TEST_F(RealtimeSafety, ANamingShortOfMemoryLeavesTheRememberedChoicesToApply)
{
    const std::string released = "Client 'Bob' is no longer ignored by Calmvoice.";
    // The naming makes about 25 allocations and releases: every one of them is refused once.
    for (int passing = 0; passing < 40; ++passing) {
        SCOPED_TRACE("allocations passing before the one refused: " + std::to_string(passing));
        unloadPlugin();
        loadPlugin();
        plugin().setFunctionPointers(reliability::countingHostFunctions());
        testing_support::writeFile(configFile(), "ignore_uuid-bob-named-by-a-long-identifier==1\n");
        startPlugin();
        host().setClient(kConnection, 5, "Bob", "uuid-bob-named-by-a-long-identifier=");
        if (!failAllocationsAfter(passing, 1)) {
            GTEST_SKIP() << "a sanitizer owns the heap here: allocations cannot be made to fail";
        }
        plugin().onClientMoveEvent(kConnection, 5, 0, 1, ENTER_VISIBILITY, "");
        failNextAllocations(0);
        plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, 5);
        ASSERT_FALSE(host().messages().empty());
        EXPECT_EQ(host().messages().back(), released);
        stopPlugin();
        std::remove(configFile().c_str());
    }
}

// Bob's ignore is toggled from the menu while one allocation fails, at each index in turn (the
// toggle, its save and its notices). Whatever was refused, what the plug-in then remembers for Bob
// is in the file, or the chat tab says it could not be kept; and the host's strings all go back.
TEST_F(RealtimeSafety, AToggleShortOfMemoryIsSavedOrSaysSoAndGivesTheHostsStringsBack)
{
    const std::string uuid = "uuid-bob-named-by-a-long-identifier=";
    const std::vector<std::string> unkept = {
        "Calmvoice could not save this change to its settings file",
        "Calmvoice could not read its settings file",
    };
    constexpr int kAllocationsOfAToggle = 160;  // more than a toggle and its save make
    bool lastWasWhole = false;
    for (int passing = 0; passing <= kAllocationsOfAToggle; ++passing) {
        SCOPED_TRACE("allocations passing before the one refused: " + std::to_string(passing));
        unloadPlugin();
        const std::size_t stringsOut = host().outstandingStrings();
        loadPlugin();
        plugin().setFunctionPointers(reliability::countingHostFunctions());
        testing_support::writeFile(configFile(), "target_other=-3\n");
        startPlugin();
        host().setClient(kConnection, 5, "Bob", uuid);
        plugin().onClientMoveEvent(kConnection, 5, 0, 1, ENTER_VISIBILITY, "");
        const std::size_t noticesBefore = host().messages().size();
        if (!failAllocationsAfter(passing, 1)) {
            GTEST_SKIP() << "a sanitizer owns the heap here: allocations cannot be made to fail";
        }
        plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, 5);
        failNextAllocations(0);
        // What is remembered for him, as a client ID he comes into sight with now shows it. (The
        // store's edit itself is not all or nothing: his client ID 5 may be ignored when that is not.)
        host().setClient(kConnection, 6, "Bob", uuid);
        plugin().onClientMoveEvent(kConnection, 6, 0, 1, ENTER_VISIBILITY, "");
        const bool ignored = levelled(kConnection, 6) == kLoud;
        const bool saved = testing_support::readFile(configFile()).find("ignore_" + uuid + "=1\n") != std::string::npos;
        const std::vector<std::string> messages = host().messages();
        const bool told = std::any_of(messages.begin() + static_cast<std::ptrdiff_t>(noticesBefore), messages.end(),
                                      [&](const std::string& message) {
                                          return std::any_of(unkept.begin(), unkept.end(), [&](const std::string& u) {
                                              return message.rfind(u, 0) == 0;
                                          });
                                      });
        EXPECT_TRUE(ignored == saved || (ignored && told))
            << "Bob remembered as " << (ignored ? "ignored" : "levelled") << ", the file " << (saved ? "with" : "without")
            << " his ignore, and nothing said";
        stopPlugin();
        EXPECT_EQ(host().outstandingStrings(), stringsOut) << "a string the host handed out was not given back";
        lastWasWhole = ignored && saved;
        std::remove(configFile().c_str());
    }
    EXPECT_TRUE(lastWasWhole) << "the last toggle met no refusal: raise the bound";
}

// A speaker comes into sight while memory runs out at each allocation in turn, the copy of the
// identifier the host handed out among them: the host's string goes back to it all the same.
TEST_F(RealtimeSafety, AnIdentifierAskedForWithoutMemoryGoesBackToTheHost)
{
    startPlugin();
    if (!failNextAllocations(0)) {
        GTEST_SKIP() << "a sanitizer owns the heap here: allocations cannot be made to fail";
    }
    for (int passing = 0; passing <= 20; ++passing) {
        SCOPED_TRACE("allocations before memory runs out: " + std::to_string(passing));
        const auto client = static_cast<anyID>(100 + passing);
        // Longer than a string holds without the heap.
        host().setClient(kConnection, client, "Carol", "uuid-carol-named-by-a-long-identifier=");
        host().setInSight(kConnection, client, true);
        failAllocationsAfter(passing, 1 << 30);
        plugin().onClientMoveEvent(kConnection, client, 0, 1, ENTER_VISIBILITY, "");
        failNextAllocations(0);
        EXPECT_EQ(host().outstandingStrings(), 0u) << "the host's string was not given back";
    }
}

// The counters must see what the plug-in does inside the library, or a zero would prove nothing.
TEST_F(RealtimeSafety, CountersSeeWhatTheLibraryDoes)
{
    startPlugin();
    startCountingAllocations();
    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
    const long allocations = stopCountingAllocations();
    EXPECT_GT(allocations, 0) << "publishing the change allocates a snapshot inside the library";
    if (ioCountingWorks()) {
        EXPECT_GT(ioCallsSinceStart(), 0) << "switching the AGC saves the file from inside the library";
    }
}

// A speaker's first buffer, with its identifier asked and what is remembered adopted, is as cheap
// as any: no allocation, no file, no sleep; only the host's lookup and the release of its string.
// The host answers from fixed storage here, so whatever is counted is the plug-in's.
TEST_F(RealtimeSafety, FirstBuffersAllocateNothing)
{
    testing_support::writeFile(configFile(),
                               "ignore_uuid-ignored==1\ntarget_uuid-target==-25\nnorm_uuid-target==0\n");
    startPlugin();
    hostsim::static_host::reset();
    hostsim::static_host::setIdentifier(kConnection, 20, "uuid-ignored=");
    hostsim::static_host::setIdentifier(kConnection, 21, "uuid-target=");
    hostsim::static_host::setIdentifier(kConnection, 22, "uuid-unknown=");
    hostsim::static_host::setIdentifier(2, 20, "uuid-target=");
    plugin().setFunctionPointers(hostsim::static_host::functions());

    std::vector<std::vector<std::int16_t>> buffers(8, std::vector<std::int16_t>(1920, 12000));
    startCountingAllocations();
    // Remembered as ignored, remembered levels adopted, nothing remembered, no identifier at all,
    // the same client ID on a second connection; each once more after it left.
    plugin().onEditPlaybackVoiceDataEvent(kConnection, 20, buffers[0].data(), 960, 2);
    plugin().onEditPlaybackVoiceDataEvent(kConnection, 21, buffers[1].data(), 960, 2);
    plugin().onEditPlaybackVoiceDataEvent(kConnection, 22, buffers[2].data(), 960, 2);
    plugin().onEditPlaybackVoiceDataEvent(kConnection, 23, buffers[3].data(), 960, 2);
    plugin().onEditPlaybackVoiceDataEvent(2, 20, buffers[4].data(), 960, 2);
    const long allocations = stopCountingAllocations();
    EXPECT_EQ(allocations, 0) << "allocations or releases in five first buffers";
    EXPECT_EQ(ioCallsSinceStart(), 0);
    EXPECT_EQ(hostsim::static_host::identifierRequests(), 5);
    EXPECT_EQ(hostsim::static_host::releases(), 4) << "every identifier handed out is released";
    EXPECT_EQ(hostsim::static_host::invalidReleases(), 0);
    EXPECT_EQ(buffers[0], std::vector<std::int16_t>(1920, 12000)) << "the remembered ignore applies";
    EXPECT_NE(buffers[1], buffers[2]) << "the remembered level applies";

    plugin().onClientMoveEvent(kConnection, 21, 1, 0, 2, "");
    plugin().onConnectStatusChangeEvent(2, 0, 0);
    startCountingAllocations();
    plugin().onEditPlaybackVoiceDataEvent(kConnection, 21, buffers[5].data(), 960, 2);
    plugin().onEditPlaybackVoiceDataEvent(2, 20, buffers[6].data(), 960, 2);
    EXPECT_EQ(stopCountingAllocations(), 0) << "allocations in first buffers after a leave and a closed connection";
    EXPECT_EQ(ioCallsSinceStart(), 0);
    EXPECT_EQ(hostsim::static_host::identifierRequests(), 7) << "each asked again";
}

class RealtimeSafetyShapes : public RealtimeSafety, public ::testing::WithParamInterface<BufferShape> {};

TEST_P(RealtimeSafetyShapes, SteadyStateAllocatesNothingAndCallsNoHostFunction)
{
    startPlugin();
    const BufferShape shape = GetParam();
    std::vector<std::int16_t> first(static_cast<std::size_t>(shape.frames) * shape.channels + 1, 500);
    plugin().onEditPlaybackVoiceDataEvent(kConnection, 7, first.data(), shape.frames, shape.channels);
    plugin().onEditPlaybackVoiceDataEvent(kConnection, 8, first.data(), 1, 1);

    expectSteadyState(7, shape, 60);
    // Another speaker that has spoken before is just as cheap, whatever came in between.
    expectSteadyState(8, shape, 30);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RealtimeSafetyShapes,
                         ::testing::Values(BufferShape{0, 1}, BufferShape{960, 0}, BufferShape{1, 1},
                                           BufferShape{7, 1}, BufferShape{481, 2}, BufferShape{960, 1},
                                           BufferShape{960, 2}, BufferShape{1, 3}, BufferShape{4096, 3}),
                         [](const auto& info) {
                             return std::to_string(info.param.frames) + "x" + std::to_string(info.param.channels);
                         });

// Every way a buffer can be admitted or turned away is as cheap once the speaker is known.
struct Admission {
    const char* name;
    const char* config;  // the file read at start
    int menuItem;        // clicked before the speaker's first buffer, or 0
};

class RealtimeSafetyAdmission : public RealtimeSafety, public ::testing::WithParamInterface<Admission> {};

TEST_P(RealtimeSafetyAdmission, SteadyStateAllocatesNothingAndCallsNoHostFunction)
{
    const Admission admission = GetParam();
    testing_support::writeFile(configFile(), admission.config);
    startPlugin();
    if (admission.menuItem == MENU_ID_TOGGLE_AGC) {
        plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
    } else if (admission.menuItem == MENU_ID_TOGGLE_IGNORE) {
        plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, 7);
    }
    std::vector<std::int16_t> first(1920, 20000);
    plugin().onEditPlaybackVoiceDataEvent(kConnection, 7, first.data(), 960, 2);

    expectSteadyState(7, BufferShape{960, 2}, 40);
    expectSteadyState(7, BufferShape{1, 1}, 40);
}

INSTANTIATE_TEST_SUITE_P(
    Admissions, RealtimeSafetyAdmission,
    ::testing::Values(Admission{"AgcSwitchedOff", "", MENU_ID_TOGGLE_AGC},
                      Admission{"IgnoredFromTheMenu", "", MENU_ID_TOGGLE_IGNORE},
                      Admission{"RememberedAsIgnored", "ignore_uuid-seven==1\n", 0},
                      Admission{"RememberedTargetAndBoostAdopted", "target_uuid-seven==-25\nnorm_uuid-seven==0\n", 0},
                      Admission{"TargetNotANumber", "targetLevelDB=nan\n", 0},
                      Admission{"TargetInfinite", "targetLevelDB=-inf\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

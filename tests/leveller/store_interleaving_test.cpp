// Interleavings of the voice hook and the GUI side held at named points of the store (a test
// build with its seams compiled in), or inside the host's identifier lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <initializer_list>
#include <optional>
#include <thread>
#include <vector>

#include "host/simulator/host_simulator.h"
#include "settings/client_identities.h"
#include "settings/settings.h"
#include "settings/snapshot_publication.h"
#include "settings/speaker_slots.h"
#include "settings/test_seams.h"
#include "tests/support/held_lookup.h"
#include "tests/support/linked_store_test.h"
#include "ts3api/entry_points.h"

namespace {

constexpr uint64 kConnection = 1;
const std::vector<std::int16_t> kLoud(960, 20000);

std::vector<std::int16_t> play(uint64 connection, anyID clientID)
{
    std::vector<std::int16_t> samples = kLoud;
    ts3plugin_onEditPlaybackVoiceDataEvent(connection, clientID, samples.data(), static_cast<int>(samples.size()), 1);
    return samples;
}

// Holds the thread that reaches `point` for the `reach`-th time until released; every other passes.
class Hold {
public:
    explicit Hold(SeamPoint point, int reach = 1)
    {
        point_ = point;
        reachesLeft_ = reach;
        active_ = this;
        testSeam = &reached;
    }
    ~Hold()
    {
        testSeam = nullptr;
        active_ = nullptr;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    void waitUntilHeld() { held_.get_future().wait(); }
    void release() { release_.set_value(); }

private:
    static void reached(SeamPoint point)
    {
        Hold* hold = active_;
        if (hold == nullptr || point != point_ || reachesLeft_.fetch_sub(1) != 1) {
            return;
        }
        hold->held_.set_value();
        hold->release_.get_future().wait();
    }

    static inline SeamPoint point_{};
    static inline std::atomic<int> reachesLeft_{0};
    static inline Hold* active_ = nullptr;
    std::promise<void> held_;
    std::promise<void> release_;
};

using StoreInterleaving = testing_support::LinkedStoreTest;

// Closes the tabs and forgets that they closed, so that their slots are free for later tests.
void takeBackTabs(std::initializer_list<uint64> tabs)
{
    for (const uint64 tab : tabs) {
        {
            StoreEdit edit;
            forgetConnection(tab);
        }
        StoreEdit edit;
        connectionOpened(tab);
    }
}

// A speaker remembered as ignored leaves while its buffer holds the snapshot from before the
// leave: that buffer may still use what it adopted, but the next person given the client ID is
// someone new, levelled, and the GUI side never takes the departed one's ignore over.
TEST_F(StoreInterleaving, ALeaveDuringABufferIsNotAbsorbedByIt)
{
    host().setUniqueIdentifier(kConnection, 7, hostsim::HostAnswer::of("departed="));
    {
        StoreEdit edit;
        persistentIgnored.insert("departed=");
    }
    {
        Hold hold(SeamPoint::AfterSnapshotLoad);
        std::thread audio([] { play(kConnection, 7); });
        hold.waitUntilHeld();
        {
            StoreEdit edit;
            forgetClient(ClientKey{kConnection, 7});
        }
        hold.release();
        audio.join();
    }
    host().setUniqueIdentifier(kConnection, 7, hostsim::HostAnswer::of("newcomer="));
    EXPECT_NE(play(kConnection, 7), kLoud) << "the newcomer is levelled";
    EXPECT_EQ(host().requests(kConnection, 7, CLIENT_UNIQUE_IDENTIFIER), 2) << "and asked for anew";
    StoreView view;
    EXPECT_FALSE(isIgnored(ClientKey{kConnection, 7}));
}

// Alice went out of sight on client 7 and speaks; her first buffer has entered its slot and been
// given the snapshot of that moment when the user ignores her on another tab, which forgets her
// speaker here so that her next buffer takes what is now remembered. That first buffer reads the
// new forget with the older snapshot: what it would adopt from it is what the choice replaced, so
// it adopts nothing, and a later buffer that reads a snapshot as new as the forget adopts her ignore.
TEST_F(StoreInterleaving, AFirstBufferOlderThanItsForgetAdoptsFromALaterSnapshot)
{
    host().setUniqueIdentifier(kConnection, 7, hostsim::HostAnswer::of("alice="));
    {
        StoreEdit edit;
        clientWentOutOfSight(ClientKey{kConnection, 7}, "alice=");
    }
    {
        Hold hold(SeamPoint::AfterSlotEntry);
        std::thread audio([] { play(kConnection, 7); });
        hold.waitUntilHeld();
        // The GUI side names the snapshot of this moment for the buffer inside.
        { StoreView view; }
        {
            StoreEdit edit;
            setPersonIgnored(ClientKey{kConnection + 1, 9}, "alice=", true);
        }
        hold.release();
        audio.join();
    }
    EXPECT_EQ(play(kConnection, 7), kLoud) << "Alice, ignored now, passes untouched";
    EXPECT_EQ(host().requests(kConnection, 7, CLIENT_UNIQUE_IDENTIFIER), 1) << "asked for once";
    takeBackTabs({kConnection});
}

// A leave on one tab while another tab claims a free slot and its speaker of the same client ID
// speaks: the leave marks only its own tab's slots, so the other tab's speaker keeps its state.
TEST_F(StoreInterleaving, ALeaveNeverReachesASlotAnotherTabClaimsMeanwhile)
{
    constexpr uint64 kLeaving = kConnection;
    constexpr uint64 kClaiming = kMaxConnections;  // its home is slot 0, the first the leave looks at
    constexpr uint64 kReference = kMaxConnections + 2;
    play(kLeaving, 5);
    play(kReference, 5);
    const std::vector<std::int16_t> steady = play(kReference, 5);
    {
        Hold hold(SeamPoint::AfterSlotLook);
        std::thread gui([] {
            StoreEdit edit;
            forgetClient(ClientKey{kLeaving, 5});
        });
        hold.waitUntilHeld();
        play(kClaiming, 5);
        hold.release();
        gui.join();
    }
    EXPECT_EQ(play(kClaiming, 5), steady) << "the other tab's client 5 goes on with its own state";
    takeBackTabs({kClaiming, kReference});
}

// A late buffer of a tab that holds no slot yet claims one after a leave of its speaker looked at
// every slot, and reads the snapshot from before the leave, with the departed one's own level: the
// next holder of the client ID is levelled as someone new, never from the state that buffer began.
TEST_F(StoreInterleaving, AStateBegunInASlotClaimedDuringALeaveIsNotTheNextHolders)
{
    constexpr uint64 kTab = 3 * kMaxConnections + 9;  // never played before: it holds no slot
    constexpr uint64 kFresh = 2 * kMaxConnections + 9;
    constexpr anyID kClient = 7;
    const std::vector<std::vector<std::int16_t>> fresh{play(kFresh, kClient), play(kFresh, kClient)};
    {
        StoreEdit edit;
        setClientTargetDB(ClientKey{kTab, kClient}, -30.0f);
    }
    std::vector<std::int16_t> late;
    {
        Hold hold(SeamPoint::AfterSlotLook, static_cast<int>(kMaxConnections));  // its last look
        std::thread gui([] {
            StoreEdit edit;
            forgetClient(ClientKey{kTab, kClient});
        });
        hold.waitUntilHeld();
        late = play(kTab, kClient);
        hold.release();
        gui.join();
    }
    const std::vector<std::int16_t> next = play(kTab, kClient);
    EXPECT_TRUE(next == fresh[0] || (late == fresh[0] && next == fresh[1]))
        << "the next holder went on with the state the late buffer began with the departed one's level";
    takeBackTabs({kTab, kFresh});
}

// The info frame looks for a departed speaker's gain while its entry goes to a newcomer forgotten
// in the same edit (so both states count under the same forget counts): the owner looked at again
// after the gain tells that the gain is the newcomer's, and nothing is shown.
TEST_F(StoreInterleaving, ADepartedSpeakersGainIsNeverTheNewcomerWhoTookItsEntry)
{
    constexpr anyID kDeparted = 7;
    constexpr anyID kNewcomer = kDeparted + kSpeakersPerSlot;  // the same home entry
    static_assert(speakerHome(kDeparted) == speakerHome(kNewcomer));
    play(kConnection, kDeparted);
    {
        StoreEdit edit;
        forgetClient(ClientKey{kConnection, kDeparted});
        forgetClient(ClientKey{kConnection, kNewcomer});
    }
    std::optional<float> shown;
    {
        Hold hold(SeamPoint::BetweenOwnerAndGain);
        std::thread gui([&shown] {
            StoreView view;
            shown = heardGain(ClientKey{kConnection, kDeparted});
        });
        hold.waitUntilHeld();
        play(kConnection, kNewcomer);
        hold.release();
        gui.join();
    }
    EXPECT_TRUE(heardGain(ClientKey{kConnection, kNewcomer}).has_value()) << "the newcomer took the entry";
    EXPECT_FALSE(shown.has_value()) << "the newcomer's gain was shown for the departed speaker";
}

// A thread has loaded the snapshot pointer and not yet named it in its visit when the GUI thread
// looks: the GUI thread names the published snapshot for it, keeps that one through the edit that
// replaces it, and the buffer reads it (so it is levelled, the ignore coming after), never a freed one.
TEST_F(StoreInterleaving, AThreadAboutToNameItsSnapshotKeepsTheOneTheGuiSideNamed)
{
    play(kConnection, 3);
    {
        Hold hold(SeamPoint::BeforeSnapshotNamed);
        std::vector<std::int16_t> held;
        std::thread audio([&held] { held = play(kConnection, 3); });
        hold.waitUntilHeld();
        {
            StoreEdit edit;
            setIgnored(ClientKey{kConnection, 3}, true);
        }
        EXPECT_EQ(retiredSnapshotCount(), 1u) << "the snapshot named for the thread is kept";
        hold.release();
        audio.join();
        EXPECT_NE(held, kLoud) << "the buffer read the snapshot named for it, from before the ignore";
    }
    {
        StoreEdit edit;
    }
    EXPECT_EQ(retiredSnapshotCount(), 0u);
    EXPECT_EQ(play(kConnection, 3), kLoud);
}

// A closed tab's slot is taken back while another tab, whose home it is, plays its first buffer:
// the slot is reset before it is freed, so the newcomer cannot enter it until its entries are
// zeroed, and its speaker's second buffer goes on with the state of its first.
TEST_F(StoreInterleaving, ASlotIsResetBeforeAnotherTabCanClaimIt)
{
    constexpr uint64 kClosing = 4;
    constexpr uint64 kClaiming = kClosing + kMaxConnections;  // the same home slot
    constexpr uint64 kReference = kClosing + 1;
    play(kClosing, 5);
    play(kReference, 5);
    const std::vector<std::int16_t> steady = play(kReference, 5);
    {
        Hold hold(SeamPoint::BeforeEntriesDiscarded);
        std::thread gui([] {
            StoreEdit edit;
            forgetConnection(kClosing);
        });
        hold.waitUntilHeld();
        play(kClaiming, 5);
        hold.release();
        gui.join();
    }
    EXPECT_EQ(play(kClaiming, 5), steady) << "the claiming tab's client 5 goes on with its own state";
    takeBackTabs({kClosing, kClaiming, kReference});
}

// A buffer on its way into its tab's slot when the tab closes and the slot is taken back and freed:
// once inside it looks at the tag again, finds the slot no longer its tab's, and passes untouched.
TEST_F(StoreInterleaving, ABufferEnteringASlotTakenBackMeanwhilePassesUntouched)
{
    constexpr uint64 kTab = 6;
    play(kTab, 5);
    std::vector<std::int16_t> late;
    {
        Hold hold(SeamPoint::BeforeSlotEntry);
        std::thread audio([&late] { late = play(kTab, 5); });
        hold.waitUntilHeld();
        {
            StoreEdit edit;
            forgetConnection(kTab);
        }
        hold.release();
        audio.join();
    }
    EXPECT_EQ(late, kLoud) << "the buffer was levelled in a slot that is no longer its tab's";
    takeBackTabs({kTab});
}

// The GUI side takes over a first buffer's adoption knowing of the audio thread only through the
// ring: the test's own signal is relaxed, so that under ThreadSanitizer a head moved without
// release (or read without acquire) shows as a race on the record.
TEST_F(StoreInterleaving, AnAdoptionReachesTheGuiSideThroughTheRingAlone)
{
    host().setUniqueIdentifier(kConnection, 9, hostsim::HostAnswer::of("remembered="));
    {
        StoreEdit edit;
        persistentTargetDBs["remembered="] = -25.0f;
    }
    std::atomic<bool> played{false};
    std::thread audio([&played] {
        play(kConnection, 9);
        played.store(true, std::memory_order_relaxed);
    });
    while (!played.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }
    std::optional<float> adopted;
    {
        StoreView view;
        adopted = clientTargetDB(ClientKey{kConnection, 9});
    }
    audio.join();
    EXPECT_EQ(adopted, std::optional<float>(-25.0f)) << "the remembered level was taken over";
}

// Two threads claim a slot for one connection at once: both end in the same slot, so that the
// connection's close takes every speaker's state with it.
TEST_F(StoreInterleaving, TwoThreadsClaimingForOneConnectionShareOneSlot)
{
    constexpr uint64 kTab = 5;
    {
        Hold hold(SeamPoint::BeforeSlotClaim);
        std::thread audio([] { play(kTab, 1); });
        hold.waitUntilHeld();
        EXPECT_NE(play(kTab, 2), kLoud);
        hold.release();
        audio.join();
    }
    EXPECT_TRUE(carriedState(ClientKey{kTab, 1}).has_value());
    EXPECT_TRUE(carriedState(ClientKey{kTab, 2}).has_value());
    {
        StoreEdit edit;
        forgetConnection(kTab);
    }
    EXPECT_FALSE(carriedState(ClientKey{kTab, 1}).has_value()) << "a second slot kept the closed tab's speaker";
    EXPECT_FALSE(carriedState(ClientKey{kTab, 2}).has_value());
}

// Two threads of one connection claim while a slot frees between their looks, so the connection
// holds two slots: the GUI side reads the one its buffers enter from then on.
TEST_F(StoreInterleaving, TheGuiSideReadsTheSlotAConnectionWithTwoIsPlayedIn)
{
    constexpr uint64 kTab = kMaxConnections - 1;  // probed from the last slot, then from the first
    constexpr uint64 kNeighbour = kTab + kMaxConnections;
    play(kNeighbour, 1);  // holds the tab's home slot
    {
        Hold hold(SeamPoint::BeforeSlotClaim);
        std::thread audio([] { play(kTab, 1); });  // finds its home slot taken, the first one free
        hold.waitUntilHeld();
        {
            StoreEdit edit;
            forgetConnection(kNeighbour);
        }
        play(kTab, 2);  // claims the home slot, now free
        hold.release();
        audio.join();
    }
    EXPECT_NE(play(kTab, 2), kLoud);
    EXPECT_TRUE(heardGain(ClientKey{kTab, 2}).has_value()) << "levelled, and shown as not heard yet";
    EXPECT_TRUE(carriedState(ClientKey{kTab, 2}).has_value());
    StoreEdit edit;
    forgetConnection(kTab);
}

// A thread that stalls in the host's identifier lookup keeps only the snapshot it reads alive,
// however often the GUI side publishes meanwhile.
TEST_F(StoreInterleaving, AThreadStalledInTheHostKeepsOneSnapshotAlive)
{
    host().setUniqueIdentifier(kConnection, 3, hostsim::HostAnswer::of("slow="));
    testing_support::HeldLookup lookup(kConnection, 3, CLIENT_UNIQUE_IDENTIFIER);
    std::thread audio([] { play(kConnection, 3); });
    lookup.waitUntilHeld();
    std::size_t mostRetired = 0;
    for (anyID client = 100; client < 400; ++client) {
        {
            StoreEdit edit;
            forgetClient(ClientKey{kConnection, client});
        }
        play(2, client);  // another connection's thread keeps playing meanwhile
        mostRetired = std::max(mostRetired, retiredSnapshotCount());
    }
    lookup.release();
    audio.join();
    EXPECT_LE(mostRetired, 1u);
    {
        StoreEdit edit;
    }
    EXPECT_EQ(retiredSnapshotCount(), 0u);
}

// A thread held between entering its slot and saying which snapshot it reads keeps one snapshot
// alive, however often the GUI side publishes meanwhile, and its buffer is levelled afterwards.
TEST_F(StoreInterleaving, AThreadNotYetReadingKeepsOneSnapshotAlive)
{
    std::vector<std::int16_t> heldBuffer;
    std::size_t mostRetired = 0;
    {
        Hold hold(SeamPoint::AfterSlotEntry);
        std::thread audio([&heldBuffer] { heldBuffer = play(kConnection, 3); });
        hold.waitUntilHeld();
        for (anyID client = 100; client < 200; ++client) {
            {
                StoreEdit edit;
                setIgnored(ClientKey{2, client}, true);
            }
            play(2, client);  // another connection's thread keeps playing meanwhile
            mostRetired = std::max(mostRetired, retiredSnapshotCount());
        }
        hold.release();
        audio.join();
    }
    EXPECT_LE(mostRetired, 1u);
    EXPECT_NE(heldBuffer, kLoud);
    {
        StoreEdit edit;
    }
    EXPECT_EQ(retiredSnapshotCount(), 0u);
}

// The GUI side looks while a thread has entered and read nothing, which fixes the snapshot of that
// moment for it; a leave published next still reaches that buffer: the newcomer is levelled, not
// passed untouched under the departed speaker's client-ID entry the fixed snapshot still holds.
// So too when the slot is being taken back meanwhile (init takes back every slot, the thread in
// one still playing an open tab).
TEST_F(StoreInterleaving, ALeaveWhileAThreadIsNotYetReadingReachesItsBuffer)
{
    for (const bool takenBack : {false, true}) {
        SCOPED_TRACE(takenBack ? "in a slot being taken back" : "in its tab's slot");
        {
            StoreEdit edit;
            setIgnored(ClientKey{kConnection, 7}, true);
        }
        std::vector<std::int16_t> heldBuffer;
        {
            Hold hold(SeamPoint::AfterSlotEntry);
            std::thread audio([&heldBuffer] { heldBuffer = play(kConnection, 7); });
            hold.waitUntilHeld();
            {
                StoreView view;
            }
            if (takenBack) {
                StoreEdit edit;
                takeBackAllSlots();
            }
            {
                StoreEdit edit;
                forgetClient(ClientKey{kConnection, 7});
            }
            hold.release();
            audio.join();
        }
        EXPECT_NE(heldBuffer, kLoud) << "the newcomer is levelled";
    }
}

}  // namespace

namespace {

// A departed speaker's entry is handed to a newcomer whose client ID shares its place in the table:
// while the entry changes hands the GUI side shows no gain for either, so never one speaker's gain
// as another's (the newcomer's client ID was never forgotten, so its generation is the one the
// departed speaker's gain was stored with).
TEST_F(StoreInterleaving, AnEntryChangingHandsShowsNoGainForEither)
{
    constexpr anyID kDeparted = 9;
    constexpr anyID kNewcomer = kDeparted + kSpeakersPerSlot;
    for (int buffer = 0; buffer < 5; ++buffer) {
        play(kConnection, kDeparted);
    }
    ASSERT_TRUE(heardGain(ClientKey{kConnection, kDeparted}).has_value());
    {
        StoreEdit edit;
        forgetClient(ClientKey{kConnection, kDeparted});
    }
    {
        Hold hold(SeamPoint::WhileEntryChangesHands);
        std::thread audio([] { play(kConnection, kNewcomer); });
        hold.waitUntilHeld();
        EXPECT_EQ(heardGain(ClientKey{kConnection, kNewcomer}), std::nullopt) << "the departed one's gain";
        EXPECT_EQ(heardGain(ClientKey{kConnection, kDeparted}), std::nullopt);
        hold.release();
        audio.join();
    }
    EXPECT_TRUE(heardGain(ClientKey{kConnection, kNewcomer}).has_value());
    EXPECT_EQ(heardGain(ClientKey{kConnection, kDeparted}), std::nullopt);
}

}  // namespace

namespace {

// Where a speaker's first buffer is held while its speaker leaves, and how it leaves.
enum class HeldAt { SlotEntry, SnapshotLoad, EntryChangingHands, IdentifierLookup };
enum class Leave { Client, Connection };

struct LeaveDuringFirstBuffer {
    HeldAt heldAt;
    Leave leave;
};

class LeaveDuringAFirstBuffer : public testing_support::LinkedStoreTest,
                                public ::testing::WithParamInterface<LeaveDuringFirstBuffer> {};

// A speaker remembered as ignored leaves while its first buffer is held, in an entry a departed
// speaker left (so the buffer changes its hands), and the host gives the client ID to someone new.
// The held buffer is the departed speaker's or, when it looked after the leave, the newcomer's
// first; either way the newcomer is levelled exactly as a fresh speaker is, and never shown ignored.
TEST_P(LeaveDuringAFirstBuffer, TheNextHolderOfTheClientIdIsSomeoneNew)
{
    constexpr anyID kClient = 7;
    constexpr anyID kEarlier = kClient + kSpeakersPerSlot;  // the same entry of the table
    constexpr uint64 kFresh = 2;
    const LeaveDuringFirstBuffer held = GetParam();
    for (int buffer = 0; buffer < 5; ++buffer) {
        play(kConnection, kEarlier);
    }
    host().setUniqueIdentifier(kConnection, kClient, hostsim::HostAnswer::of("departed="));
    {
        StoreEdit edit;
        forgetClient(ClientKey{kConnection, kEarlier});
        persistentIgnored.insert("departed=");
    }
    const std::vector<std::vector<std::int16_t>> fresh{play(kFresh, kClient), play(kFresh, kClient)};
    ASSERT_NE(fresh[0], kLoud);

    const auto leave = [&] {
        StoreEdit edit;
        if (held.leave == Leave::Client) {
            forgetClient(ClientKey{kConnection, kClient});
        } else {
            forgetConnection(kConnection);
            connectionOpened(kConnection);
        }
        host().setUniqueIdentifier(kConnection, kClient, hostsim::HostAnswer::of("newcomer="));
    };
    std::vector<std::int16_t> heldBuffer;
    if (held.heldAt == HeldAt::IdentifierLookup) {
        testing_support::HeldLookup lookup(kConnection, kClient, CLIENT_UNIQUE_IDENTIFIER);
        std::thread audio([&heldBuffer] { heldBuffer = play(kConnection, kClient); });
        lookup.waitUntilHeld();
        leave();
        lookup.release();
        audio.join();
    } else {
        const SeamPoint point = held.heldAt == HeldAt::SlotEntry      ? SeamPoint::AfterSlotEntry
                                : held.heldAt == HeldAt::SnapshotLoad ? SeamPoint::AfterSnapshotLoad
                                                                      : SeamPoint::WhileEntryChangesHands;
        Hold hold(point);
        std::thread audio([&heldBuffer] { heldBuffer = play(kConnection, kClient); });
        hold.waitUntilHeld();
        leave();
        hold.release();
        audio.join();
    }
    const std::vector<std::int16_t> next = play(kConnection, kClient);
    // A held buffer levelled as a fresh first one may have begun the newcomer's state.
    EXPECT_TRUE(next == fresh[0] || (heldBuffer == fresh[0] && next == fresh[1]))
        << "levelled as a fresh speaker's first buffer, or its second after the held one";
    {
        StoreEdit edit;
    }
    StoreView view;
    EXPECT_FALSE(isIgnored(ClientKey{kConnection, kClient}));
}

INSTANTIATE_TEST_SUITE_P(EverySeam, LeaveDuringAFirstBuffer,
                         ::testing::Values(LeaveDuringFirstBuffer{HeldAt::SlotEntry, Leave::Client},
                                           LeaveDuringFirstBuffer{HeldAt::SnapshotLoad, Leave::Client},
                                           LeaveDuringFirstBuffer{HeldAt::EntryChangingHands, Leave::Client},
                                           LeaveDuringFirstBuffer{HeldAt::IdentifierLookup, Leave::Client},
                                           LeaveDuringFirstBuffer{HeldAt::SlotEntry, Leave::Connection},
                                           LeaveDuringFirstBuffer{HeldAt::SnapshotLoad, Leave::Connection},
                                           LeaveDuringFirstBuffer{HeldAt::EntryChangingHands, Leave::Connection},
                                           LeaveDuringFirstBuffer{HeldAt::IdentifierLookup, Leave::Connection}));

}  // namespace

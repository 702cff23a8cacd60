// Each connection's table of speakers: a speaker's entry is one of a few from its client ID's home,
// departed speakers' entries are taken again, a full stretch passes its newcomer untouched, and a
// closed tab's entries go back to the system.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "settings/settings.h"
#include "settings/speaker_slots.h"
#include "tests/support/linked_store_test.h"
#include "ts3api/entry_points.h"

namespace {

constexpr uint64 kTab = 4;
const std::vector<std::int16_t> kLoud(960, 20000);

bool levelled(anyID client, uint64 connection = kTab)
{
    std::vector<std::int16_t> samples = kLoud;
    ts3plugin_onEditPlaybackVoiceDataEvent(connection, client, samples.data(), static_cast<int>(samples.size()), 1);
    return samples != kLoud;
}

void leave(anyID client)
{
    StoreEdit edit;
    forgetClient(ClientKey{kTab, client});
}

// The client ID below kSpeakersPerSlot whose probe starts at `home`.
constexpr anyID withHome(std::size_t home)
{
    anyID client = 0;
    while (speakerHome(client) != home) {
        ++client;
    }
    return client;
}

// Present speakers whose entries fill the probe of kNewcomer: each has its home in that stretch.
constexpr std::size_t kHome = 7;
anyID inStretch(std::size_t index)
{
    return withHome(kHome + index);
}
constexpr auto kNewcomer = static_cast<anyID>(withHome(kHome) + kSpeakersPerSlot);

using SpeakerTables = testing_support::LinkedStoreTest;

// As many present speakers as a probe holds, filling a newcomer's stretch: it passes untouched
// until one of them leaves, and the others keep their state meanwhile.
TEST_F(SpeakerTables, AFullStretchPassesItsNewcomerUntouchedUntilSomeoneLeaves)
{
    for (std::size_t index = 0; index < kSpeakerProbe; ++index) {
        ASSERT_TRUE(levelled(inStretch(index))) << index;
    }
    EXPECT_FALSE(levelled(kNewcomer)) << "no entry left for it";
    const AGCState kept = carriedState(ClientKey{kTab, inStretch(3)}).value();

    leave(inStretch(kSpeakerProbe - 1));
    EXPECT_TRUE(levelled(kNewcomer));
    EXPECT_TRUE(carriedState(ClientKey{kTab, kNewcomer}).has_value());
    const std::optional<AGCState> other = carriedState(ClientKey{kTab, inStretch(3)});
    ASSERT_TRUE(other.has_value()) << "a present speaker lost its state";
    EXPECT_EQ(other->gain, kept.gain);
    EXPECT_EQ(other->envelope, kept.envelope);
    // The last of the stretch came back as someone new: its entry is the newcomer's now, and the
    // entries after the stretch are its own probe's.
    EXPECT_TRUE(levelled(inStretch(kSpeakerProbe - 1)));
}

// A day of a busy server: every client ID comes, speaks and goes, some twice; nobody ever finds the
// table full, since the departed speakers' entries are taken again.
TEST_F(SpeakerTables, DepartedSpeakersEntriesAreTakenAgain)
{
    constexpr std::size_t kPresent = 300;
    for (std::size_t arrival = 0; arrival < 80000; ++arrival) {
        const auto client = static_cast<anyID>(1 + arrival % 65535);
        ASSERT_TRUE(levelled(client)) << "arrival " << arrival;
        if (arrival >= kPresent) {
            leave(static_cast<anyID>(1 + (arrival - kPresent) % 65535));
        }
    }
    EXPECT_EQ(liveSpeakerCount(), kPresent);
}

// A channel that filled when the server started (client IDs one after another) stays while the
// server hands out IDs past the table's size: everyone who comes later is levelled, with a tenth
// of the table held.
TEST_F(SpeakerTables, SpeakersWhoJoinedTogetherLeaveRoomForLaterOnes)
{
    constexpr anyID kStayers = 100;
    for (anyID client = 1; client <= kStayers; ++client) {
        ASSERT_TRUE(levelled(client)) << client;
    }
    for (std::size_t later = kSpeakersPerSlot; later < 2 * kSpeakersPerSlot; ++later) {
        const auto client = static_cast<anyID>(later);
        EXPECT_TRUE(levelled(client)) << "client " << client << " passed untouched";
        leave(client);
    }
}

// An ignored speaker is given no state, so it takes no entry from those who speak after it.
TEST_F(SpeakerTables, AnIgnoredSpeakerTakesNoEntry)
{
    {
        StoreEdit edit;
        setIgnored(ClientKey{kTab, kNewcomer}, true);
    }
    for (std::size_t index = 0; index + 1 < kSpeakerProbe; ++index) {
        ASSERT_TRUE(levelled(inStretch(index))) << index;
    }
    EXPECT_FALSE(levelled(kNewcomer));
    const auto last = static_cast<anyID>(kNewcomer + kSpeakersPerSlot);
    EXPECT_TRUE(levelled(last)) << "the stretch's last entry was taken by the ignored speaker";
}

std::size_t residentPages(const void* start, std::size_t size)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> inCore((size + page - 1) / page);
    EXPECT_EQ(mincore(const_cast<void*>(start), size, inCore.data()), 0);
    std::size_t resident = 0;
    for (const unsigned char pageState : inCore) {
        resident += pageState & 1;
    }
    return resident;
}

// A closed tab's speakers go back to the system, and whoever claims its slot next starts afresh.
TEST_F(SpeakerTables, AClosedTabsSpeakersGoBackToTheSystem)
{
    for (anyID client = 1; client <= kSpeakersPerSlot; ++client) {
        ASSERT_TRUE(levelled(client));
    }
    const SpeakerSlot* slot = findSpeakerSlot(kTab);
    ASSERT_NE(slot, nullptr);
    const std::size_t pages = sizeof slot->entries / static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(residentPages(slot->entries, sizeof slot->entries), pages);
    {
        StoreEdit edit;
        forgetConnection(kTab);
    }
    EXPECT_EQ(residentPages(slot->entries, sizeof slot->entries), 0u);
    EXPECT_TRUE(levelled(1, kTab + kMaxConnections)) << "a new tab in the same slot";
    EXPECT_FALSE(carriedState(ClientKey{kTab, 1}).has_value());
}

}  // namespace

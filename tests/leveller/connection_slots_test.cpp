// How the built plug-in shares its per-connection speaker slots: many server tabs at once, a
// second audio thread on one connection, slots of closed connections coming back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/simulator/client_events.h"
#include "controls/menu_items.h"
#include "tests/support/held_lookup.h"
#include "tests/support/plugin_fixture.h"

namespace {

using testing_support::kConnection;

// At least this many server tabs are levelled at once.
constexpr uint64 kConnectionsAtOnce = 32;

const std::vector<std::int16_t> kLoud(960, 20000);

class PluginSlots : public testing_support::PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        startPlugin();
    }

    bool levelled(uint64 connection, anyID clientID) { return play(clientID, kLoud, 1, connection) != kLoud; }

    void close(uint64 connection) { hostsim::sendConnectStatus(plugin(), connection, STATUS_DISCONNECTED); }
};

TEST_F(PluginSlots, ThirtyTwoConnectionsAreLevelledAtOnce)
{
    for (int round = 0; round < 2; ++round) {
        for (uint64 connection = 1; connection <= kConnectionsAtOnce; ++connection) {
            EXPECT_TRUE(levelled(connection, 3)) << "connection " << connection << ", round " << round;
        }
    }
}

// A last buffer that arrives after its connection's close event claims a slot; the slot comes
// back, however many connections do so.
TEST_F(PluginSlots, LateBuffersOfClosedConnectionsGiveTheirSlotsBack)
{
    for (uint64 connection = 100; connection < 100 + 4 * kConnectionsAtOnce; ++connection) {
        EXPECT_TRUE(levelled(connection, 1));
        close(connection);
        play(1, kLoud, 1, connection);  // late
    }
    close(99);  // any later event of the GUI side
    for (uint64 connection = 1; connection <= kConnectionsAtOnce; ++connection) {
        EXPECT_TRUE(levelled(connection, 1)) << "new connection " << connection;
    }
}

// Tabs that close while the plug-in is shut down never send their close event to it.
TEST_F(PluginSlots, ShutdownAndInitTakeBackEverySlot)
{
    for (uint64 connection = 1; connection <= kConnectionsAtOnce; ++connection) {
        EXPECT_TRUE(levelled(connection, 2));
    }
    stopPlugin();
    startPlugin();
    for (uint64 connection = 1000; connection < 1000 + kConnectionsAtOnce; ++connection) {
        EXPECT_TRUE(levelled(connection, 2)) << "new connection " << connection;
    }
}

// A buffer already in the hook when shutdown runs claims a slot afterwards; its tab then closes
// while the plug-in is shut down, so no close event ever names it.
TEST_F(PluginSlots, BuffersAfterShutdownGiveTheirSlotsBackAtInit)
{
    stopPlugin();
    for (uint64 connection = 1; connection <= kConnectionsAtOnce; ++connection) {
        play(2, kLoud, 1, connection);  // late
    }
    startPlugin();
    for (uint64 connection = 1000; connection < 1000 + kConnectionsAtOnce; ++connection) {
        EXPECT_TRUE(levelled(connection, 2)) << "new connection " << connection;
    }
}

// A tab closes, a last buffer of it comes late, and the tab connects again while the plug-in is
// shut down: no status event of the new session reaches the plug-in. After init the late buffer's
// adoption is gone, and the new session's speakers keep their state through every view.
TEST_F(PluginSlots, ATabThatConnectsAgainWhileShutDownIsANewSessionAfterInit)
{
    constexpr uint64 kTab = 5;
    host().setClient(kTab, 2, "Hushed", "hushed=");
    plugin().onMenuItemEvent(kTab, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, 2);
    close(kTab);
    stopPlugin();
    EXPECT_EQ(play(2, kLoud, 1, kTab), kLoud) << "late, and remembered as ignored";
    startPlugin();
    host().setClient(kTab, 2, "Newcomer", "newcomer=");
    const std::vector<std::int16_t> first = play(2, kLoud, 1, kTab);
    EXPECT_NE(first, kLoud) << "the newcomer is levelled";
    std::string text;
    ASSERT_TRUE(hostsim::takeInfoData(plugin(), kTab, 2, PLUGIN_CLIENT, text));
    EXPECT_NE(text.find("Gain now"), std::string::npos) << text;
    EXPECT_NE(play(2, kLoud, 1, kTab), first) << "the second buffer goes on from the first one's state";
}

// The client plays each connection from one thread; a second thread arriving while the first is
// inside passes its buffer untouched, whatever the GUI thread publishes meanwhile.
TEST_F(PluginSlots, ASecondThreadOnOneConnectionPassesItsBufferUntouched)
{
    host().setUniqueIdentifier(kConnection, 5, hostsim::HostAnswer::of("five="));
    testing_support::HeldLookup lookup(kConnection, 5, CLIENT_UNIQUE_IDENTIFIER);
    std::vector<std::int16_t> first;
    std::thread audio([&] { first = play(5, kLoud); });
    lookup.waitUntilHeld();

    EXPECT_EQ(play(6, kLoud), kLoud) << "the second thread passes its buffer untouched";
    for (int click = 0; click < 4; ++click) {
        plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, 9);
        EXPECT_EQ(play(6, kLoud), kLoud);
    }
    lookup.release();
    audio.join();
    EXPECT_NE(first, kLoud) << "the thread inside levels its buffer";
    EXPECT_TRUE(levelled(kConnection, 6)) << "once it has left, the connection is levelled from any thread";
}

}  // namespace

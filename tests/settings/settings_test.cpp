// The settings store on its own: load-time values, the fall-back rules, table order and the
// identifier lookup against the host simulator.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/simulator/host_simulator.h"
#include "ts3api/host_functions.h"
#include "settings/client_uuid.h"
#include "settings/settings.h"
#include "settings/snapshot_publication.h"
#include "settings/speaker_slots.h"
#include "tests/support/store_reset.h"

namespace {

// Read during dynamic initialisation: constant-initialised settings already hold their values here.
struct LoadTimeSettings {
    bool enabled;
    bool normalize;
    float target;
    bool quietPauses;
};
const LoadTimeSettings kAtLoad = [] {
    // Not a StoreView: the tables of another file may not be constructed yet.
    storeMutex.lock();
    const LoadTimeSettings settings{pluginEnabled, globalNormalize, targetLevelDB, quietPauses};
    storeMutex.unlock();
    return settings;
}();

// Connection 1 is the default; a test passes a second argument only to tell the same client ID on
// two connections apart.
ClientKey key(anyID clientID, uint64 connection = 1)
{
    return ClientKey{connection, clientID};
}

class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The simulator is cleared before its function table is installed, so request and release
        // counts start from zero in each test.
        hostsim::Host::instance().reset();
        ts3Functions = hostsim::Host::instance().functions();
    }

    // The store is global to the process, so levels, boosts or global settings left by one test
    // would otherwise change the fall-back values the next one expects.
    void TearDown() override { testing_support::resetStoreToLoadValues(); }
};

// Runs first in this program, before any test has changed a table.
TEST_F(SettingsStore, HoldsLoadValuesAndEmptyTablesAtLibraryLoad)
{
    EXPECT_TRUE(kAtLoad.enabled);
    EXPECT_TRUE(kAtLoad.normalize);
    EXPECT_EQ(kAtLoad.target, -10.0f);
    EXPECT_FALSE(kAtLoad.quietPauses);
    EXPECT_EQ(liveSpeakerCount(), 0u);
    StoreView view;
    EXPECT_TRUE(clientTablesEmpty());
    EXPECT_TRUE(persistentIgnored.empty());
    EXPECT_TRUE(persistentTargetDBs.empty());
    EXPECT_TRUE(persistentClientNormalizeOverrides.empty());
    const AGCState fresh;  // what a speaker's first buffer starts from
    EXPECT_EQ(fresh.gain, 1.0f);
    EXPECT_EQ(fresh.envelope, 0.0f);
}

TEST_F(SettingsStore, OwnTargetAndBoostFallBackToTheGlobalOnesIndependently)
{
    // One edit stays open for the whole test, so the lookups below must see changes made earlier
    // in the same edit.
    StoreEdit edit;
    setClientTargetDB(key(5), -25.0f);   // own target, global boost
    setClientNormalize(key(6), false);   // own boost, global target

    EXPECT_EQ(effectiveTargetDB(key(5)), -25.0f);
    EXPECT_TRUE(effectiveNormalize(key(5)));
    EXPECT_EQ(effectiveTargetDB(key(6)), -10.0f);
    EXPECT_FALSE(effectiveNormalize(key(6)));
    EXPECT_EQ(effectiveTargetDB(key(7)), -10.0f);
    EXPECT_TRUE(effectiveNormalize(key(7)));
    // The same client IDs on another connection are other people.
    EXPECT_EQ(effectiveTargetDB(key(5, 2)), -10.0f);
    EXPECT_TRUE(effectiveNormalize(key(6, 2)));

    // Both globals change after the entries exist, which shows that fall-back is decided at lookup
    // and not copied in when an entry is set. Client 5 keeps -25 but its boost turns false; client
    // 6 has no target of its own, so its target moves from -10 to 3.
    globalNormalize = false;
    targetLevelDB = 3.0f;
    EXPECT_EQ(effectiveTargetDB(key(5)), -25.0f);
    EXPECT_FALSE(effectiveNormalize(key(5))) << "an own target does not pin the boost";
    EXPECT_EQ(effectiveTargetDB(key(6)), 3.0f) << "an own boost does not pin the target";
    EXPECT_FALSE(effectiveNormalize(key(6)));

    setClientNormalize(key(6), true);
    EXPECT_TRUE(effectiveNormalize(key(6))) << "an own boost wins over the global one either way";

    // These keys were all passed to the effective lookups above, so an inserting lookup, such as a
    // map's operator[], would have left an entry behind by now.
    EXPECT_FALSE(clientTargetDB(key(6)).has_value()) << "looking a value up never inserts";
    EXPECT_FALSE(clientNormalize(key(5)).has_value());
    EXPECT_FALSE(clientTargetDB(key(5, 2)).has_value());
}

// What a buffer entering the hook reads, as the last edit published it.
bool quietPausesAsTheHookReadsIt()
{
    SpeakerSlot* slot = enterSpeakerSlot(77);
    EXPECT_NE(slot, nullptr);
    if (slot == nullptr) {
        return false;
    }
    const bool on = readSnapshot(*slot).quietPauses;
    leaveSpeakerSlot(*slot);
    return on;
}

// The option reaches the audio side with the edit that sets it, and "Reset All to Defaults" turns it off.
TEST_F(SettingsStore, QuietPausesGoesOutWithTheEditThatSetsIt)
{
    EXPECT_FALSE(quietPausesAsTheHookReadsIt());
    {
        StoreEdit edit;
        quietPauses = true;
    }
    EXPECT_TRUE(quietPausesAsTheHookReadsIt());
    {
        StoreView view;
        EXPECT_TRUE(quietPauses);
    }
    {
        StoreEdit edit;
        resetStoreToDefaults();
    }
    EXPECT_FALSE(quietPausesAsTheHookReadsIt());
}

// Remembered tables iterate by unsigned bytes, a prefix first: the order the file is written in.
TEST_F(SettingsStore, IdentifierTablesIterateByUnsignedBytesPrefixFirst)
{
    // The high bytes catch a comparison on signed char, which would treat 0x80 and 0xff as
    // negative and sort them before "A".
    const std::vector<std::string> scrambled = {"zz", "\x80x", "ab", "A", "abc", "Zed", "a", "\xff", "~"};
    // By first byte: A is 0x41, Z 0x5a, a 0x61, z 0x7a, ~ 0x7e, then 0x80 and 0xff. Within the a
    // group, "a" is a prefix of "ab", and "ab" of "abc", so the shorter comes first.
    const std::vector<std::string> ordered = {"A", "Zed", "a", "ab", "abc", "zz", "~", "\x80x", "\xff"};

    StoreEdit edit;
    for (const std::string& id : scrambled) {
        persistentIgnored.insert(id);
        persistentTargetDBs[id] = 1.0f;
        persistentClientNormalizeOverrides[id] = true;
    }
    std::vector<std::string> ignoredOrder, targetOrder, boostOrder;
    for (const auto& id : persistentIgnored) {
        ignoredOrder.push_back(id);
    }
    for (const auto& entry : persistentTargetDBs) {
        targetOrder.push_back(entry.first);
    }
    for (const auto& entry : persistentClientNormalizeOverrides) {
        boostOrder.push_back(entry.first);
    }
    EXPECT_EQ(ignoredOrder, ordered);
    EXPECT_EQ(targetOrder, ordered);
    EXPECT_EQ(boostOrder, ordered);
}

struct UuidCase {
    const char* name;
    hostsim::HostAnswer answer;
    std::string expected;
    // How many strings one lookup must hand back to the host. A failure or a null pointer gives
    // nothing to release, so those expect 0; the LineFeed value is rejected but was still handed
    // over, so it expects 1.
    std::size_t released;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const UuidCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClientUuid : public SettingsStore, public ::testing::WithParamInterface<UuidCase> {};

TEST_P(ClientUuid, CopiesTheHostsStringAndReleasesItExactlyOnce)
{
    const UuidCase& c = GetParam();
    hostsim::Host& host = hostsim::Host::instance();
    host.setUniqueIdentifier(3, 42, c.answer);
    // The two decoys differ from the queried pair in one part each, so a lookup that swaps or
    // ignores the client or the connection returns a visibly wrong string.
    host.setUniqueIdentifier(3, 43, hostsim::HostAnswer::of("someone else="));
    host.setUniqueIdentifier(4, 42, hostsim::HostAnswer::of("other connection="));

    EXPECT_EQ(getClientUUID(3, 42), c.expected);
    EXPECT_EQ(host.requests(3, 42, CLIENT_UNIQUE_IDENTIFIER), 1);
    EXPECT_EQ(host.totalRequests(), 1) << "only the identifier of that client on that connection";
    // Three checks together pin down ownership: the expected number released, none still held, and
    // no release of a pointer the host does not recognise.
    EXPECT_EQ(host.releasedStrings(), c.released);
    EXPECT_EQ(host.outstandingStrings(), 0u);
    EXPECT_EQ(host.invalidReleases(), 0u);

    EXPECT_EQ(getClientUUID(3, 42), c.expected);
    EXPECT_EQ(host.requests(3, 42, CLIENT_UNIQUE_IDENTIFIER), 2) << "nothing is cached";
}

// The last argument builds each test's name from the case's name, so those names must be unique
// and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Host, ClientUuid,
    ::testing::Values(UuidCase{"Failure", hostsim::HostAnswer::failure(), "", 0},
                      UuidCase{"NullOnSuccess", hostsim::HostAnswer::nullOnSuccess(), "", 0},
                      UuidCase{"Value", hostsim::HostAnswer::of("x9Zr+/aB0cD1eF2gH3iJ4kL5mN4="),
                               "x9Zr+/aB0cD1eF2gH3iJ4kL5mN4=", 1},
                      UuidCase{"EmptyValue", hostsim::HostAnswer::of(""), "", 1},
                      UuidCase{"HighBytes", hostsim::HostAnswer::of("\xc3\xa9t\xc3\xa9="), "\xc3\xa9t\xc3\xa9=", 1},
                      // Such an identifier could forge lines of the configuration file.
                      UuidCase{"LineFeed", hostsim::HostAnswer::of("abc=\nforged=1"), "", 1}),
    [](const ::testing::TestParamInfo<UuidCase>& info) { return std::string(info.param.name); });

}  // namespace

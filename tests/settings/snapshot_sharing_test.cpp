// What a GUI action costs as the remembered table grows: the snapshot it publishes shares every
// table and chunk the action did not change, so its allocations do not grow with the table.
// Counted, not timed (the times are in bench/).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "settings/settings.h"
#include "settings/store_snapshot.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/store_reset.h"

namespace {

constexpr int kFewRemembered = 100;
constexpr int kManyRemembered = 100000;
// A changed identifier copies its chunk: one allocation per entry in it, and a few besides.
constexpr long kChunkCopyAllocations = 2 * RememberedTable::kChunkSize + 16;

struct ActionCosts {
    long leave = 0;
    long rememberedLevel = 0;
};

// Identifiers long enough that each copy of one allocates.
std::string identifier(int number)
{
    return "remembered-speaker-identifier/" + std::to_string(number) + "=";
}

ActionCosts costsWith(int remembered)
{
    testing_support::resetStoreToLoadValues();
    {
        StoreEdit edit;
        for (int number = 0; number < remembered; ++number) {
            persistentTargetDBs[identifier(number)] = -12.0f;
        }
    }
    ActionCosts costs;
    startCountingAllocations();
    {
        StoreEdit edit;
        forgetClient(ClientKey{1, 7});
    }
    costs.leave = stopCountingAllocations();
    startCountingAllocations();
    {
        StoreEdit edit;
        persistentTargetDBs[identifier(remembered / 2)] = -3.0f;
        persistentClientNormalizeOverrides[identifier(remembered / 3)] = false;
    }
    costs.rememberedLevel = stopCountingAllocations();
    testing_support::resetStoreToLoadValues();
    return costs;
}

TEST(SnapshotSharing, AGuiActionAllocatesAsMuchWithManyRememberedSpeakersAsWithFew)
{
    if (!allocationCountingWorks()) {
        GTEST_SKIP() << "a sanitizer owns the heap";
    }
    const ActionCosts few = costsWith(kFewRemembered);
    const ActionCosts many = costsWith(kManyRemembered);
    EXPECT_LE(many.leave, few.leave) << "a leave with " << kManyRemembered << " remembered speakers";
    EXPECT_LE(many.rememberedLevel, few.rememberedLevel + kChunkCopyAllocations)
        << "a remembered level changed with " << kManyRemembered << " remembered speakers";
}

// A leave or join of a client with no entries of its own changes nothing in the client-ID table:
// with 1000 present speakers that have levels it allocates no more than with none.
long leaveAllocationsAmong(int present)
{
    testing_support::resetStoreToLoadValues();
    {
        StoreEdit edit;
        for (int client = 1; client <= present; ++client) {
            setClientTargetDB(ClientKey{1, static_cast<anyID>(client)}, -12.0f);
        }
    }
    startCountingAllocations();
    {
        StoreEdit edit;
        forgetClient(ClientKey{1, 5000});
    }
    const long allocations = stopCountingAllocations();
    testing_support::resetStoreToLoadValues();
    return allocations;
}

TEST(SnapshotSharing, ALeaveOfAClientWithoutEntriesRebuildsNothing)
{
    if (!allocationCountingWorks()) {
        GTEST_SKIP() << "a sanitizer owns the heap";
    }
    EXPECT_LE(leaveAllocationsAmong(1000), leaveAllocationsAmong(0));
}

// An edit of one present client's entries, or the close of another tab, copies the chunks of the
// client-ID table it touches and shares the rest: with 10 000 present speakers that have levels
// it allocates as much as with 100, give or take a chunk cut in three.
constexpr uint64 kPresentTab = 1;
constexpr uint64 kOtherTab = 2;
constexpr anyID kOtherTabClients = 5;
constexpr ClientKey kEdited{kPresentTab, 50};
constexpr long kChunkCutAllocations = 8;

struct ClientEdit {
    const char* name;
    void (*edit)();
};

// Each one whole edit, published when it ends.
const ClientEdit kClientEdits[] = {
    {"a leave", [] { StoreEdit edit; forgetClient(kEdited); }},
    {"an ignore", [] { StoreEdit edit; setIgnored(kEdited, true); }},
    {"a level", [] { StoreEdit edit; setClientTargetDB(kEdited, -3.0f); }},
    {"a boost", [] { StoreEdit edit; setClientNormalize(kEdited, false); }},
    {"a level removed", [] { StoreEdit edit; setClientTargetDB(kEdited, std::nullopt); }},
    {"a close of another tab", [] { StoreEdit edit; forgetConnection(kOtherTab); }},
};

long clientEditAllocationsAmong(int present, const ClientEdit& clientEdit)
{
    testing_support::resetStoreToLoadValues();
    {
        StoreEdit edit;
        for (int client = 1; client <= present; ++client) {
            setClientTargetDB(ClientKey{kPresentTab, static_cast<anyID>(client)}, -12.0f);
        }
        for (anyID client = 1; client <= kOtherTabClients; ++client) {
            setIgnored(ClientKey{kOtherTab, client}, true);
        }
    }
    startCountingAllocations();
    clientEdit.edit();
    const long allocations = stopCountingAllocations();
    {
        StoreEdit edit;
        connectionOpened(kOtherTab);
    }
    testing_support::resetStoreToLoadValues();
    return allocations;
}

TEST(SnapshotSharing, AnEditOfOneClientCopiesItsChunkNotThePresentSpeakers)
{
    if (!allocationCountingWorks()) {
        GTEST_SKIP() << "a sanitizer owns the heap";
    }
    for (const ClientEdit& edit : kClientEdits) {
        const long few = clientEditAllocationsAmong(100, edit);
        const long many = clientEditAllocationsAmong(10000, edit);
        EXPECT_LE(many, few + kChunkCutAllocations) << edit.name << " among 10 000 present speakers";
    }
}

// An edit of more clients than a chunk holds, a tenth of a table of 1000 present speakers (many
// speakers' adoptions taken over at once), still copies their chunks rather than building the
// table afresh from every present speaker: among 10 000 it allocates about as much as among 1000.
constexpr int kClientsInOneEdit = 100;

long manyClientsEditAllocationsAmong(int present)
{
    testing_support::resetStoreToLoadValues();
    for (int first = 1; first <= present; first += kClientsInOneEdit) {
        StoreEdit edit;
        for (int client = first; client < first + kClientsInOneEdit && client <= present; ++client) {
            setClientTargetDB(ClientKey{kPresentTab, static_cast<anyID>(client)}, -12.0f);
        }
    }
    const int spacing = present / kClientsInOneEdit;
    startCountingAllocations();
    {
        StoreEdit edit;
        for (int client = 1; client <= present; client += spacing) {
            setClientTargetDB(ClientKey{kPresentTab, static_cast<anyID>(client)}, -3.0f);
        }
    }
    const long allocations = stopCountingAllocations();
    testing_support::resetStoreToLoadValues();
    return allocations;
}

TEST(SnapshotSharing, AnEditOfManyClientsCopiesTheirChunksNotThePresentSpeakers)
{
    if (!allocationCountingWorks()) {
        GTEST_SKIP() << "a sanitizer owns the heap";
    }
    const long few = manyClientsEditAllocationsAmong(1000);
    const long many = manyClientsEditAllocationsAmong(10000);
    EXPECT_LE(many, few + kClientsInOneEdit) << kClientsInOneEdit << " clients' levels among 10 000 present speakers";
}

}  // namespace

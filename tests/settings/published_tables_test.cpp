// The client-ID and remembered tables the store publishes, read as the voice hook reads them (from
// inside a slot), against a plain model of what the GUI side set, through random edits of every
// kind, several in one edit, with memory running out at random points of the publication: after
// each edit the published snapshot holds exactly the model's entries and change stamps (or, when
// the publication failed, exactly the last published ones), and a snapshot an audio thread still
// reads keeps what it held while newer ones are built from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "settings/snapshot_publication.h"
#include "settings/speaker_slots.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/store_reset.h"

namespace {

constexpr uint64 kTabs[] = {1, 2, std::numeric_limits<uint64>::max() - 1, std::numeric_limits<uint64>::max()};
// Connections no edit touches: a buffer of each reads the published snapshot, one of them held.
constexpr uint64 kReaderTab = 4242;
constexpr uint64 kHolderTab = 4243;
constexpr anyID kDenseClients = 150;
constexpr int kEdits = 600;
// Runs of neighbours changed in one edit reach past what the store copies chunks for: some such
// edits build the table whole.
constexpr int kLongestRun = 75;

struct Entry {
    bool ignored = false;
    std::optional<float> target;
    std::optional<bool> boost;
    ChangeStamps changed;
};
using Model = std::map<ClientKey, Entry>;

// The remembered table's entries by identifier; none empty.
struct RememberedEntry {
    bool ignored = false;
    std::optional<float> target;
    std::optional<bool> boost;
};
using RememberedModel = std::map<std::string, RememberedEntry>;

struct Published {
    std::uint64_t version = 0;
    Model model;
    RememberedModel remembered;
};

// Identifiers of bytes on both sides of 0x80, many of them prefixes of one another.
std::vector<std::string> allIdentifiers()
{
    static const char kBytes[] = {'A', 'z', '\x7f', '\x80', '\xc3', '\xff'};
    std::vector<std::string> identifiers;
    for (const char first : kBytes) {
        identifiers.push_back(std::string(1, first));
        for (const char second : kBytes) {
            identifiers.push_back(std::string{first, second});
            for (const char third : kBytes) {
                identifiers.push_back(std::string{first, second, third});
            }
        }
    }
    return identifiers;
}

std::vector<ClientKey> allKeys()
{
    std::vector<ClientKey> keys;
    for (const uint64 tab : kTabs) {
        keys.push_back(ClientKey{tab, 0});
        keys.push_back(ClientKey{tab, 65535});
        for (anyID client = 1; client <= kDenseClients; ++client) {
            keys.push_back(ClientKey{tab, client});
        }
    }
    return keys;
}

// The choices a view of either table shows, against the model's entry.
template <typename View, typename Expected>
void expectShowsChoices(const View& view, const Expected& expected, const std::string& when)
{
    ASSERT_EQ(view.ignored, expected.ignored) << when;
    ASSERT_EQ(view.hasTarget, expected.target.has_value()) << when;
    if (expected.target) {
        ASSERT_EQ(view.targetDB, *expected.target) << when;
    }
    ASSERT_EQ(view.hasBoost, expected.boost.has_value()) << when;
    if (expected.boost) {
        ASSERT_EQ(view.boost, *expected.boost) << when;
    }
}

// What the snapshot shows for every key, against the model: present exactly when the model holds
// the key, with its values and stamps.
void expectShows(const StoreSnapshot& snapshot, const Model& model, const std::string& when)
{
    for (const ClientKey& key : allKeys()) {
        const ClientView* view = snapshot.findClient(key);
        const auto entry = model.find(key);
        const std::string who = when + ": client " + std::to_string(key.client) + " of tab " + std::to_string(key.connection);
        if (entry == model.end()) {
            ASSERT_EQ(view, nullptr) << who;
            continue;
        }
        ASSERT_NE(view, nullptr) << who;
        const Entry& expected = entry->second;
        ASSERT_TRUE(view->key == key) << who;
        ASSERT_NO_FATAL_FAILURE(expectShowsChoices(*view, expected, who));
        ASSERT_EQ(view->changed.ignore, expected.changed.ignore) << who;
        ASSERT_EQ(view->changed.target, expected.changed.target) << who;
        ASSERT_EQ(view->changed.boost, expected.changed.boost) << who;
    }
}

void expectShowsRemembered(const StoreSnapshot& snapshot, const RememberedModel& model, const std::string& when)
{
    for (const std::string& identifier : allIdentifiers()) {
        const RememberedView* view = snapshot.findRemembered(identifier);
        const auto entry = model.find(identifier);
        if (entry == model.end()) {
            ASSERT_EQ(view, nullptr) << when;
            continue;
        }
        ASSERT_NE(view, nullptr) << when;
        const RememberedEntry& expected = entry->second;
        ASSERT_EQ(view->uuid, identifier) << when;
        ASSERT_NO_FATAL_FAILURE(expectShowsChoices(*view, expected, when));
    }
}

// A buffer's visit of a connection no edit touches, reading the published snapshot until it leaves.
class Visit {
public:
    explicit Visit(uint64 connection) : slot_(enterSpeakerSlot(connection)) {}
    Visit(const Visit&) = delete;
    Visit& operator=(const Visit&) = delete;
    ~Visit()
    {
        if (slot_ != nullptr) {
            leaveSpeakerSlot(*slot_);
        }
    }
    const StoreSnapshot* read() { return slot_ != nullptr ? &readSnapshot(*slot_) : nullptr; }

private:
    SpeakerSlot* slot_;
};

std::uint64_t publishedVersion()
{
    Visit visit(kReaderTab);
    const StoreSnapshot* snapshot = visit.read();
    return snapshot != nullptr ? snapshot->version : 0;
}

class RandomEdits {
public:
    explicit RandomEdits(std::uint32_t seed) : random_(seed) {}

    // One edit's changes, applied to the store inside `StoreEdit` and to the model at once.
    void change(Model& model, RememberedModel& remembered, std::uint64_t version) CV_REQUIRES(storeMutex)
    {
        const std::uint32_t kind = random_() % 120;
        if (kind >= 100) {
            changeRemembered(remembered);
            return;
        }
        // Often the key of the change before: a value changed and changed back in one edit.
        const ClientKey key = random_() % 3 == 0 ? lastKey_ : randomKey();
        lastKey_ = key;
        if (kind < 25) {
            const bool ignored = random_() % 3 != 0;
            setIgnored(key, ignored);
            model[key].ignored = ignored;
            model[key].changed.ignore = version;
        } else if (kind < 45) {
            const std::optional<float> level =
                random_() % 4 == 0 ? std::nullopt : std::optional<float>(-static_cast<float>(random_() % 40));
            setClientTargetDB(key, level);
            model[key].target = level;
            model[key].changed.target = version;
        } else if (kind < 60) {
            const std::optional<bool> boost = random_() % 4 == 0 ? std::nullopt : std::optional<bool>(random_() % 2 == 0);
            setClientNormalize(key, boost);
            model[key].boost = boost;
            model[key].changed.boost = version;
        } else if (kind < 80) {
            forgetClient(key);
            model.erase(key);
        } else if (kind < 88) {
            // A run of neighbours in one tab: many chunks touched, or so many that the table is built whole.
            const int count = static_cast<int>(random_() % kLongestRun);
            for (int client = key.client; client < key.client + count && client <= kDenseClients; ++client) {
                const ClientKey neighbour{key.connection, static_cast<anyID>(client)};
                setClientTargetDB(neighbour, -3.0f);
                model[neighbour].target = -3.0f;
                model[neighbour].changed.target = version;
            }
        } else if (kind < 94) {
            forgetConnection(key.connection);
            eraseTab(model, key.connection);
            closed_.insert(key.connection);
        } else if (kind < 99) {
            connectionOpened(key.connection);
            if (closed_.erase(key.connection) != 0) {
                eraseTab(model, key.connection);
            }
        } else {
            resetStoreToDefaults();
            model.clear();
            remembered.clear();
        }
    }

    // A remembered ignore, level or boost set or removed.
    void changeRemembered(RememberedModel& remembered) CV_REQUIRES(storeMutex)
    {
        static const std::vector<std::string> identifiers = allIdentifiers();
        const std::string& identifier = identifiers[random_() % identifiers.size()];
        RememberedEntry& entry = remembered[identifier];
        const bool set = random_() % 3 != 0;
        switch (random_() % 3) {
        case 0:
            if (set) {
                persistentIgnored.insert(identifier);
            } else {
                persistentIgnored.erase(identifier);
            }
            entry.ignored = set;
            break;
        case 1:
            if (set) {
                persistentTargetDBs[identifier] = -static_cast<float>(random_() % 40);
                entry.target = persistentTargetDBs.at(identifier);
            } else {
                persistentTargetDBs.erase(identifier);
                entry.target.reset();
            }
            break;
        default:
            if (set) {
                persistentClientNormalizeOverrides[identifier] = random_() % 2 == 0;
                entry.boost = persistentClientNormalizeOverrides.at(identifier);
            } else {
                persistentClientNormalizeOverrides.erase(identifier);
                entry.boost.reset();
            }
            break;
        }
        if (!entry.ignored && !entry.target && !entry.boost) {
            remembered.erase(identifier);
        }
    }

    std::uint32_t next() { return random_(); }

private:
    ClientKey randomKey()
    {
        const uint64 tab = kTabs[random_() % std::size(kTabs)];
        const std::uint32_t pick = random_() % 10;
        const auto client =
            static_cast<anyID>(pick == 0 ? 0 : pick == 1 ? 65535 : 1 + random_() % kDenseClients);
        return ClientKey{tab, client};
    }

    static void eraseTab(Model& model, uint64 tab)
    {
        model.erase(model.lower_bound(ClientKey{tab, 0}), model.upper_bound(ClientKey{tab, 65535}));
    }

    std::mt19937 random_;
    ClientKey lastKey_{kTabs[0], 1};
    std::set<uint64> closed_;
};

class PublishedTables : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        {
            // No tab left closed by an earlier test: an open would erase its entries again.
            StoreEdit edit;
            for (const uint64 tab : kTabs) {
                connectionOpened(tab);
            }
        }
        testing_support::resetStoreToLoadValues();
    }
    void TearDown() override
    {
        failNextAllocations(0);
        testing_support::resetStoreToLoadValues();
    }
};

TEST_P(PublishedTables, HoldsWhatTheGuiSetAndOldSnapshotsStayWhole)
{
    const bool memoryRunsOut = GetParam();
    if (memoryRunsOut && !failNextAllocations(0)) {
        GTEST_SKIP() << "a sanitizer owns the heap";
    }
    RandomEdits edits(memoryRunsOut ? 11 : 7);
    Model model;
    RememberedModel remembered;
    Published published{publishedVersion(), {}, {}};
    std::uint64_t version = published.version;
    int failed = 0;
    // A buffer that stalls inside its visit while edits go on: it keeps reading its snapshot.
    std::unique_ptr<Visit> holder;
    const StoreSnapshot* held = nullptr;
    Published heldModel;
    for (int step = 1; step <= kEdits; ++step) {
        const std::string when = "edit " + std::to_string(step);
        ++version;
        {
            StoreEdit edit;
            const int changes = 1 + static_cast<int>(edits.next() % 4);
            for (int change = 0; change < changes; ++change) {
                edits.change(model, remembered, version);
            }
            if (memoryRunsOut && edits.next() % 3 == 0) {
                failAllocationsAfter(static_cast<int>(edits.next() % 60), 1 << 30);
            }
        }
        failNextAllocations(0);
        {
            Visit visit(kReaderTab);
            const StoreSnapshot* snapshot = visit.read();
            ASSERT_NE(snapshot, nullptr);
            if (snapshot->version == version) {
                published = Published{version, model, remembered};
            } else {
                ++failed;
                ASSERT_EQ(snapshot->version, published.version) << when;
            }
            expectShows(*snapshot, published.model, when);
            expectShowsRemembered(*snapshot, published.remembered, when + ", remembered");
        }
        if (held != nullptr) {
            expectShows(*held, heldModel.model, when + ", the snapshot a stalled buffer reads");
            expectShowsRemembered(*held, heldModel.remembered, when + ", the snapshot a stalled buffer reads");
        }
        if (testing::Test::HasFatalFailure()) {
            return;
        }
        if (step % 40 == 0) {
            holder.reset();
            holder = std::make_unique<Visit>(kHolderTab);
            held = holder->read();
            ASSERT_NE(held, nullptr);
            heldModel = published;
        }
    }
    if (memoryRunsOut) {
        EXPECT_GT(failed, kEdits / 10) << "memory ran out in too few publications to show anything";
    }
}

INSTANTIATE_TEST_SUITE_P(Memory, PublishedTables, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "RunningOutPartWay" : "Plenty");
                         });

}  // namespace

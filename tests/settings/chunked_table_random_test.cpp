// Both chunked tables against a plain ordered map through long random runs of puts, erases and
// range erases: after every step the table holds exactly the map's entries, finds nothing else
// (probes between, around and beyond the keys), and every older copy kept along the way, as an
// older snapshot keeps its table, still holds what it held.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "settings/store_snapshot.h"

namespace {

constexpr int kSteps = 3000;
constexpr std::size_t kKeptCopies = 4;

// Keys crowded at the ends of their ranges and around the tab boundaries, where an off-by-one shows.
struct ClientKeys {
    using Table = ClientTable;
    using View = ClientView;
    using Key = ClientKey;
    static constexpr uint64 kTabs[] = {0, 1, 2, std::numeric_limits<uint64>::max() - 1,
                                       std::numeric_limits<uint64>::max()};

    static Key random(std::mt19937& random)
    {
        const uint64 tab = kTabs[random() % std::size(kTabs)];
        const std::uint32_t pick = random() % 8;
        const auto client = static_cast<anyID>(pick == 0   ? 0
                                               : pick == 1 ? 65535
                                               : pick == 2 ? 65535 - random() % 4
                                                           : random() % 300);
        return Key{tab, client};
    }
    static ClientView view(const Key& key, std::uint32_t value)
    {
        ClientView view;
        view.key = key;
        view.hasTarget = true;
        view.targetDB = static_cast<float>(value);
        view.changed.boost = value;
        return view;
    }
    static std::uint32_t valueOf(const ClientView& view) { return static_cast<std::uint32_t>(view.changed.boost); }
    static const Key& keyOf(const ClientView& view) { return view.key; }
    // A whole tab, or a run of client IDs in one.
    static std::pair<Key, Key> range(std::mt19937& random)
    {
        const Key first = ClientKeys::random(random);
        if (random() % 2 == 0) {
            return {Key{first.connection, 0}, Key{first.connection, 65535}};
        }
        const Key last = ClientKeys::random(random);
        return last < first ? std::pair{last, first} : std::pair{first, last};
    }
};

// Identifiers of bytes on both sides of 0x80, many of them prefixes of one another.
struct RememberedKeys {
    using Table = RememberedTable;
    using View = RememberedView;
    using Key = std::string;

    static Key random(std::mt19937& random)
    {
        static const char kBytes[] = {'\x00', '\x01', 'A', 'z', '\x7f', '\x80', '\xc3', '\xff'};
        std::string key(random() % 4, '\0');
        for (char& byte : key) {
            byte = kBytes[random() % std::size(kBytes)];
        }
        return key;
    }
    static RememberedView view(const Key& key, std::uint32_t value)
    {
        RememberedView view;
        view.uuid = key;
        view.hasTarget = true;
        view.targetDB = static_cast<float>(value);
        return view;
    }
    static std::uint32_t valueOf(const RememberedView& view) { return static_cast<std::uint32_t>(view.targetDB); }
    static const Key& keyOf(const RememberedView& view) { return view.uuid; }
    static std::pair<Key, Key> range(std::mt19937& random)
    {
        Key first = RememberedKeys::random(random);
        Key last = RememberedKeys::random(random);
        return last < first ? std::pair{last, first} : std::pair{first, last};
    }
};

template <typename Keys>
using Model = std::map<typename Keys::Key, std::uint32_t>;

template <typename Keys>
void expectHolds(const typename Keys::Table& table, const Model<Keys>& model, std::mt19937& probes,
                 const std::string& when)
{
    ASSERT_EQ(table.size(), model.size()) << when;
    for (const auto& [key, value] : model) {
        const auto* found = table.find(key);
        ASSERT_NE(found, nullptr) << when;
        ASSERT_TRUE(Keys::keyOf(*found) == key) << when;
        ASSERT_EQ(Keys::valueOf(*found), value) << when;
    }
    for (int probe = 0; probe < 200; ++probe) {
        const typename Keys::Key key = Keys::random(probes);
        if (model.count(key) == 0) {
            ASSERT_EQ(table.find(key), nullptr) << when;
        }
    }
}

template <typename Keys>
void runAgainstMap(std::uint32_t seed)
{
    std::mt19937 random(seed);
    typename Keys::Table table;
    Model<Keys> model;
    // Older copies, as older snapshots hold them: none may change while the newest is edited.
    std::deque<std::pair<typename Keys::Table, Model<Keys>>> kept;
    for (int step = 1; step <= kSteps; ++step) {
        const std::string when = "seed " + std::to_string(seed) + ", step " + std::to_string(step);
        const std::uint32_t kind = random() % 16;
        if (kind < 9) {
            const typename Keys::Key key = Keys::random(random);
            table.put(Keys::view(key, static_cast<std::uint32_t>(step)));
            model[key] = static_cast<std::uint32_t>(step);
        } else if (kind < 14) {
            const typename Keys::Key key = Keys::random(random);
            table.erase(key);
            model.erase(key);
        } else if (kind < 15) {
            const auto [first, last] = Keys::range(random);
            table.eraseRange(first, last);
            model.erase(model.lower_bound(first), model.upper_bound(last));
        } else {
            std::vector<typename Keys::View> sorted;
            for (const auto& [key, value] : model) {
                sorted.push_back(Keys::view(key, value));
            }
            table = typename Keys::Table(std::move(sorted));
        }
        std::mt19937 probes(static_cast<std::uint32_t>(step));
        expectHolds<Keys>(table, model, probes, when);
        for (const auto& [copy, copied] : kept) {
            expectHolds<Keys>(copy, copied, probes, when + ", an older copy");
        }
        if (testing::Test::HasFatalFailure()) {
            return;
        }
        if (step % 50 == 0) {
            kept.emplace_back(table, model);
            if (kept.size() > kKeptCopies) {
                kept.pop_front();
            }
        }
    }
}

TEST(ChunkedTableAgainstAMap, ClientTableThroughRandomEdits)
{
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        runAgainstMap<ClientKeys>(seed);
    }
}

TEST(ChunkedTableAgainstAMap, RememberedTableThroughRandomEditsOrderedByUnsignedBytes)
{
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        runAgainstMap<RememberedKeys>(seed);
    }
}

}  // namespace

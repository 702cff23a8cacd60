// The client-ID table's chunks against a plain ordered map: after every step of each case it holds
// exactly the map's entries, its chunks stay within their bounds, and the table it was copied
// from (what an older snapshot still shows the audio threads) is unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "settings/store_snapshot.h"

namespace {

using Model = std::map<ClientKey, ClientView>;

struct Step {
    enum Kind { Put, Erase, EraseTab } kind;
    uint64 tab;
    // Client IDs first, first + stride, ... up to last (a descending run when stride is negative).
    int first = 0;
    int last = 0;
    int stride = 1;
};

struct TableCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const TableCase& tableCase, std::ostream* out)
{
    *out << tableCase.name;
}

Step put(uint64 tab, int first, int last, int stride = 1)
{
    return Step{Step::Put, tab, first, last, stride};
}
Step erase(uint64 tab, int first, int last, int stride = 1)
{
    return Step{Step::Erase, tab, first, last, stride};
}
Step eraseTab(uint64 tab)
{
    return Step{Step::EraseTab, tab};
}

// Chunks are cut at 2 x 64 entries and joined below 32: the edges lie at those counts.
const TableCase kCases[] = {
    {"grows one by one past a chunk's largest size and is cut", {put(1, 1, 129), put(1, 130, 400)}},
    {"grows at its front", {put(1, 400, 1, -1)}},
    {"grows in the middle of a chunk", {put(1, 2, 400, 2), put(1, 201, 261, 2)}},
    {"values replaced in place", {put(1, 1, 300), put(1, 1, 300, 7), put(1, 300, 1, -3)}},
    {"the last entry of each chunk removed, then the first",
     {put(1, 1, 256), erase(1, 64, 256, 64), erase(1, 1, 256, 63), erase(1, 65, 65)}},
    {"a chunk shrinks below half its size and takes in a neighbour",
     {put(1, 1, 640), erase(1, 1, 40), erase(1, 600, 640), erase(1, 300, 340), erase(1, 41, 599, 2)}},
    {"emptied one entry at a time, from the back", {put(1, 1, 300), erase(1, 300, 1, -1)}},
    {"emptied one entry at a time, from the front", {put(1, 1, 300), erase(1, 1, 300)}},
    {"absent entries erased", {put(1, 10, 500, 10), erase(1, 1, 9), erase(1, 11, 499, 10), erase(2, 1, 600)}},
    {"three tabs' clients interleaved, the middle tab closed",
     {put(1, 1, 200, 3), put(3, 1, 200, 2), put(2, 200, 1, -1), put(1, 2, 200, 3), eraseTab(2), put(2, 5, 9),
      eraseTab(1), eraseTab(4), eraseTab(3), eraseTab(2)}},
    {"a tab inside one chunk closed", {put(1, 1, 50), put(2, 1, 5), put(3, 1, 50), eraseTab(2), eraseTab(9)}},
    {"a tab across many chunks closed between small ones",
     {put(1, 1, 10), put(2, 1, 1000), put(3, 1, 10), eraseTab(2), put(2, 1, 100), eraseTab(3), eraseTab(1)}},
    {"the first and the last tab closed", {put(1, 1, 300), put(2, 1, 300), put(3, 1, 300), eraseTab(1), eraseTab(3)}},
    {"client IDs at both ends of their range",
     {put(1, 0, 0), put(1, 65535, 65535), put(2, 0, 65535, 257), eraseTab(1), erase(2, 0, 65535, 514)}},
};

ClientView viewOf(ClientKey key, int step)
{
    ClientView view;
    view.key = key;
    view.ignored = step % 2 == 0;
    view.hasTarget = true;
    view.targetDB = static_cast<float>(step);
    view.changed.target = static_cast<std::uint64_t>(step);
    return view;
}

// The index holds no more chunks than its entries fill at half a chunk, nor fewer than they need
// at the largest: what keeps an edit's copy of the index in proportion to the entries.
void expectChunksWithinBounds(const ClientTable& table, std::size_t entries, int client)
{
    const std::size_t most = std::max<std::size_t>(1, entries / ClientTable::kSmallestChunk);
    const std::size_t fewest = (entries + ClientTable::kLargestChunk - 1) / ClientTable::kLargestChunk;
    ASSERT_LE(table.chunkCount(), most) << entries << " entries, at client " << client;
    ASSERT_GE(table.chunkCount(), fewest) << entries << " entries, at client " << client;
}

void apply(const Step& step, int number, ClientTable& table, Model& model)
{
    if (step.kind == Step::EraseTab) {
        table.eraseRange(ClientKey{step.tab, 0}, ClientKey{step.tab, 65535});
        model.erase(model.lower_bound(ClientKey{step.tab, 0}), model.upper_bound(ClientKey{step.tab, 65535}));
        expectChunksWithinBounds(table, model.size(), -1);
        return;
    }
    for (int client = step.first; step.stride > 0 ? client <= step.last : client >= step.last;
         client += step.stride) {
        const ClientKey key{step.tab, static_cast<anyID>(client)};
        if (step.kind == Step::Put) {
            table.put(viewOf(key, number));
            model[key] = viewOf(key, number);
        } else {
            table.erase(key);
            model.erase(key);
        }
        expectChunksWithinBounds(table, model.size(), client);
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// Every entry of the model is found with its values, and nothing else is found.
void expectHolds(const ClientTable& table, const Model& model, const std::string& when)
{
    ASSERT_EQ(table.size(), model.size()) << when;
    for (const auto& [key, expected] : model) {
        const ClientView* found = table.find(key);
        ASSERT_NE(found, nullptr) << when << ": client " << key.client << " of tab " << key.connection;
        EXPECT_TRUE(found->key == key && found->ignored == expected.ignored &&
                    found->targetDB == expected.targetDB && found->changed.target == expected.changed.target)
            << when << ": client " << key.client << " of tab " << key.connection;
    }
    std::vector<int> probes;
    for (int client = 0; client <= 1010; ++client) {
        probes.push_back(client);
    }
    probes.insert(probes.end(), {65534, 65535});
    for (uint64 tab = 0; tab <= 4; ++tab) {
        for (const int client : probes) {
            const ClientKey key{tab, static_cast<anyID>(client)};
            if (model.count(key) == 0) {
                ASSERT_EQ(table.find(key), nullptr) << when << ": client " << client << " of tab " << tab;
            }
        }
    }
}

class ChunkedClientTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(ChunkedClientTable, HoldsWhatAMapHoldsAndLeavesTheTableItCameFromAlone)
{
    ClientTable table;
    Model model;
    int number = 0;
    for (const Step& step : GetParam().steps) {
        const ClientTable before = table;
        const Model modelBefore = model;
        apply(step, ++number, table, model);
        const std::string when = "after step " + std::to_string(number);
        expectHolds(table, model, when);
        expectHolds(before, modelBefore, when + ", the table it was copied from");
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
    // Built at once from the same entries, as a snapshot after many changes is.
    std::vector<ClientView> sorted;
    for (const auto& [key, view] : model) {
        sorted.push_back(view);
    }
    expectHolds(ClientTable(sorted), model, "built whole");
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkedClientTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TableCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

}  // namespace

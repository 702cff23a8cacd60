// What one GUI action costs in the statically linked store as the remembered table grows: a
// leave event, a changed remembered level, an AGC toggle (none of them saving).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/measures.h"
#include "settings/settings.h"

namespace bench {

namespace {

std::string rememberedIdentifier(long number)
{
    return "store-bench-speaker/" + std::to_string(number) + "=";
}

void remember(long count, bool add)
{
    StoreEdit edit;
    for (long number = 0; number < count; ++number) {
        if (add) {
            persistentTargetDBs[rememberedIdentifier(number)] = -12.0f;
        } else {
            persistentTargetDBs.erase(rememberedIdentifier(number));
        }
    }
}

void BM_StoreAction(benchmark::State& state)
{
    const long remembered = state.range(0);
    const long action = state.range(1);
    remember(remembered, true);
    long round = 0;
    for (auto _ : state) {
        StoreEdit edit;
        switch (action) {
        case 0:
            forgetClient(ClientKey{1, static_cast<anyID>(1 + round % 1000)});
            break;
        case 1:
            persistentTargetDBs[rememberedIdentifier(round % remembered)] = round % 2 == 0 ? -10.0f : -12.0f;
            break;
        default:
            pluginEnabled = !pluginEnabled;
            break;
        }
        ++round;
    }
    remember(remembered, false);
    {
        StoreEdit edit;
        pluginEnabled = true;
    }
    setPerIteration(state, "per_action");
}
BENCHMARK(BM_StoreAction)
    ->ArgNames({"remembered", "action"})
    ->ArgsProduct({{100, 100000}, {0, 1, 2}})
    ->Apply(withMin);

// A leave on a server with 1000 present speakers that have levels of their own: of a client
// without entries (a leave or join of someone never set), and of one of those 1000.
void BM_LeaveAmongSpeakers(benchmark::State& state)
{
    constexpr anyID kPresent = 1000;
    const bool withEntries = state.range(0) != 0;
    {
        StoreEdit edit;
        for (anyID client = 1; client <= kPresent; ++client) {
            setClientTargetDB(ClientKey{1, client}, -12.0f);
        }
    }
    long round = 0;
    for (auto _ : state) {
        const auto client = static_cast<anyID>(withEntries ? 1 + round % kPresent : kPresent + 1 + round % 1000);
        {
            StoreEdit edit;
            forgetClient(ClientKey{1, client});
        }
        if (withEntries) {
            state.PauseTiming();
            StoreEdit edit;
            setClientTargetDB(ClientKey{1, client}, -12.0f);
            state.ResumeTiming();
        }
        ++round;
    }
    {
        StoreEdit edit;
        resetStoreToDefaults();
        targetLevelDB = -10.0f;
    }
    setPerIteration(state, "per_leave");
}
BENCHMARK(BM_LeaveAmongSpeakers)->ArgNames({"with_entries"})->Arg(0)->Arg(1)->Apply(withMin);

// The client-ID table's edits as it grows: a level of one present speaker among 1000 or 100 000
// (in tabs of 1000), and the close of one of those tabs, which comes back between rounds.
void BM_ClientTableEdit(benchmark::State& state)
{
    constexpr anyID kPerTab = 1000;
    const long present = state.range(0);
    const bool close = state.range(1) != 0;
    const auto tabs = static_cast<uint64>(present / kPerTab);
    // In edits of a few clients each, as speakers arrive, so that a refill between rounds stays short.
    constexpr anyID kPerEdit = 50;
    const auto fillTab = [](uint64 tab) {
        for (anyID first = 1; first <= kPerTab; first += kPerEdit) {
            StoreEdit edit;
            for (anyID client = first; client < first + kPerEdit && client <= kPerTab; ++client) {
                setClientTargetDB(ClientKey{tab, client}, -12.0f);
            }
        }
    };
    for (uint64 tab = 1; tab <= tabs; ++tab) {
        fillTab(tab);
    }
    long round = 0;
    for (auto _ : state) {
        const uint64 tab = 1 + static_cast<uint64>(round) % tabs;
        if (close) {
            {
                StoreEdit edit;
                forgetConnection(tab);
            }
            state.PauseTiming();
            {
                StoreEdit edit;
                connectionOpened(tab);
            }
            fillTab(tab);
            state.ResumeTiming();
        } else {
            StoreEdit edit;
            setClientTargetDB(ClientKey{tab, static_cast<anyID>(1 + round % kPerTab)}, round % 2 == 0 ? -10.0f : -12.0f);
        }
        ++round;
    }
    {
        StoreEdit edit;
        resetStoreToDefaults();
        targetLevelDB = -10.0f;
    }
    setPerIteration(state, "per_edit");
}
BENCHMARK(BM_ClientTableEdit)
    ->ArgNames({"present", "close"})
    ->Args({1000, 0})
    ->Args({100000, 0})
    ->Args({32000, 1})
    ->Apply(withMin);

}  // namespace

}  // namespace bench

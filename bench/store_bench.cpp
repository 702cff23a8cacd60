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
    state.counters["per_action"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StoreAction)
    ->ArgNames({"remembered", "action"})
    ->ArgsProduct({{100, 100000}, {0, 1, 2}})
    ->Apply(withMin);

}  // namespace

}  // namespace bench

// The plug-in's resident memory: a fresh copy loaded and started, then 4 server connections with
// 64 speakers each talking; and after every client ID has joined, spoken and left on one tab. Read from /proc/self/statm, so what the host simulator and the
// benchmark allocate meanwhile is counted in too (an upper bound for the plug-in).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "bench/loaded_plugin.h"
#include "bench/signals.h"

namespace bench {

namespace {

constexpr int kConnections = 4;
constexpr int kSpeakersPerConnection = 64;

// The process's address space and resident memory, in KiB.
struct Footprint {
    double addressSpace;
    double resident;
};

Footprint footprint()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    const auto page = static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
    return {static_cast<double>(size) * page, static_cast<double>(resident) * page};
}

double residentKiB()
{
    return footprint().resident;
}

void BM_ResidentMemory(benchmark::State& state)
{
    static const std::vector<std::int16_t> signal = speech(1.0, 1);
    for (auto _ : state) {
        const Footprint atStart = footprint();
        const double before = atStart.resident;
        LoadedPlugin plugin;
        const double afterInit = residentKiB();
        state.counters["address_space_at_load_KiB"] = footprint().addressSpace - atStart.addressSpace;
        std::vector<std::int16_t> work = signal;
        // Client IDs spread as a server hands them out over a day: not all in one page.
        for (int round = 0; round < 10; ++round) {
            for (int connection = 1; connection <= kConnections; ++connection) {
                for (int speaker = 0; speaker < kSpeakersPerConnection; ++speaker) {
                    const auto clientID = static_cast<anyID>(1 + speaker * 97 + connection);
                    plugin.play(static_cast<uint64>(connection), clientID, work.data() + (round % 40) * 960, 960, 1);
                }
            }
        }
        const double talking = residentKiB();
        state.counters["after_init_KiB"] = afterInit - before;
        state.counters["4x64_speakers_KiB"] = talking - before;
    }
}
BENCHMARK(BM_ResidentMemory)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// A long stay on one tab: every client ID joins, speaks and leaves, one after another. What stays
// resident afterwards is what the store keeps for speakers no longer there.
void BM_ResidentMemoryAfterChurn(benchmark::State& state)
{
    static const std::vector<std::int16_t> signal = speech(0.1, 1);
    for (auto _ : state) {
        const double before = residentKiB();
        LoadedPlugin plugin;
        const double afterInit = residentKiB();
        std::vector<std::int16_t> work = signal;
        for (std::uint32_t client = 1; client <= 0xFFFF; ++client) {
            const auto clientID = static_cast<anyID>(client);
            plugin.play(clientID, work.data(), 960, 1);
            plugin.leave(clientID);
        }
        state.counters["after_init_KiB"] = afterInit - before;
        state.counters["every_client_ID_churned_KiB"] = residentKiB() - before;
    }
}
BENCHMARK(BM_ResidentMemoryAfterChurn)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench

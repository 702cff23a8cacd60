// The plug-in's resident memory: a fresh copy loaded and started, then 4 server connections with
// 64 speakers each talking; and after every client ID has joined, spoken and left on one tab. Read from /proc/self/statm, so what the host simulator and the
// benchmark allocate meanwhile is counted in too (an upper bound for the plug-in).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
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

// The resident memory of the library itself, in KiB: its file's mappings and the zero-filled data
// mapped right after them (from /proc/self/smaps).
double libraryResidentKiB(const void* inLibrary)
{
    Dl_info info{};
    if (dladdr(inLibrary, &info) == 0 || info.dli_fname == nullptr) {
        return 0.0;
    }
    const std::string library = info.dli_fname;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool counting = false;
    unsigned long libraryEnd = 0;
    double kib = 0.0;
    while (std::getline(smaps, line)) {
        unsigned long start = 0;
        unsigned long end = 0;
        char dash = 0;
        std::istringstream header(line);
        if (line.find(':') == std::string::npos || line.find(' ') < line.find(':')) {
            // A mapping's first line: "start-end perms offset dev inode [path]".
            header >> std::hex >> start >> dash >> end;
            std::string perms, offset, device, inode, path;
            header >> perms >> offset >> device >> inode;
            std::getline(header >> std::ws, path);
            counting = path == library || (path.empty() && start == libraryEnd && libraryEnd != 0);
            if (counting) {
                libraryEnd = end;
            }
            continue;
        }
        if (counting && line.rfind("Rss:", 0) == 0) {
            std::istringstream field(line.substr(4));
            double value = 0.0;
            field >> value;
            kib += value;
        }
    }
    return kib;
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
        state.counters["library_after_init_KiB"] = libraryResidentKiB(plugin.address());
        std::vector<std::int16_t> work = signal;
        for (std::uint32_t client = 1; client <= 0xFFFF; ++client) {
            const auto clientID = static_cast<anyID>(client);
            plugin.play(clientID, work.data(), 960, 1);
            plugin.leave(clientID);
        }
        state.counters["after_init_KiB"] = afterInit - before;
        state.counters["every_client_ID_churned_KiB"] = residentKiB() - before;
        state.counters["library_after_churn_KiB"] = libraryResidentKiB(plugin.address());
    }
}
BENCHMARK(BM_ResidentMemoryAfterChurn)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench

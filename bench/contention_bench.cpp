// The hook's latency while the GUI side applies settings, forgets speakers and rewrites the file
// without pause, against the same with nothing else running; and what one GUI action costs.
// The store and the hook are linked in statically here, so that both threads share one store.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "bench/measures.h"
#include "leveller/agc.h"
#include "bench/signals.h"
#include "controls/settings_actions.h"
#include "host/simulator/host_simulator.h"
#include "ts3api/entry_points.h"
#include "ts3api/host_functions.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"

namespace bench {

namespace {

constexpr int kFrames = 960;
constexpr int kCalls = 100000;
constexpr anyID kSpeaker = 7;
constexpr int kRememberedSpeakers = 200;
constexpr int kCallsBetweenRests = 500;

// The CPU the audio thread is pinned to: the last one this process may use.
int audioCpu()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof(allowed), &allowed);
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            last = cpu;
        }
    }
    return last;
}

// A GUI thread that shared the audio thread's CPU could only run, lock held, when the
// real-time thread sleeps: an inversion of the benchmark's making, not of the plug-in's.
void keepOffAudioCpu()
{
    cpu_set_t others;
    CPU_ZERO(&others);
    sched_getaffinity(0, sizeof(others), &others);
    const int audio = audioCpu();
    if (audio > 0 && CPU_COUNT(&others) > 1) {
        CPU_CLR(audio, &others);
        pthread_setaffinity_np(pthread_self(), sizeof(others), &others);
    }
}

// One GUI action: the dialogs' "Apply & Close" buttons (each publishes and rewrites the whole
// file), and now and then a speaker other than the measured one leaving.
void guiAction(long round)
{
    const int level = round % 2 == 0 ? -10 : -12;
    const bool boost = round % 3 != 0;
    if (round % 4 == 0) {
        applyGlobalSettings(1, level, boost);
    } else {
        applyClientSettings(1, static_cast<anyID>(1 + round % kRememberedSpeakers), level, boost);
    }
    if (round % 8 == 0) {
        ts3plugin_onClientMoveEvent(1, static_cast<anyID>(1 + round % kRememberedSpeakers), 3, 0, 2, "");
    }
}

// GUI actions over and over, while `busy` says so; `idle` tells that none is under way.
void applyAndSaveLoop(const std::atomic<bool>& stop, std::atomic<long>& saves, const std::atomic<bool>* busy = nullptr,
                      std::atomic<bool>* idle = nullptr)
{
    keepOffAudioCpu();
    long round = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        if (busy != nullptr && !busy->load()) {
            idle->store(true);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
        }
        if (idle != nullptr) {
            idle->store(false);
        }
        guiAction(round);
        saves.fetch_add(1, std::memory_order_relaxed);
        ++round;
    }
}

void setPercentiles(benchmark::State& state, std::vector<double>& latencies)
{
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double quantile) {
        return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(quantile * latencies.size()))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["p99.9_us"] = at(0.999);
    state.counters["max_us"] = latencies.back();
}

// Runs the calling thread as a client's audio thread would run: real-time priority on a CPU
// of its own, where the system allows it (as root). Undone by the destructor.
class AudioThreadScheduling {
public:
    AudioThreadScheduling()
    {
        pthread_getaffinity_np(pthread_self(), sizeof(savedCpus_), &savedCpus_);
        pthread_getschedparam(pthread_self(), &savedPolicy_, &savedParam_);
        const int last = audioCpu();
        if (last > 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(last, &one);
            pinned_ = pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
        }
        sched_param realtime{};
        realtime.sched_priority = 50;
        realtime_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) == 0;
    }
    ~AudioThreadScheduling()
    {
        pthread_setschedparam(pthread_self(), savedPolicy_, &savedParam_);
        pthread_setaffinity_np(pthread_self(), sizeof(savedCpus_), &savedCpus_);
    }
    AudioThreadScheduling(const AudioThreadScheduling&) = delete;
    AudioThreadScheduling& operator=(const AudioThreadScheduling&) = delete;

    bool realtime() const { return realtime_; }
    bool pinned() const { return pinned_; }

private:
    cpu_set_t savedCpus_{};
    int savedPolicy_ = 0;
    sched_param savedParam_{};
    bool realtime_ = false;
    bool pinned_ = false;
};

// The statically linked store, set up as the client would have it; whichever benchmark runs
// first (their order is random) must not find the host's table still empty.
void prepareStore()
{
    static testing_support::TempDir configDir;
    hostsim::Host& host = hostsim::Host::instance();
    host.setConfigDirectory(configDir.path());
    for (int i = 1; i <= kRememberedSpeakers; ++i) {
        host.setClient(1, static_cast<anyID>(i), "Speaker " + std::to_string(i), "bench" + std::to_string(i) + "=");
    }
    ts3Functions = host.functions();
    StoreEdit edit;
    for (int i = 1; i <= kRememberedSpeakers; ++i) {
        persistentTargetDBs["bench" + std::to_string(i) + "="] = -15.0f;
        persistentIgnored.insert("ignored" + std::to_string(i) + "=");
    }
}

void BM_HookLatency(benchmark::State& state)
{
    const bool contended = state.range(0) != 0;
    prepareStore();

    static const std::vector<std::int16_t> signal = speech(20.0, 1);
    std::vector<std::int16_t> work = signal;
    const std::size_t buffers = signal.size() / kFrames;
    std::vector<double> latencies;
    latencies.reserve(kCalls);

    std::atomic<bool> stop{false};
    std::atomic<long> saves{0};
    std::thread gui;
    if (contended) {
        gui = std::thread([&] { applyAndSaveLoop(stop, saves); });
    }
    for (auto _ : state) {
        const AudioThreadScheduling scheduling;
        state.counters["realtime"] = scheduling.realtime() ? 1.0 : 0.0;
        state.counters["pinned"] = scheduling.pinned() ? 1.0 : 0.0;
        std::size_t next = 0;
        for (int call = 0; call < kCalls; ++call) {
            if (next == buffers) {
                work = signal;
                next = 0;
            }
            // The kernel throttles a real-time thread that runs for 950 ms of any second; an
            // audio thread waits for its next buffer anyway, so this one rests now and then.
            if (call % kCallsBetweenRests == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            short* buffer = work.data() + next * kFrames;
            const auto start = std::chrono::steady_clock::now();
            ts3plugin_onEditPlaybackVoiceDataEvent(1, kSpeaker, buffer, kFrames, 1);
            const auto end = std::chrono::steady_clock::now();
            latencies.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            ++next;
        }
    }
    stop = true;
    if (gui.joinable()) {
        gui.join();
    }

    setPercentiles(state, latencies);
    state.counters["saves"] = static_cast<double>(saves.load());
}
BENCHMARK(BM_HookLatency)->ArgName("contended")->Arg(0)->Arg(1)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// In one run, blocks of buffers with the GUI side busy and blocks with it idle, interleaved, so
// that whatever the machine does to the tail meets both alike; the plug-in must add nothing.
// With kernel:1 the same buffers go through the bare leveller instead of the hook: what the
// machine alone does to the tail while the GUI thread saves.
void BM_HookLatencyQuietAndBusy(benchmark::State& state)
{
    constexpr int kBlock = 500;
    const bool kernelOnly = state.range(0) != 0;
    AGCState kernelState;
    const float amplitude = agc::targetAmplitude(-10.0f);
    prepareStore();
    static const std::vector<std::int16_t> signal = speech(20.0, 1);
    std::vector<std::int16_t> work = signal;
    const std::size_t buffers = signal.size() / kFrames;
    std::vector<double> quiet;
    std::vector<double> busy;
    quiet.reserve(kCalls);
    busy.reserve(kCalls);

    std::atomic<bool> stop{false};
    std::atomic<bool> guiBusy{false};
    std::atomic<bool> guiIdle{false};
    std::atomic<long> saves{0};
    std::thread gui(applyAndSaveLoop, std::cref(stop), std::ref(saves), &guiBusy, &guiIdle);
    for (auto _ : state) {
        const AudioThreadScheduling scheduling;
        state.counters["realtime"] = scheduling.realtime() ? 1.0 : 0.0;
        std::size_t next = 0;
        for (int call = 0; call < 2 * kCalls; ++call) {
            if (call % kBlock == 0) {
                const bool nowBusy = (call / kBlock) % 2 == 1;
                guiBusy = nowBusy;
                while (!nowBusy && !guiIdle.load()) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            }
            if (next == buffers) {
                work = signal;
                next = 0;
            }
            if (call % kCallsBetweenRests == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            short* buffer = work.data() + next * kFrames;
            const auto start = std::chrono::steady_clock::now();
            if (kernelOnly) {
                agc::levelSamples(kernelState, reinterpret_cast<std::int16_t*>(buffer), kFrames, amplitude, true);
            } else {
                ts3plugin_onEditPlaybackVoiceDataEvent(1, kSpeaker, buffer, kFrames, 1);
            }
            const auto end = std::chrono::steady_clock::now();
            (guiBusy.load(std::memory_order_relaxed) ? busy : quiet)
                .push_back(std::chrono::duration<double, std::micro>(end - start).count());
            ++next;
        }
    }
    stop = true;
    gui.join();
    setPercentiles(state, quiet);
    state.counters["quiet_p99.9_us"] = state.counters["p99.9_us"];
    state.counters["quiet_median_us"] = state.counters["median_us"];
    setPercentiles(state, busy);
    state.counters["busy_p99.9_us"] = state.counters["p99.9_us"];
    state.counters["busy_median_us"] = state.counters["median_us"];
    state.counters["saves"] = static_cast<double>(saves.load());
}
BENCHMARK(BM_HookLatencyQuietAndBusy)->ArgName("kernel")->Arg(0)->Arg(1)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// What one GUI action costs the GUI thread: an "Apply & Close" with its save, and the same table
// change without the save (the edit: adoptions taken over, snapshot built and published).
void BM_GuiAction(benchmark::State& state)
{
    const bool save = state.range(0) != 0;
    prepareStore();
    long round = 0;
    for (auto _ : state) {
        const auto client = static_cast<anyID>(1 + round % kRememberedSpeakers);
        if (save) {
            applyClientSettings(1, client, round % 2 == 0 ? -10 : -12, true);
        } else {
            StoreEdit edit;
            setClientTargetDB(ClientKey{1, client}, round % 2 == 0 ? -10.0f : -12.0f);
        }
        ++round;
    }
    setPerIteration(state, "per_action");
}
BENCHMARK(BM_GuiAction)->ArgName("save")->Arg(0)->Arg(1)->Apply(withMin);

}  // namespace

}  // namespace bench

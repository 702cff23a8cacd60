// The process exits while one audio thread has entered its slot but not yet said which snapshot it
// reads, and another is held in the host with the newest snapshot in hand; the GUI side published
// many times meanwhile. When the exit handlers have run, the held thread goes on and reads what it
// holds: built with AddressSanitizer a read of freed memory ends the run with a report. The store
// is linked with its test seams, which hold the first thread at that point.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/simulator/host_simulator.h"
#include "settings/settings.h"
#include "settings/test_seams.h"
#include "tests/support/held_lookup.h"
#include "ts3api/entry_points.h"
#include "ts3api/host_functions.h"

namespace {

constexpr uint64 kWindowConnection = 1;
constexpr uint64 kStalledConnection = 2;
constexpr anyID kStalledClient = 4;
constexpr int kPublications = 40;

std::atomic<bool> windowHeld{false};
std::atomic<bool> stalledDone{false};
testing_support::HeldLookup* stalledLookup = nullptr;

// Holds the first thread to reach the point between entering its slot and reading, for good.
void holdInWindow(SeamPoint point)
{
    if (point != SeamPoint::AfterSlotEntry || windowHeld.exchange(true)) {
        return;
    }
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

void play(uint64 connection, anyID client)
{
    std::vector<short> samples(960, 20000);
    ts3plugin_onEditPlaybackVoiceDataEvent(connection, client, samples.data(), 960, 1);
}

// Registered before any of the library's data is constructed, so it runs after that data's
// destructors: the stalled thread reads its snapshot once the exit handlers have torn the store down.
void releaseStalledThread()
{
    if (stalledLookup == nullptr) {
        return;
    }
    stalledLookup->release();
    for (int wait = 0; wait < 5000 && !stalledDone.load(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("exit_in_window: the stalled thread %s\n", stalledDone.load() ? "finished its buffer" : "did not finish");
}

__attribute__((constructor(101))) void registerFirst()
{
    hostsim::Host::instance();  // torn down after the handler, so the held lookup can return
    std::atexit(releaseStalledThread);
}

}  // namespace

int main()
{
    hostsim::Host& host = hostsim::Host::instance();
    ts3Functions = host.functions();
    host.setUniqueIdentifier(kStalledConnection, kStalledClient, hostsim::HostAnswer::of("stalled="));
    testSeam = &holdInWindow;

    std::thread([] { play(kWindowConnection, 1); }).detach();
    while (!windowHeld.load()) {
        std::this_thread::yield();
    }
    for (int i = 0; i < kPublications; ++i) {
        StoreEdit edit;
        persistentIgnored.insert("someone-" + std::to_string(i) + "=");
    }
    // The newest snapshot, in the hand of a thread held inside the host's identifier lookup.
    auto& lookup = *new testing_support::HeldLookup(kStalledConnection, kStalledClient, CLIENT_UNIQUE_IDENTIFIER);
    std::thread([] {
        play(kStalledConnection, kStalledClient);
        stalledDone.store(true);
    }).detach();
    lookup.waitUntilHeld();
    stalledLookup = &lookup;
    std::printf("exit_in_window: exiting after %d publications\n", kPublications);
    std::exit(0);
}

// The process exits while an audio thread still plays through the loaded plug-in, after the GUI
// side has published a snapshot of its own: nothing the hook may read is freed by the exit
// handlers. Built with AddressSanitizer a read of freed memory ends the run with a report.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/simulator/client_events.h"
#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_library.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint64 kConnection = 1;
constexpr long kCallsBeforeExit = 2000;

}  // namespace

int main()
{
    static testing_support::TempDir configDir;
    hostsim::Host& host = hostsim::Host::instance();
    host.setConfigDirectory(configDir.path());
    host.setUniqueIdentifier(kConnection, 1, hostsim::HostAnswer::of("speaker="));

    std::string error;
    std::unique_ptr<hostsim::PluginLibrary> library = hostsim::PluginLibrary::load(CALMVOICE_PLUGIN_PATH, true, error);
    if (library == nullptr) {
        std::fprintf(stderr, "exit_while_playing: cannot load the plug-in: %s\n", error.c_str());
        return 1;
    }
    const hostsim::EntryPoints& plugin = library->entry();
    plugin.setFunctionPointers(host.functions());
    plugin.registerPluginID("calmvoice");
    plugin.init();
    hostsim::collectAndReleaseMenus(plugin);

    static std::atomic<long> calls{0};
    std::thread([&plugin] {
        std::vector<short> buffer(960);
        for (;;) {
            for (std::size_t i = 0; i < buffer.size(); ++i) {
                buffer[i] = static_cast<short>((i * 7919) % 20001) - 10000;
            }
            plugin.onEditPlaybackVoiceDataEvent(kConnection, 1, buffer.data(), 960, 1);
            calls.fetch_add(1);
        }
    }).detach();
    while (calls.load() < kCallsBeforeExit / 2) {
        std::this_thread::yield();
    }
    // Someone else leaves: the GUI side publishes a snapshot of its own, which the exit must not free under the thread.
    hostsim::sendClientLeft(plugin, kConnection, 2, hostsim::Leave::Disconnect);
    while (calls.load() < kCallsBeforeExit) {
        std::this_thread::yield();
    }
    std::printf("exit_while_playing: exiting after %ld buffers\n", calls.load());
    std::exit(0);
}

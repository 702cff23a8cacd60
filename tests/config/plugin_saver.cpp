// A second client on the same folder: loads the built plug-in as the host does, starts it (which
// reads the file), then toggles the AGC from the menu, each toggle a save.
// Usage: plugin_saver DIRECTORY/ SAVES [PAUSE_MS [SECONDS]]
//   SAVES toggles, PAUSE_MS apart; with SECONDS, toggles until that time is up instead.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "controls/menu_items.h"
#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_library.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: plugin_saver DIRECTORY/ SAVES [PAUSE_MS [SECONDS]]\n");
        return 2;
    }
    hostsim::Host& host = hostsim::Host::instance();
    host.reset();
    host.setConfigDirectory(argv[1]);
    const int saves = std::atoi(argv[2]);
    const auto pause = std::chrono::milliseconds(argc > 3 ? std::atoi(argv[3]) : 0);
    const auto seconds = std::chrono::seconds(argc > 4 ? std::atoi(argv[4]) : 0);

    std::string error;
    const auto library = hostsim::PluginLibrary::load(CALMVOICE_PLUGIN_PATH, true, error);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    library->entry().setFunctionPointers(host.functions());
    if (library->entry().init() != 0) {
        return 1;
    }
    const auto end = std::chrono::steady_clock::now() + seconds;
    for (int i = 0; seconds.count() > 0 ? std::chrono::steady_clock::now() < end : i < saves; ++i) {
        library->entry().onMenuItemEvent(1, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
        std::this_thread::sleep_for(pause);
    }
    library->entry().shutdown();
    return 0;
}

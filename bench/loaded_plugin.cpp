/*
 * Sets up the simulated host first, with its configuration directory and speakers, then loads the
 * plug-in, hands it the host's functions and initialises it. The voice hook is taken from the
 * library's entry points, so it can be called only while that library stays loaded. Each
 * LoadedPlugin works on the one host that Host::instance() returns.
 */
#include "bench/loaded_plugin.h"

#include <cstdio>
#include <cstdlib>

#include "host/simulator/client_events.h"
#include "host/simulator/host_simulator.h"

namespace bench {

LoadedPlugin::LoadedPlugin(const std::string& config)
{
    hostsim::Host& host = hostsim::Host::instance();
    host.setConfigDirectory(configDir_.path());
    if (!config.empty()) {
        testing_support::writeFile(configDir_.file("Calmvoice.ini"), config);
    }
    // Every speaker the runs use has a nickname and an identifier, as on a real server.
    for (int id = 1; id <= 4000; ++id) {
        host.setClient(kConnection, static_cast<anyID>(id), "Speaker " + std::to_string(id),
                       "bench" + std::to_string(id) + "=");
    }
    std::string error;
    library_ = hostsim::PluginLibrary::load(CALMVOICE_PLUGIN_PATH, true, error);
    if (library_ == nullptr || !library_->missing().empty()) {
        std::fprintf(stderr, "cannot load the plug-in: %s\n", error.c_str());
        std::exit(1);
    }
    const hostsim::EntryPoints& entry = library_->entry();
    entry.setFunctionPointers(host.functions());
    entry.registerPluginID("calmvoice-bench");
    entry.init();
    hook_ = entry.onEditPlaybackVoiceDataEvent;
}

void LoadedPlugin::leave(anyID clientID)
{
    hostsim::sendClientLeft(library_->entry(), kConnection, clientID, hostsim::Leave::Disconnect);
}

LoadedPlugin::~LoadedPlugin()
{
    // Members are destroyed after this body, so the library is still loaded here; it goes before
    // configDir_, which is declared earlier.
    library_->entry().shutdown();
}

LoadedPlugin& defaultPlugin()
{
    static LoadedPlugin plugin;
    return plugin;
}

}  // namespace bench

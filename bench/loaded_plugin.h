// The built plug-in, loaded and started the way the client does it.
#pragma once

#include <memory>
#include <string>

#include "host/simulator/plugin_library.h"
#include "tests/support/temp_dir.h"

namespace bench {

constexpr uint64 kConnection = 1;

class LoadedPlugin {
public:
    // Starts a private copy of the plug-in; `config` (if not empty) is its Calmvoice.ini.
    explicit LoadedPlugin(const std::string& config = {});
    ~LoadedPlugin();

    void play(anyID clientID, short* samples, int frames, int channels)
    {
        hook_(kConnection, clientID, samples, frames, channels);
    }
    void play(uint64 connection, anyID clientID, short* samples, int frames, int channels)
    {
        hook_(connection, clientID, samples, frames, channels);
    }
    // The host's event for a client that left the server: its next buffer is a first buffer.
    void leave(anyID clientID);
    // An address inside the loaded library, to find its mappings by.
    const void* address() const { return reinterpret_cast<const void*>(hook_); }

private:
    testing_support::TempDir configDir_;
    std::unique_ptr<hostsim::PluginLibrary> library_;
    void (*hook_)(uint64, anyID, short*, int, int) = nullptr;
};

// One instance with the load-time settings (boost on, target −10 dB), shared by the runs.
LoadedPlugin& defaultPlugin();

}  // namespace bench

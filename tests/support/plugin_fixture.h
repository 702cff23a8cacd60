// The built plug-in loaded through the host simulator, started as the client starts it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_library.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

constexpr uint64 kConnection = 1;

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads a fresh copy of the library and hands over the host's function table.
    void loadPlugin();
    // setFunctionPointers already done; runs init (which reads the configuration file).
    void startPlugin();
    void stopPlugin();
    void unloadPlugin();

    const hostsim::EntryPoints& plugin() const { return library_->entry(); }
    hostsim::Host& host() { return hostsim::Host::instance(); }

    // Runs one buffer through the voice hook and returns it.
    std::vector<std::int16_t> play(anyID clientID, std::vector<std::int16_t> samples, int channels = 1,
                                   uint64 connection = kConnection);

    std::string configFile() const { return configDir_.file("Calmvoice.ini"); }

    TempDir configDir_;
    std::unique_ptr<hostsim::PluginLibrary> library_;
    bool started_ = false;
};

}  // namespace testing_support

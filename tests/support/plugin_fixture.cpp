/*
 * Wraps each test in one load of the plug-in: SetUp resets the host and loads the library, a test
 * calls startPlugin when it wants init run, and TearDown stops what is still started before it
 * unloads.
 */
#include "tests/support/plugin_fixture.h"

namespace testing_support {

void PluginTest::SetUp()
{
    host().reset();
    host().setConfigDirectory(configDir_.path());
    loadPlugin();
}

void PluginTest::TearDown()
{
    if (started_) {
        stopPlugin();
    }
    unloadPlugin();
    // Counted after the unload, so that strings given back during shutdown still count as
    // released.
    EXPECT_EQ(host().outstandingStrings(), 0u) << "a string from the host was not released";
    EXPECT_EQ(host().invalidReleases(), 0u) << "a string was released twice or was never the host's";
}

void PluginTest::loadPlugin()
{
    std::string error;
    library_ = hostsim::PluginLibrary::load(CALMVOICE_PLUGIN_PATH, true, error);
    ASSERT_NE(library_, nullptr) << error;
    ASSERT_TRUE(library_->missing().empty());
    plugin().setFunctionPointers(host().functions());
}

void PluginTest::startPlugin()
{
    ASSERT_EQ(plugin().init(), 0);
    started_ = true;
}

void PluginTest::stopPlugin()
{
    plugin().shutdown();
    started_ = false;
}

void PluginTest::unloadPlugin()
{
    library_.reset();
}

std::vector<std::int16_t> PluginTest::play(anyID clientID, std::vector<std::int16_t> samples, int channels,
                                           uint64 connection)
{
    // Samples are interleaved: 960 of them in 2 channels are 480 frames.
    const int frames = channels > 0 ? static_cast<int>(samples.size()) / channels : 0;
    plugin().onEditPlaybackVoiceDataEvent(connection, clientID, samples.data(), frames, channels);
    return samples;
}

}  // namespace testing_support

// The built plug-in: what ts3plugin_init reads reaches each speaker's first buffer, and what
// the menus change comes back at the next start.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/menu_items.h"
#include "tests/support/directory_entries.h"
#include "tests/config/speech.h"
#include "tests/support/plugin_fixture.h"

namespace {

using testing_support::directoryEntries;
using testing_support::firstBufferLevelled;
using testing_support::kConnection;
using testing_support::readFile;
using testing_support::Samples;
using testing_support::speech;
using testing_support::TempDir;
using testing_support::writeFile;

// Judges the plug-in from outside only, by the samples that a client's first buffer comes back
// with and by the bytes in the configuration folder. Expected samples come from
// firstBufferLevelled(level, normalise), so a wrong setting shows up as a different buffer.
class ConfigPluginTest : public testing_support::PluginTest {
protected:
    // Unloading between stop and start drops what the library held in memory, so a setting that
    // still applies afterwards must have come from the file. A plain stopPlugin and startPlugin
    // keeps the library loaded, which the merge test relies on.
    void restartWithFreshLibrary()
    {
        stopPlugin();
        unloadPlugin();
        loadPlugin();
        startPlugin();
    }

    void clickClientItem(int item, anyID clientID)
    {
        plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, item, clientID);
    }
};

TEST_F(ConfigPluginTest, LevelsTellTheSettingsApart)
{
    // Without this the comparisons below could not tell an adopted setting from a default.
    const Samples defaults = firstBufferLevelled(-10.0f, true);
    EXPECT_NE(firstBufferLevelled(-25.0f, true), defaults);
    EXPECT_NE(firstBufferLevelled(-10.0f, false), defaults);
    EXPECT_NE(firstBufferLevelled(-25.0f, true), firstBufferLevelled(-25.0f, false));
    // Half a decibel must show as well: if -12.5 lost its fraction and became -12, the two buffers
    // would be equal.
    EXPECT_NE(firstBufferLevelled(-12.5f, true), firstBufferLevelled(-12.0f, true));
}

TEST_F(ConfigPluginTest, RememberedSettingsApplyFromASpeakersFirstBuffer)
{
    // The identifier "speaker=" ends in an equals sign itself, so "target_speaker==-25" has to
    // split at the last one, giving "speaker=" and -25. The global normalise value is 0 so that
    // norm_speaker has something to override.
    writeFile(configFile(), "globalNormalize=0\ntarget_speaker==-25\nnorm_speaker==1\nignore_quiet=1\n"
                            "target_quiet=-25\n");
    host().setClient(kConnection, 5, "Speaker", "speaker=");
    host().setClient(kConnection, 6, "Other", "other");
    host().setClient(kConnection, 7, "Quiet", "quiet");
    startPlugin();

    EXPECT_EQ(play(5, speech()), firstBufferLevelled(-25.0f, true));
    // No line names "other", so it gets the global values: normalising off from the file, and -10
    // because the file sets no global level.
    EXPECT_EQ(play(6, speech()), firstBufferLevelled(-10.0f, false));
    // Being ignored outweighs the remembered target_quiet level. The second buffer shows that the
    // level does not set in later either.
    EXPECT_EQ(play(7, speech()), speech());
    EXPECT_EQ(play(7, speech()), speech());
}

TEST_F(ConfigPluginTest, StartingWithoutAFileKeepsTheLoadValuesAndCreatesNone)
{
    host().setClient(kConnection, 5, "Speaker", "speaker");
    startPlugin();
    EXPECT_EQ(play(5, speech()), firstBufferLevelled(-10.0f, true));
    // A second start and two shutdowns with nothing changed must not write the defaults out.
    stopPlugin();
    startPlugin();
    stopPlugin();
    EXPECT_TRUE(directoryEntries(configDir_.path()).empty());
}

TEST_F(ConfigPluginTest, StartAndShutdownLeaveAHandEditedFileAlone)
{
    // The text lacks the globalNormalize and targetLevelDB lines that a save writes, and it
    // repeats target_a, so a rewrite would show in the comparison.
    const std::string text = "# mine\npluginEnabled=1\nunknown=3\nignore_x=0\ntarget_a=-25\ntarget_a=-20\n";
    writeFile(configFile(), text);
    host().setClient(kConnection, 5, "Speaker", "a");
    startPlugin();
    play(5, speech());
    stopPlugin();
    startPlugin();
    play(5, speech());
    stopPlugin();
    EXPECT_EQ(readFile(configFile()), text);
    EXPECT_EQ(directoryEntries(configDir_.path()), std::vector<std::string>{"Calmvoice.ini"});
}

TEST_F(ConfigPluginTest, SecondStartMergesIntoTablesThatStillHoldEntries)
{
    writeFile(configFile(), "target_a=-25\n");
    startPlugin();
    stopPlugin();

    // This text names only b. The library stays loaded, so the -25 expected for a can only be left
    // over from the first start, while b needs the second file to be read.
    writeFile(configFile(), "target_b=-25\nnorm_b=0\n");
    host().setClient(kConnection, 5, "A", "a");
    host().setClient(kConnection, 6, "B", "b");
    startPlugin();
    EXPECT_EQ(play(5, speech()), firstBufferLevelled(-25.0f, true));
    EXPECT_EQ(play(6, speech()), firstBufferLevelled(-25.0f, false));
}

TEST_F(ConfigPluginTest, IgnoreToggledFromTheMenuIsRememberedAtTheNextStart)
{
    host().setClient(kConnection, 5, "Ann", "ann=");
    startPlugin();
    clickClientItem(MENU_ID_TOGGLE_IGNORE, 5);
    // The identifier "ann=" is written whole and then followed by the separator, hence the two
    // equals signs.
    EXPECT_EQ(readFile(configFile()), "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-10\nignore_ann==1\n");

    restartWithFreshLibrary();
    // The same identifier returns under client ID 9 instead of 5, so a match by client ID would
    // fail here.
    host().setClient(kConnection, 9, "Ann again", "ann=");
    EXPECT_EQ(play(9, speech()), speech());
}

// The identifier is outside input; with a line feed it could forge "pluginEnabled=0".
TEST_F(ConfigPluginTest, IdentifierWithALineFeedCannotForgeLines)
{
    // Written as it stands, this identifier would give four lines: "ignore_m", "pluginEnabled=0",
    // "ignore_victim=1" and "x=1".
    host().setClient(kConnection, 5, "Mallory", "m\npluginEnabled=0\nignore_victim=1\nx");
    host().setClient(kConnection, 6, "Victim", "victim");
    startPlugin();
    clickClientItem(MENU_ID_TOGGLE_IGNORE, 5);
    EXPECT_EQ(play(5, speech()), speech()) << "the client ID is still ignored";
    EXPECT_EQ(readFile(configFile()), "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-10\n");

    restartWithFreshLibrary();
    // Levelled output proves both points at once: the plug-in is still enabled and the victim is
    // not ignored.
    EXPECT_EQ(play(6, speech()), firstBufferLevelled(-10.0f, true));
}

// A host that fills the whole buffer: the path is cut at its end, so the file is simply not found.
TEST_F(ConfigPluginTest, ConfigPathWithoutTerminatorIsCutAtTheBuffer)
{
    TempDir workingDir;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The working folder belongs to the whole process. Up to the chdir back, use EXPECT only,
    // since a failing ASSERT would return early and leave later tests in a removed folder.
    ASSERT_EQ(chdir(workingDir.path().c_str()), 0);
    host().setConfigPathUnterminated(true);
    host().setClient(kConnection, 5, "A", "a");

    startPlugin();
    EXPECT_EQ(play(5, speech()), firstBufferLevelled(-10.0f, true));
    // The toggle prompts a save, which must create no file in either folder.
    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);

    host().setConfigPathUnterminated(false);
    EXPECT_EQ(chdir(previous), 0);
    EXPECT_TRUE(directoryEntries(workingDir.path()).empty());
    EXPECT_TRUE(directoryEntries(configDir_.path()).empty());
}

// A configuration folder the host reports that cannot be the real one: nothing is read from or
// written to the working folder, a sibling file, or a folder the path was cut to.
struct UnusablePath {
    const char* name;
    // A plain function pointer, so the lambdas below may capture nothing. The parent folder is
    // made at run time and is therefore passed in.
    std::string (*directory)(const std::string& parent);
};

class ConfigPathUnusable : public ConfigPluginTest, public ::testing::WithParamInterface<UnusablePath> {};

TEST_P(ConfigPathUnusable, NoFileIsReadOrWritten)
{
    TempDir parent;
    TempDir workingDir;
    // Each value differs from the load values 1, 1 and -10, so adopting this file would change the
    // first buffer.
    const std::string planted = "pluginEnabled=0\nglobalNormalize=0\ntargetLevelDB=-20\n";
    writeFile(workingDir.file("Calmvoice.ini"), planted);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(workingDir.path().c_str()), 0);
    host().setConfigDirectory(GetParam().directory(parent.path()));
    host().setClient(kConnection, 5, "A", "a=");

    startPlugin();
    // Taken before the menu clicks, because ignoring the client and switching the AGC off both
    // change what comes back.
    const Samples first = play(5, speech());
    clickClientItem(MENU_ID_TOGGLE_IGNORE, 5);
    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
    stopPlugin();

    EXPECT_EQ(chdir(previous), 0);
    EXPECT_EQ(first, firstBufferLevelled(-10.0f, true)) << "the working folder's file was read";
    EXPECT_EQ(directoryEntries(workingDir.path()), std::vector<std::string>{"Calmvoice.ini"});
    EXPECT_EQ(readFile(workingDir.file("Calmvoice.ini")), planted);
    EXPECT_TRUE(directoryEntries(parent.path()).empty());
}

// With the file name appended, the empty folder gives a bare "Calmvoice.ini" in the working
// folder, and "cfg" without a separator gives "cfgCalmvoice.ini" beside the intended folder.
INSTANTIATE_TEST_SUITE_P(
    Paths, ConfigPathUnusable,
    ::testing::Values(UnusablePath{"Empty", [](const std::string&) { return std::string(); }},
                      UnusablePath{"WithoutTrailingSeparator",
                                   [](const std::string& parent) { return parent + "cfg"; }},
                      // Cut anywhere, "parent/./././" still names the parent folder.
                      UnusablePath{"FillingTheBuffer",
                                   [](const std::string& parent) {
                                       std::string directory = parent;
                                       while (directory.size() < 5000) {
                                           directory += "./";
                                       }
                                       return directory;
                                   }}),
    [](const ::testing::TestParamInfo<UnusablePath>& info) { return std::string(info.param.name); });

// A long home folder (over 600 bytes) is a real place: the file goes there, not to where a cut path ends.
TEST_F(ConfigPluginTest, ALongConfigurationFolderIsUsedWhole)
{
    // Linux allows at most 255 bytes in one name, so the length comes from nesting: three levels
    // of 201 bytes, slash included, add 603 to the temporary folder's path.
    const std::string level(200, 'd');
    std::vector<std::string> folders = {configDir_.path()};
    for (int depth = 0; depth < 3; ++depth) {
        folders.push_back(folders.back() + level + "/");
        // mkdir makes one level at a time, so each parent must exist before its child.
        ASSERT_EQ(mkdir(folders.back().c_str(), 0700), 0) << folders.back();
    }
    ASSERT_GT(folders.back().size(), 600u);
    host().setConfigDirectory(folders.back());
    startPlugin();
    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
    stopPlugin();
    EXPECT_EQ(readFile(folders.back() + "Calmvoice.ini"), "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-10\n");
    // Stops before the last folder, which holds the saved file. Each folder above may hold only
    // the next level, so a file written to a shortened path would show up here.
    for (std::size_t i = 0; i + 1 < folders.size(); ++i) {
        EXPECT_EQ(directoryEntries(folders[i]), std::vector<std::string>{level}) << folders[i];
    }
}

// An identifier lookup that reports an error yet hands a string back: the string goes back to the
// host, and it names nobody (its remembered level is not adopted).
TEST_F(ConfigPluginTest, AnIdentifierHandedBackWithAnErrorIsReleasedAndNotUsed)
{
    writeFile(configFile(), "target_who==-25\n");
    host().setNickname(kConnection, 5, hostsim::HostAnswer::of("Who"));
    host().setUniqueIdentifier(kConnection, 5, hostsim::HostAnswer::failureWith("who="));
    startPlugin();
    // Clients 10, 11 and 12 repeat the failing lookup, so a string kept on each call would add up
    // in the count below.
    for (int speaker = 0; speaker < 3; ++speaker) {
        host().setUniqueIdentifier(kConnection, static_cast<anyID>(10 + speaker),
                                   hostsim::HostAnswer::failureWith("who="));
        play(static_cast<anyID>(10 + speaker), speech());
    }
    EXPECT_EQ(play(5, speech()), firstBufferLevelled(-10.0f, true));
    // Checked while the plug-in is still running, so the strings cannot be left for shutdown to
    // release.
    EXPECT_EQ(host().outstandingStrings(), 0u);
}

}  // namespace

// The built plug-in saving among the user's own files: what a save may touch and what it never does.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plugin/menu_items.h"
#include "tests/support/directory_entries.h"
#include "tests/support/plugin_fixture.h"

namespace {

using testing_support::directoryEntries;
using testing_support::kConnection;
using testing_support::readFile;
using testing_support::writeFile;

const std::string kDisabledText = "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-10\n";

class ConfigSaveSafetyTest : public testing_support::PluginTest {
protected:
    void toggleAgc() { plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0); }
    std::string inDir(const std::string& name) const { return configDir_.file(name); }
};

// Backups named by hand, and what older versions left, look like temporary files of the old
// pattern; only the plug-in's own hidden names go, and only while no save holds them.
TEST_F(ConfigSaveSafetyTest, SaveRemovesOnlyItsOwnUnheldTemporaryFiles)
{
    const std::vector<std::string> kept = {"Calmvoice.ini.backup", "Calmvoice.ini.old123", "Calmvoice.ini.Before",
                                           "Calmvoice.ini.bak", "Calmvoice.ini.Ab12Cd", ".Calmvoice.ini.save-Ab12C",
                                           ".Calmvoice.ini.save-Ab12Cd7", ".Calmvoice.ini.Ab12Cd",
                                           ".calmvoice.ini.save-Ab12Cd", ".Calmvoice.ini.save-Held01"};
    const std::string leftover = ".Calmvoice.ini.save-Zz09aA";
    for (const std::string& name : kept) {
        writeFile(inDir(name), "mine\n");
    }
    writeFile(inDir(leftover), "pluginEnabled=1\n");
    // Another client's save in progress: it holds its temporary file locked.
    const int held = open(inDir(".Calmvoice.ini.save-Held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    startPlugin();
    toggleAgc();
    EXPECT_EQ(readFile(configFile()), kDisabledText);
    std::vector<std::string> expected = kept;
    expected.push_back("Calmvoice.ini");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(directoryEntries(configDir_.path()), expected);
    for (const std::string& name : kept) {
        EXPECT_EQ(readFile(inDir(name)), "mine\n") << name;
    }

    close(held);
    toggleAgc();
    expected.erase(std::find(expected.begin(), expected.end(), ".Calmvoice.ini.save-Held01"));
    EXPECT_EQ(directoryEntries(configDir_.path()), expected) << "once let go, it is a leftover";
}

}  // namespace

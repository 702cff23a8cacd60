// The library as the client sees it: what it exports and needs, its identity, its menus, its lifecycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/tool/elf_info.h"
#include "controls/menu_items.h"
#include "tests/support/plugin_fixture.h"

namespace {

using testing_support::PluginTest;

// Splits the exports in two with isAllocationFunction() and judges each part on its own. The entry
// points are compared as a whole list, so a missing, extra or repeated name fails. Just the
// expected side is sorted here, which means readElfDynamicInfo() has to deliver its exports in
// sorted order.
TEST(PluginBinary, ExportsTheTwentySixEntryPointsAndOnlyTheOperatorsNewAndDelete)
{
    hostsim::ElfDynamicInfo info;
    std::string error;
    ASSERT_TRUE(hostsim::readElfDynamicInfo(CALMVOICE_PLUGIN_PATH, info, error)) << error;

    std::vector<std::string> entryPoints;
    std::vector<std::string> allocation;
    for (const std::string& name : info.exported) {
        (hostsim::isAllocationFunction(name) ? allocation : entryPoints).push_back(name);
    }
    std::vector<std::string> expected = hostsim::entryPointNames();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entryPoints, expected);
#ifndef CALMVOICE_SANITIZED
    // The linked-in runtime's copy, which the dialogs' widgets are allocated and freed through.
    for (const char* used : {"_Znwm", "_ZdlPv"}) {
        // These are the mangled names of operator new(unsigned long) and operator delete(void*).
        EXPECT_NE(std::find(allocation.begin(), allocation.end(), used), allocation.end()) << used;
    }
#endif
}

TEST(PluginBinary, NeedsOnlyTheCLibraryAndLibm)
{
#ifdef CALMVOICE_SANITIZED
    // GTEST_SKIP returns from the test body, so nothing below it runs in a sanitizer build.
    GTEST_SKIP() << "sanitizer builds need the shared C++ and sanitizer runtimes";
#endif
    hostsim::ElfDynamicInfo info;
    std::string error;
    ASSERT_TRUE(hostsim::readElfDynamicInfo(CALMVOICE_PLUGIN_PATH, info, error)) << error;

    // The unwinder is the system's libgcc_s.so.1; the portability audit holds it to GCC_4.2.0.
    const std::vector<std::string> allowed = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2", "libgcc_s.so.1"};
    // The check goes one way: a needed library must be on the list, but a listed one need not be
    // needed.
    for (const std::string& library : info.needed) {
        SCOPED_TRACE(library);
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), library), allowed.end())
            << "the client brings its own Qt and C++ runtime";
    }
}

using Identity = PluginTest;

TEST_F(Identity, ReportsItselfToTheHost)
{
    EXPECT_STREQ(plugin().name(), "Calmvoice");
    EXPECT_STREQ(plugin().version(), "2.0");
    EXPECT_EQ(plugin().apiVersion(), 26);
    EXPECT_STREQ(plugin().description(),
                 "Calmvoice is an advanced AGC normalizer that actively protects your hearing from earrape "
                 "and perfectly balances everyone's volume to your desired target.");
    ASSERT_NE(plugin().author(), nullptr);
    EXPECT_GT(std::strlen(plugin().author()), 0u);
    EXPECT_STREQ(plugin().infoTitle(), plugin().name());
    ASSERT_NE(plugin().commandKeyword(), nullptr);
    EXPECT_STREQ(plugin().commandKeyword(), "");
    EXPECT_EQ(plugin().requestAutoload(), 1);
    EXPECT_EQ(plugin().offersConfigure(), 2) << "its dialog is opened on the client's GUI thread";
    plugin().configure(nullptr, nullptr);  // not started: opens nothing
    EXPECT_EQ(host().totalRequests(), 0) << "identity queries touch nothing";
}

using Menus = PluginTest;

TEST_F(Menus, RegistersFourItemsAndAnEmptyIcon)
{
    struct Expected {
        PluginMenuType type;
        int id;
        const char* text;
    };
    // The order matters: entry i is compared with items[i], so reordering the plug-in's menu fails
    // here even if the IDs stay right.
    const Expected expected[] = {
        {PLUGIN_MENU_TYPE_GLOBAL, 1, "Enable/Disable AGC"},
        {PLUGIN_MENU_TYPE_GLOBAL, 2, "Calmvoice Global Target"},
        {PLUGIN_MENU_TYPE_CLIENT, 3, "Toggle Calmvoice Ignore"},
        {PLUGIN_MENU_TYPE_CLIENT, 4, "Calmvoice Config"},
    };

    PluginMenuItem** items = nullptr;
    char* icon = nullptr;
    plugin().initMenus(&items, &icon);
    ASSERT_NE(items, nullptr);
    ASSERT_NE(icon, nullptr);

    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].text);
        const PluginMenuItem* item = items[i];
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->type, expected[i].type);
        EXPECT_EQ(item->id, expected[i].id);
        const std::size_t length = std::strlen(expected[i].text);
        EXPECT_EQ(std::string(item->text), expected[i].text);
        // Starts at the terminator and runs to the end of the field. "Enable/Disable AGC" has 18
        // characters, so bytes 18 to kMenuTextSize - 1 must be zero; a block that was allocated
        // but not cleared would show leftovers here.
        for (std::size_t b = length; b < kMenuTextSize; ++b) {
            EXPECT_EQ(item->text[b], '\0') << "text byte " << b;
        }
        for (std::size_t b = 0; b < kMenuTextSize; ++b) {
            EXPECT_EQ(item->icon[b], '\0') << "icon byte " << b;
        }
    }
    EXPECT_EQ(items[4], nullptr) << "the list ends with a null pointer";
    for (std::size_t b = 0; b < 128; ++b) {
        EXPECT_EQ(icon[b], '\0') << "menu icon byte " << b;
    }

    // The host releases every block through the plug-in; a foreign allocator would crash here.
    for (int i = 0; i < 4; ++i) {
        // The items go before the array, since their addresses are read from it; releasing the
        // array first would make items[i] a read of freed memory.
        plugin().freeMemory(items[i]);
    }
    plugin().freeMemory(items);
    plugin().freeMemory(icon);
}

using Lifecycle = PluginTest;

TEST_F(Lifecycle, InitSucceedsWithoutAConfigurationFile)
{
    // Set before the start, so that the plug-in's first look for its settings already goes to a
    // directory that does not exist.
    host().setConfigDirectory("/nonexistent/directory/");
    startPlugin();
    EXPECT_FALSE(testing_support::fileExists(configFile()));
}

TEST_F(Lifecycle, PluginIdOfAnyLengthIsAcceptedAndShutdownTwiceIsHarmless)
{
    // Covers the empty string, a single character, a middling length and one far beyond any fixed
    // buffer of ordinary size.
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{37}, std::size_t{100000}}) {
        SCOPED_TRACE(length);
        const std::string id(length, 'q');
        startPlugin();
        plugin().registerPluginID(id.c_str());
        stopPlugin();
        // The second stop meets a plug-in that is already shut down, so whatever the first one
        // released must not be released again.
        stopPlugin();
    }
    // Shutdown without any ID registered releases nothing.
    plugin().shutdown();
}

TEST_F(Lifecycle, ShutdownForgetsLevellerStateAndTouchesNoFile)
{
    host().setClient(testing_support::kConnection, 7, "Loud", "loud=");
    startPlugin();
    const std::vector<std::int16_t> loud(4800, 20000);
    const std::vector<std::int16_t> first = play(7, loud);
    // The same input again: the leveller carries its state over from the first call, so the output
    // differs.
    const std::vector<std::int16_t> settled = play(7, loud);
    stopPlugin();
    EXPECT_FALSE(testing_support::fileExists(configFile()));

    startPlugin();
    // Gives the next check its meaning. If the settled output equalled the first, a state that
    // survived shutdown would go unnoticed.
    EXPECT_NE(settled, first);
    EXPECT_EQ(play(7, loud), first) << "after shutdown the speaker starts from a fresh state";
    // Three plays but two requests: the first two share one state, and the play after the restart
    // builds another.
    EXPECT_EQ(host().requests(testing_support::kConnection, 7, CLIENT_UNIQUE_IDENTIFIER), 2)
        << "the identifier is asked for once per state";
}

// An ignore mark that lives in the client-ID table alone (the host gave no identifier to remember it
// by) is kept for whoever holds the client ID while the plug-in runs; through shutdown and init it
// cannot be shown to be still theirs, so it goes, and their voice is levelled from a fresh state.
TEST_F(Lifecycle, AMarkKeptForSomeoneUnnamedGoesAtInit)
{
    host().setNickname(testing_support::kConnection, 8, hostsim::HostAnswer::of("Nameless"));
    host().setUniqueIdentifier(testing_support::kConnection, 8, hostsim::HostAnswer::failure());
    host().setInSight(testing_support::kConnection, 8, true);
    startPlugin();
    const std::vector<std::int16_t> loud(4800, 20000);
    const std::vector<std::int16_t> fresh = play(8, loud);
    ASSERT_NE(fresh, loud);

    plugin().onMenuItemEvent(testing_support::kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, 8);
    EXPECT_EQ(play(8, loud), loud);
    stopPlugin();
    startPlugin();
    EXPECT_EQ(play(8, loud), fresh) << "levelled again after the restart, from a fresh state";
    EXPECT_EQ(host().outstandingLists(), 0u) << "the host's lists are given back";
}

// Whatever the host hands over may be null; none of it is followed.
TEST_F(Lifecycle, NullArgumentsAreIgnored)
{
    host().setClient(testing_support::kConnection, 7, "Loud", "loud=");
    startPlugin();
    plugin().registerPluginID(nullptr);
    plugin().initMenus(nullptr, nullptr);
    // Starts as its own address, a non-null value, so that the null found afterwards must have
    // been written by the plug-in.
    PluginMenuItem** items = reinterpret_cast<PluginMenuItem**>(&items);
    plugin().initMenus(&items, nullptr);
    EXPECT_EQ(items, nullptr) << "no menu without somewhere to put its icon";
    char* icon = reinterpret_cast<char*>(&icon);
    plugin().initMenus(nullptr, &icon);
    EXPECT_EQ(icon, nullptr);
    // Positive frame counts, so a plug-in that trusted the count would read through the null
    // buffer.
    for (const int frames : {1, 960}) {
        plugin().onEditPlaybackVoiceDataEvent(testing_support::kConnection, 7, nullptr, frames, 1);
    }
    const std::vector<std::int16_t> loud(4800, 20000);
    // Real audio after the null calls shows that they left the plug-in working.
    EXPECT_NE(play(7, loud), loud) << "still levelling";
    stopPlugin();
}

// Every hook the host may call before it hands its table over does nothing: no host call can be made.
TEST_F(Lifecycle, HooksBeforeTheHostTableDoNothing)
{
    // The fixture's library goes first and a new one is loaded, so that this copy has not been
    // given a function table.
    unloadPlugin();
    std::string error;
    library_ = hostsim::PluginLibrary::load(CALMVOICE_PLUGIN_PATH, true, error);
    ASSERT_NE(library_, nullptr) << error;
    // The file serves twice: its unchanged text shows that no early hook saved anything, and its
    // setting shows later whether the real start read it.
    testing_support::writeFile(configFile(), "pluginEnabled=0\n");

    // Zero is success: a missing table does not make init fail.
    EXPECT_EQ(plugin().init(), 0);
    const std::vector<std::int16_t> loud(4800, 20000);
    // The samples come back untouched, although the AGC would change them in a normal start.
    EXPECT_EQ(play(7, loud), loud);
    for (const int item : {MENU_ID_TOGGLE_AGC, MENU_ID_GLOBAL_SETTINGS}) {
        plugin().onMenuItemEvent(testing_support::kConnection, PLUGIN_MENU_TYPE_GLOBAL, item, 0);
    }
    for (const int item : {MENU_ID_TOGGLE_IGNORE, MENU_ID_CLIENT_SETTINGS}) {
        plugin().onMenuItemEvent(testing_support::kConnection, PLUGIN_MENU_TYPE_CLIENT, item, 7);
    }
    plugin().shutdown();
    EXPECT_EQ(testing_support::readFile(configFile()), "pluginEnabled=0\n");

    // Handed over late, the table makes a plug-in that starts as any other.
    plugin().setFunctionPointers(host().functions());
    startPlugin();
    host().setClient(testing_support::kConnection, 7, "Loud", "loud=");
    EXPECT_EQ(play(7, loud), loud) << "the file read at the real start switched the AGC off";
    // Speaker 7 was passed through without a leveller state, so no identifier was looked up.
    EXPECT_EQ(host().requests(testing_support::kConnection, 7, CLIENT_UNIQUE_IDENTIFIER), 0);
}

}  // namespace

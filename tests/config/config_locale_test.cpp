// The host may switch the process to a locale with a decimal comma; the file keeps ".".
// Every case here needs de_DE.UTF-8 and the whole program reports itself skipped without it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "controls/menu_items.h"
#include "settings_file/config_text.h"
#include "tests/config/speech.h"
#include "tests/support/plugin_fixture.h"

namespace {

using testing_support::firstBufferLevelled;
using testing_support::kConnection;
using testing_support::readFile;
using testing_support::speech;
using testing_support::writeFile;

constexpr const char* kCommaLocale = "de_DE.UTF-8";

// What printf makes of 0.5 in the current locale.
std::string printedHalf()
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f", 0.5);
    return buffer;
}

class CommaLocaleTest : public testing_support::PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        if (std::setlocale(LC_ALL, kCommaLocale) == nullptr) {
            GTEST_SKIP() << kCommaLocale << " is not installed: the decimal-comma cases were NOT run "
                         << "(scripts/install-deps.sh generates it when run as root)";
        }
        // Proves the locale really has another decimal separator, in this process and the plug-in.
        ASSERT_EQ(printedHalf(), "0,5");
    }

    void TearDown() override
    {
        std::setlocale(LC_ALL, "C");
        PluginTest::TearDown();
    }
};

TEST_F(CommaLocaleTest, NumbersAreWrittenAndReadWithAPoint)
{
    EXPECT_EQ(writeConfigNumber(-12.5f), "-12.5");
    EXPECT_EQ(writeConfigNumber(1.23456789e-7f), "1.2345679e-07");
    float number = 0.0f;
    ASSERT_TRUE(readConfigNumber("-12.5", number));
    EXPECT_EQ(number, -12.5f);
    ASSERT_TRUE(readConfigNumber("1.5e-07", number));
    EXPECT_EQ(number, 1.5e-07f);
    ASSERT_TRUE(readConfigNumber("-7,5", number));
    EXPECT_EQ(number, -7.0f) << "a comma ends the number";
}

TEST_F(CommaLocaleTest, PluginReadsAndRewritesFractionalLevels)
{
    writeFile(configFile(), "targetLevelDB=-12.5\ntarget_a=-7.5\ntarget_c=0.1\ntarget_d=1.5e-07\ntarget_e=-7,5\n");
    host().setClient(kConnection, 5, "A", "a");
    host().setClient(kConnection, 6, "B", "b");
    startPlugin();
    EXPECT_EQ(play(5, speech()), firstBufferLevelled(-7.5f, true));
    EXPECT_EQ(play(6, speech()), firstBufferLevelled(-12.5f, true));

    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
    EXPECT_EQ(readFile(configFile()), "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-12.5\n"
                                      "target_a=-7.5\ntarget_c=0.1\ntarget_d=1.5e-07\ntarget_e=-7\n");
}

}  // namespace

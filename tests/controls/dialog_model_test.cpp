// The settings dialogs' model, without any view: what each dialog shows for what the store holds,
// and what each button does to the store, the file, the chat tab and the info frame. Both views
// (Qt, Win32) are driven through their widgets by their own tests with the same expectations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "controls/settings_dialog.h"
#include "controls/unkept_changes.h"
#include "controls/speaker_identities.h"
#include "host/simulator/host_simulator.h"
#include "settings/settings.h"
#include "settings_file/config_text.h"
#include "tests/support/store_reset.h"
#include "tests/support/temp_dir.h"
#include "ts3api/host_functions.h"

namespace {

using hostsim::Host;
using hostsim::HostAnswer;

// The connection and client ID together make the key for what is kept during a session; the
// identifier "alice=" is the key for what is remembered beyond it.
constexpr uint64 kConnection = 1;
constexpr anyID kAlice = 7;
const ClientKey kAliceKey{kConnection, kAlice};

class DialogModelTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::remove(configDir_.file(kConfigFileName).c_str());
        Host::instance().reset();
        forgetToldUnkeptChanges();
        Host::instance().setConfigDirectory(configDir_.path());
        ts3Functions = Host::instance().functions();
        testing_support::resetStoreToLoadValues();
        forgetConnectionSpeakers(kConnection);
        Host::instance().setClient(kConnection, kAlice, "Alice", "alice=");
    }

    void TearDown() override { forgetConnectionSpeakers(kConnection); }

    std::string fileContent() const
    {
        const std::string path = configDir_.file(kConfigFileName);
        return testing_support::fileExists(path) ? testing_support::readFile(path) : "<none>";
    }

    // stillOpen is the answer given when the press asks whether its dialog still exists; false
    // plays a dialog that went away in the meantime.
    static void press(const SettingsDialog& dialog, DialogButton button, DialogInput input, bool stillOpen = true)
    {
        pressDialogButton(dialog, button, input, [stillOpen] { return stillOpen; });
    }

    testing_support::TempDir configDir_;
};

// ---------------------------------------------------------------------------------------------
// What each dialog shows.

TEST_F(DialogModelTest, EachDialogHasItsTextsButtonsAndFocusOrder)
{
    using C = DialogControl;
    const SettingsDialog global = globalSettingsDialog(kConnection);
    EXPECT_EQ(global.title, "Calmvoice Global Settings");
    EXPECT_EQ(global.checkBoxText, "Enable Normalization (Boost volume)");
    EXPECT_EQ(global.caption, "Select Calmvoice Target Limiter Level (dB):");
    EXPECT_EQ(global.leftButton, DialogButton::ResetAllToDefaults);
    EXPECT_EQ(global.rightButton, DialogButton::ApplyAndClose);
    EXPECT_EQ(global.focusOrder,
              (std::array<C, kDialogControls>{C::CheckBox, C::Caption, C::ValueLabel, C::Slider, C::LeftButton,
                                              C::RightButton}));
    EXPECT_FALSE(global.speaker);

    const SettingsDialog client = clientSettingsDialog(kAliceKey, "Alice", "alice=");
    EXPECT_EQ(client.title, "Calmvoice Client Settings: Alice");
    EXPECT_EQ(client.checkBoxText, "Enable Normalization for Client");
    EXPECT_EQ(client.caption, "Select Limit/Target Volume for Alice (dB):");
    EXPECT_EQ(client.leftButton, DialogButton::ResetToGlobal);
    EXPECT_EQ(client.rightButton, DialogButton::ApplyAndClose);
    // "Apply & Close" comes before "Reset to Global", the reverse of their places in the row.
    EXPECT_EQ(client.focusOrder,
              (std::array<C, kDialogControls>{C::CheckBox, C::Caption, C::ValueLabel, C::Slider, C::RightButton,
                                              C::LeftButton}));
    ASSERT_TRUE(client.speaker);
    EXPECT_EQ(client.speaker->key, kAliceKey);
    EXPECT_EQ(client.speaker->uuid, "alice=");

    const SettingsDialog unnamed = clientSettingsDialog(kAliceKey, nullptr, "alice=");
    EXPECT_EQ(unnamed.title, "Calmvoice Client Settings: Unknown");
    EXPECT_EQ(unnamed.caption, "Select Limit/Target Volume for Client (dB):");
    // A nickname is kept as written, markup and marks included; each view shows it literally.
    const SettingsDialog odd = clientSettingsDialog(kAliceKey, "<b>Z\xC3\xBC[*]&</b>", "alice=");
    EXPECT_EQ(odd.title, "Calmvoice Client Settings: <b>Z\xC3\xBC[*]&</b>");
    EXPECT_EQ(odd.caption, "Select Limit/Target Volume for <b>Z\xC3\xBC[*]&</b> (dB):");

    EXPECT_STREQ(buttonLabel(DialogButton::ApplyAndClose), "Apply & Close");
    EXPECT_STREQ(buttonLabel(DialogButton::ResetAllToDefaults), "Reset All to Defaults");
    EXPECT_STREQ(buttonLabel(DialogButton::ResetToGlobal), "Reset to Global");
    EXPECT_STREQ(buttonLabel(DialogButton::Cancel), "Cancel");
    EXPECT_EQ(kDialogWidth, 350);
    EXPECT_EQ(kDialogHeight, 200);
    EXPECT_EQ(fileContent(), "<none>") << "opening a dialog saves nothing";
}

TEST_F(DialogModelTest, SliderStartsAtTheLevelTruncatedAndKeptInRange)
{
    // The fraction is cut towards zero, so -12.7 starts at -12 and not -13, and the result is kept
    // within -30 to 30. NaN and infinity need an answer before any conversion, because casting
    // them to int is undefined in C++: NaN starts at 0 and minus infinity at -30.
    const struct {
        float level;
        int start;
        const char* label;
    } cases[] = {{-12.7f, -12, "-12 dB"}, {12.7f, 12, "12 dB"}, {-7.9f, -7, "-7 dB"}, {-45.0f, -30, "-30 dB"},
                 {45.0f, 30, "30 dB"},    {-0.5f, 0, "0 dB"},   {5.0f, 5, "5 dB"},   {NAN, 0, "0 dB"},
                 {-INFINITY, -30, "-30 dB"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(sliderStartValue(c.level), c.start);
        // The label is made from the slider's whole number, not from the stored level, so -0.5
        // shows "0 dB".
        EXPECT_EQ(valueLabelText(sliderStartValue(c.level)), c.label);
    }
}

TEST_F(DialogModelTest, EachDialogShowsTheValuesItActsOn)
{
    {
        StoreEdit edit;
        targetLevelDB = -12.7f;
        globalNormalize = false;
        // Remembered for Alice, who has not spoken: her dialog shows these from its opening on.
        persistentTargetDBs["alice="] = 4.0f;
        persistentClientNormalizeOverrides["alice="] = true;
    }
    SettingsDialog global = globalSettingsDialog(kConnection);
    EXPECT_EQ(global.sliderStart, -12);
    EXPECT_FALSE(global.checked);
    SettingsDialog client = clientSettingsDialog(kAliceKey, "Alice", "alice=");
    EXPECT_EQ(client.sliderStart, 4);
    EXPECT_TRUE(client.checked);

    {
        StoreEdit edit;
        setClientTargetDB(kAliceKey, -7.9f);
        setClientNormalize(kAliceKey, true);
    }
    client = clientSettingsDialog(kAliceKey, "Alice", "alice=");
    EXPECT_EQ(client.sliderStart, -7);
    EXPECT_TRUE(client.checked);

    // Opened for someone else under Alice's client ID: what was kept for her is gone, not shown.
    client = clientSettingsDialog(kAliceKey, "Bob", "bob=");
    EXPECT_EQ(client.sliderStart, -12);
    EXPECT_FALSE(client.checked);
}

// ---------------------------------------------------------------------------------------------
// What each button does.

TEST_F(DialogModelTest, GlobalButtonsWriteTheGlobalsOrResetEverything)
{
    {
        // Moves the switch, the ignore list and Alice's target away from their defaults, so that
        // the first press can be seen to leave them alone and the second to clear them.
        StoreEdit edit;
        pluginEnabled = false;
        setIgnored(kAliceKey, true);
        persistentIgnored.insert("alice=");
        setClientTargetDB(kAliceKey, 3.0f);
        persistentTargetDBs["alice="] = 3.0f;
    }
    const SettingsDialog global = globalSettingsDialog(kConnection);
    press(global, DialogButton::ApplyAndClose, DialogInput{17, false});
    {
        StoreView view;
        EXPECT_EQ(targetLevelDB, 17.0f);
        EXPECT_FALSE(globalNormalize);
        EXPECT_FALSE(pluginEnabled) << "Apply & Close leaves the switch as it is";
        EXPECT_TRUE(isIgnored(kAliceKey));
        EXPECT_EQ(persistentTargetDBs.count("alice="), 1u);
    }
    // The newline in the searched text makes the value end there, so a longer number such as 170
    // would not match.
    EXPECT_NE(fileContent().find("targetLevelDB=17\n"), std::string::npos) << fileContent();
    // Asserted, not just expected, because the next line reads the first element.
    ASSERT_EQ(Host::instance().infoUpdates().size(), 1u);
    EXPECT_EQ(Host::instance().infoUpdates()[0].type, PLUGIN_SERVER);

    // Whatever the widgets hold is disregarded by the reset.
    press(global, DialogButton::ResetAllToDefaults, DialogInput{25, false});
    {
        StoreView view;
        // Neither the 25 from the slider nor the cleared box arrives; the reset brings its own -20
        // and true.
        EXPECT_EQ(targetLevelDB, -20.0f);
        EXPECT_TRUE(globalNormalize);
        EXPECT_TRUE(pluginEnabled);
        EXPECT_FALSE(isIgnored(kAliceKey));
        EXPECT_TRUE(persistentIgnored.empty());
        EXPECT_TRUE(persistentTargetDBs.empty());
        // With Alice's own 3 dB gone under both keys, her level falls back to the new global one.
        EXPECT_EQ(effectiveTargetDB(kAliceKey), -20.0f);
    }
    // Comparing the whole file shows that no entry for a client is left in it.
    EXPECT_EQ(fileContent(), "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-20\n");

    // A button the global dialog does not have changes nothing.
    press(global, DialogButton::ResetToGlobal, DialogInput{5, false});
    // The file still holds -20 and not the 5 passed in, so the foreign button neither applied its
    // input nor saved it.
    EXPECT_EQ(fileContent(), "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-20\n");
    EXPECT_TRUE(Host::instance().messages().empty()) << "no button prints a notice";
}

TEST_F(DialogModelTest, ClientButtonsWriteByClientIDAndIdentifierOrDropBoth)
{
    const SettingsDialog client = clientSettingsDialog(kAliceKey, "Alice", "alice=");
    press(client, DialogButton::ApplyAndClose, DialogInput{-7, false});
    {
        StoreView view;
        // One press writes two places: the values in force now, under the client ID, and the
        // remembered ones, under the identifier. Each is checked by itself.
        EXPECT_EQ(effectiveTargetDB(kAliceKey), -7.0f);
        EXPECT_FALSE(effectiveNormalize(kAliceKey));
        EXPECT_EQ(persistentTargetDBs.at("alice="), -7.0f);
        EXPECT_FALSE(persistentClientNormalizeOverrides.at("alice="));
        // Still the load value: the client's -7 must not leak into the global target.
        EXPECT_EQ(targetLevelDB, -10.0f);
    }
    EXPECT_NE(fileContent().find("alice="), std::string::npos) << fileContent();
    ASSERT_EQ(Host::instance().infoUpdates().size(), 1u);
    EXPECT_EQ(Host::instance().infoUpdates()[0].type, PLUGIN_CLIENT);
    // The refresh names Alice as the item, while the global dialog asks for one of type
    // PLUGIN_SERVER.
    EXPECT_EQ(Host::instance().infoUpdates()[0].item, kAlice);

    // 20 and true are only there to be disregarded.
    press(client, DialogButton::ResetToGlobal, DialogInput{20, true});
    {
        StoreView view;
        // With both entries dropped, the global -10 applies again.
        EXPECT_EQ(effectiveTargetDB(kAliceKey), -10.0f);
        EXPECT_TRUE(effectiveNormalize(kAliceKey));
        EXPECT_TRUE(persistentTargetDBs.empty());
        EXPECT_TRUE(persistentClientNormalizeOverrides.empty());
    }
    EXPECT_EQ(fileContent().find("alice="), std::string::npos) << fileContent();

    // A button the client dialog does not have changes nothing.
    press(client, DialogButton::ResetAllToDefaults, DialogInput{5, false});
    StoreView view;
    EXPECT_EQ(targetLevelDB, -10.0f);
    EXPECT_TRUE(Host::instance().messages().empty()) << "no button prints a notice";
}

// A press keeps its choice for the person the dialog was opened for, under their identifier, even
// when the host names nobody or someone else at the press; it applies to the client ID only while
// the host names that person there. Only a dialog that went meanwhile changes nothing.
TEST_F(DialogModelTest, ClientButtonsKeepTheChoiceForWhomTheDialogWasOpenedFor)
{
    constexpr float kUnchanged = 3.0f;  // what Alice had by client ID and by identifier before
    constexpr float kGone = 0.0f;       // no remembered level for her any more
    const struct {
        const char* name;
        const char* namedAtOpening;  // "" when the host could not tell
        HostAnswer namedAtPress;
        bool stillOpen;
        float clientIdAfterApply;  // her effective level by client ID; -10 is the global one
        float rememberedAfterApply;
        float clientIdAfterReset;
        float rememberedAfterReset;
        bool noIdentifierNotice;
    } cases[] = {
        {"the same person", "alice=", HostAnswer::of("alice="), true, -25.0f, -25.0f, -10.0f, kGone, false},
        // The ID is Bob's now: what was kept there goes, and Alice's choice is kept under her identifier.
        {"someone else under the ID", "alice=", HostAnswer::of("bob="), true, -10.0f, -25.0f, -10.0f, kGone, false},
        {"nobody named at the press", "alice=", HostAnswer::failure(), true, kUnchanged, -25.0f, kUnchanged, kGone,
         false},
        {"nobody named at the opening", "", HostAnswer::of("alice="), true, -25.0f, -25.0f, -10.0f, kGone, false},
        // Nothing can be kept: it applies while the speaker is there, and the chat says so.
        {"nobody named ever", "", HostAnswer::failure(), true, -25.0f, kUnchanged, -10.0f, kUnchanged, true},
        {"the dialog went meanwhile", "alice=", HostAnswer::of("alice="), false, kUnchanged, kUnchanged, kUnchanged,
         kUnchanged, false},
    };
    for (const auto& c : cases) {
        for (DialogButton button : {DialogButton::ApplyAndClose, DialogButton::ResetToGlobal}) {
            SCOPED_TRACE(std::string(c.name) + ", " + buttonLabel(button));
            SetUp();
            {
                StoreEdit edit;
                setClientTargetDB(kAliceKey, kUnchanged);
                persistentTargetDBs["alice="] = kUnchanged;
            }
            const SettingsDialog client = clientSettingsDialog(kAliceKey, "Alice", c.namedAtOpening);
            Host::instance().setUniqueIdentifier(kConnection, kAlice, c.namedAtPress);
            press(client, button, DialogInput{-25, false}, c.stillOpen);

            const bool apply = button == DialogButton::ApplyAndClose;
            const float remembered = apply ? c.rememberedAfterApply : c.rememberedAfterReset;
            {
                StoreView view;
                EXPECT_EQ(effectiveTargetDB(kAliceKey), apply ? c.clientIdAfterApply : c.clientIdAfterReset);
                EXPECT_EQ(persistentTargetDBs.count("alice="), remembered == kGone ? 0u : 1u);
                if (remembered != kGone) {
                    EXPECT_EQ(persistentTargetDBs.at("alice="), remembered);
                }
                EXPECT_EQ(persistentTargetDBs.count("bob="), 0u);
            }
            EXPECT_EQ(fileContent() == "<none>", !c.stillOpen) << fileContent();
            const std::vector<std::string> messages = Host::instance().messages();
            EXPECT_EQ(messages.size(), c.noIdentifierNotice ? 1u : 0u);
            if (c.noIdentifierNotice && !messages.empty()) {
                EXPECT_EQ(messages[0].rfind("Calmvoice cannot remember this choice", 0), 0u) << messages[0];
            }
        }
    }
}

}  // namespace

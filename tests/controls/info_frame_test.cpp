// The plug-in's line in the client's info frame and its two hotkeys, through the built plug-in:
// the texts, the gain against a model of the leveller, the redraw requests and the memory handed over.
// Before Qt, whose "signals" macro would eat the model's names.
#include "tests/leveller/agc_model.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QSlider>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "host/simulator/client_events.h"
#include "controls/menu_items.h"
#include "settings/speaker_slots.h"
#include "tests/controls/controls_fixture.h"

namespace controls_test {
namespace {

using hostsim::InfoUpdate;

// 960 frames last 20 ms at 48 kHz, the buffer length playBoth feeds to the plug-in and to the
// model alike.
constexpr int kBufferFrames = 960;
constexpr uint64 kOtherConnection = 2;
// Differs from the other connection IDs used here, so a redraw request carrying 5 can only come
// from the tab the host reports as current.
constexpr uint64 kCurrentConnection = 5;

// The figure as printf prints it in the C locale, with the sign always shown and no "-0.0".
std::string expectedGain(float gain)
{
    char text[32];
    // Gain 0.5 gives -6.0206 and prints "-6.0"; gain 0.997 gives about -0.026, which prints "-0.0"
    // and is turned into "+0.0" below. snprintf follows LC_NUMERIC, so this must run while the C
    // locale is set.
    std::snprintf(text, sizeof text, "%+.1f", 20.0 * std::log10(static_cast<double>(gain)));
    const std::string figure = text;
    return figure == "-0.0" ? "+0.0" : figure;
}

class InfoFrameTest : public ControlsTest {
protected:
    // The text the frame shows for an item; "<none>" when the plug-in hands over no line.
    std::string info(uint64 id, PluginItemType type, uint64 connection = kConnection)
    {
        std::string text;
        // Asking has a side effect that later tests rely on: the plug-in remembers this item as
        // the selected one and asks for its redraw on the next change, even when it handed over no
        // line.
        return hostsim::takeInfoData(plugin(), connection, id, type, text) ? text : "<none>";
    }
    std::string speakerInfo(anyID clientID, uint64 connection = kConnection)
    {
        return info(clientID, PLUGIN_CLIENT, connection);
    }

    // Plays the signal in 20 ms buffers through the hook and through the model; the model's gain.
    float playBoth(anyID clientID, const std::vector<std::int16_t>& signal, float targetDB, bool boost,
                   uint64 connection = kConnection)
    {
        // operator[] creates a fresh model on first use and finds the same one later, so several
        // calls for one speaker continue one gain curve, as they do in the plug-in.
        agc_model::Model& model = models_[{connection, clientID}];
        const float amplitude = agc_model::Model::amplitudeFor(targetDB);
        // Only whole buffers are played and a shorter tail is dropped for both sides. With 2000
        // samples the starts are 0 and 960; 1920 + 960 exceeds 2000, so the last 80 are not used.
        for (std::size_t start = 0; start + kBufferFrames <= signal.size(); start += kBufferFrames) {
            std::vector<std::int16_t> buffer(signal.begin() + start, signal.begin() + start + kBufferFrames);
            play(clientID, buffer, 1, connection);
            model.run(buffer, amplitude, boost);
        }
        // The gain after the last whole buffer, which is the figure the frame has to show if it is
        // asked before more sound arrives.
        return model.gain;
    }

    // Keyed by connection and client together, because the same client ID on two tabs is two
    // speakers with separate gains.
    std::map<std::pair<uint64, anyID>, agc_model::Model> models_;
};

// ---- The texts -------------------------------------------------------------------------------------

struct TextCase {
    // Becomes part of the test's name through the generator at the instantiation, so it must be
    // unique and hold only letters, digits and underscores.
    const char* name;
    std::string file;   // what the plug-in starts with ("" for none)
    bool plays;         // Alice speaks before the frame is drawn
    // Goes to the model only. It has to repeat the level that the file text puts in force,
    // otherwise the expected gain belongs to another target.
    float targetDB;     // what she is levelled with
    bool boost;
    std::string first;  // the first line, or the whole text when there is no gain line
    // When true, the "Gain now" line is built from the model's gain and appended to the first
    // line; when false, nothing is appended.
    bool gainLine;
};

std::vector<TextCase> textCases()
{
    return {
        {"GlobalLevelAndBoost", "", true, -10.0f, true,
         "Levelling to -10 dB (global level), boost on (global)", true},
        {"OwnLevelWithADecimal", globalLines(true, true, "-10") + "target_alice-uid==-12.5\n", true, -12.5f, true,
         "Levelling to -12.5 dB (own level), boost on (global)", true},
        {"OwnBoostOff", globalLines(true, true, "-10") + "norm_alice-uid==0\n", true, -10.0f, false,
         "Levelling to -10 dB (global level), boost off (own)", true},
        {"GlobalBoostOffAndGlobalLevel", globalLines(true, false, "-20"), true, -20.0f, false,
         "Levelling to -20 dB (global level), boost off (global)", true},
        {"OwnLevelAndOwnBoost", globalLines(true, false, "-10") + "target_alice-uid==5\nnorm_alice-uid==1\n", true,
         5.0f, true, "Levelling to 5 dB (own level), boost on (own)", true},
        {"NotHeardYet", "", false, -10.0f, true,
         "Levelling to -10 dB (global level), boost on (global)\nNot heard yet.", false},
        {"QuietPausesNotHeardYet", globalLines(true, true, "-10") + "quietPauses=1\n", false, -10.0f, true,
         "Levelling to -10 dB (global level), boost on (global), quiet pauses on\nNot heard yet.", false},
        {"RememberedIgnore", globalLines(true, true, "-10") + "ignore_alice-uid==1\n", true, -10.0f, true,
         "Ignored: this speaker's voice passes untouched.", false},
        {"AgcOff", globalLines(false, true, "-10"), true, -10.0f, true,
         "AGC is off: every voice passes untouched.", false},
        {"AgcOffBeatsIgnore", globalLines(false, true, "-10") + "ignore_alice-uid==1\n", false, -10.0f, true,
         "AGC is off: every voice passes untouched.", false},
    };
}

// GoogleTest finds this overload by the argument's type and prints the case's name in failures
// instead of the bytes of the struct.
void PrintTo(const TextCase& textCase, std::ostream* os)
{
    *os << textCase.name;
}

class SpeakerText : public InfoFrameTest, public testing::WithParamInterface<TextCase> {};

TEST_P(SpeakerText, SaysWhatTheLevellerDoes)
{
    const TextCase& c = GetParam();
    // With no file text the plug-in stays as the fixture started it, which the expected texts show
    // as -10 dB with boost on.
    if (!c.file.empty()) {
        restartWith(c.file);
    }
    // Read only for cases with a gain line, and those all play first, so this starting value never
    // reaches an expected text.
    float gain = 1.0f;
    if (c.plays) {
        gain = playBoth(kAlice, testSignal(), c.targetDB, c.boost);
    }
    // The conditional covers the whole concatenation: either first line, gain line and unit, or
    // the first text alone.
    const std::string expected = c.gainLine ? c.first + "\nGain now " + expectedGain(gain) + " dB" : c.first;
    EXPECT_EQ(speakerInfo(kAlice), expected);
    // Bob never spoke, whatever Alice did.
    if (c.first.rfind("Levelling", 0) == 0) {
        EXPECT_NE(speakerInfo(kBob).find("\nNot heard yet."), std::string::npos) << speakerInfo(kBob);
    }
}

INSTANTIATE_TEST_SUITE_P(InfoFrame, SpeakerText, testing::ValuesIn(textCases()),
                         [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST_F(InfoFrameTest, IgnoredFromTheMenuAndBackAgain)
{
    // Nothing is played after this, so the gain noted here is still the right one once the ignore
    // has been switched on and off.
    const float gain = playBoth(kAlice, testSignal(), -10.0f, true);
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    EXPECT_EQ(speakerInfo(kAlice), "Ignored: this speaker's voice passes untouched.");
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    // The state was kept while ignored: the same gain as before.
    EXPECT_EQ(speakerInfo(kAlice),
              "Levelling to -10 dB (global level), boost on (global)\nGain now " + expectedGain(gain) + " dB");
}

// Three ways to lose the gain are tried in turn: the client leaves, the connection drops, and the
// plug-in is stopped and started.
TEST_F(InfoFrameTest, GainIsNotHeardYetAgainOnceTheSpeakerLeftOrTheTabClosed)
{
    playBoth(kAlice, testSignal(), -10.0f, true);
    playBoth(kBob, testSignal(), -10.0f, true);
    // Makes sure a gain was there to lose; without it the check after the leave would also pass if
    // nothing had ever been heard.
    ASSERT_NE(speakerInfo(kAlice).find("Gain now"), std::string::npos);
    hostsim::sendClientLeft(plugin(), kConnection, kAlice, hostsim::Leave::Disconnect);
    EXPECT_NE(speakerInfo(kAlice).find("\nNot heard yet."), std::string::npos) << speakerInfo(kAlice);
    // Bob's gain must survive Alice's leaving, so the plug-in may drop only the state of the
    // client who left.
    EXPECT_NE(speakerInfo(kBob).find("Gain now"), std::string::npos) << speakerInfo(kBob);
    hostsim::sendConnectStatus(plugin(), kConnection, STATUS_DISCONNECTED);
    EXPECT_NE(speakerInfo(kBob).find("\nNot heard yet."), std::string::npos) << speakerInfo(kBob);
    // This first restart gives a running plug-in after the disconnect. Alice is then heard again,
    // so that the second restart is the one that has to clear her gain.
    stopPlugin();
    startPlugin();
    playBoth(kAlice, testSignal(), -10.0f, true);
    stopPlugin();
    startPlugin();
    EXPECT_NE(speakerInfo(kAlice).find("\nNot heard yet."), std::string::npos) << speakerInfo(kAlice);
}

TEST_F(InfoFrameTest, SameClientIdOnTwoConnectionsShowsTwoGains)
{
    // The two halves of one signal serve as two different voices for the same client ID.
    std::vector<std::int16_t> quiet(testSignal().begin(), testSignal().begin() + testSignal().size() / 2);
    std::vector<std::int16_t> loud(testSignal().begin() + testSignal().size() / 2, testSignal().end());
    const float quietGain = playBoth(kAlice, quiet, -10.0f, true, kConnection);
    const float loudGain = playBoth(kAlice, loud, -10.0f, true, kOtherConnection);
    // Compares the printed figures, not the raw gains: if both rounded to the same decimal, the
    // checks below could not tell a mix-up of the connections.
    ASSERT_NE(expectedGain(quietGain), expectedGain(loudGain));
    const std::string line = "Levelling to -10 dB (global level), boost on (global)\nGain now ";
    EXPECT_EQ(speakerInfo(kAlice, kConnection), line + expectedGain(quietGain) + " dB");
    EXPECT_EQ(speakerInfo(kAlice, kOtherConnection), line + expectedGain(loudGain) + " dB");
}

// The user's own client is never levelled (the plug-in sees only what is played back): its line says
// so, and its toggle changes nothing, on the tab where it is the user's.
TEST_F(InfoFrameTest, TheOwnClientIsSaidToBeYouAndTheToggleChangesNothingForIt)
{
    const std::string own = "This is you: Calmvoice levels only what you hear, never your own voice.";
    host().setOwnClient(kConnection, kAlice);
    EXPECT_EQ(speakerInfo(kAlice), own);
    EXPECT_EQ(speakerInfo(kBob).rfind("Levelling", 0), 0u) << speakerInfo(kBob);
    EXPECT_EQ(speakerInfo(kAlice, kOtherConnection).rfind("Levelling", 0), 0u) << "another tab's client ID";

    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    EXPECT_EQ(host().messages(), std::vector<std::string>{"Calmvoice levels only what you hear, never your own "
                                                          "voice: there is nothing of yours to ignore."});
    EXPECT_EQ(fileContent(), "<none>");
    EXPECT_EQ(speakerInfo(kAlice), own);
    EXPECT_EQ(host().requests(kConnection, kAlice, CLIENT_NICKNAME), 0) << "nothing asked for a toggle that does nothing";
}

const std::vector<std::int16_t> kLoudBuffer(kBufferFrames, 20000);

// Every slot held by another tab: a speaker of one more tab passes untouched, and its line says so
// until a tab closes and there is room again.
TEST_F(InfoFrameTest, ASpeakerOfATabBeyondTheLimitIsSaidNotToBeLevelled)
{
    const std::string beyond = "Not levelled: Calmvoice levels the speakers of at most 32 server tabs at once, and "
                               "this tab is one more; this voice passes untouched until another tab closes.";
    constexpr uint64 kFirstTab = 100;
    constexpr uint64 kOneMore = 200;
    for (uint64 tab = kFirstTab; tab < kFirstTab + 32; ++tab) {
        ASSERT_NE(play(kBob, kLoudBuffer, 1, tab), kLoudBuffer) << "tab " << tab << " is levelled";
        EXPECT_EQ(speakerInfo(kAlice, tab).rfind("Levelling", 0), 0u);
    }
    EXPECT_EQ(speakerInfo(kAlice, kOneMore), beyond);
    EXPECT_EQ(play(kAlice, kLoudBuffer, 1, kOneMore), kLoudBuffer) << "untouched, as the line says";
    EXPECT_EQ(speakerInfo(kAlice, kOneMore), beyond);

    hostsim::sendConnectStatus(plugin(), kFirstTab, STATUS_DISCONNECTED);
    EXPECT_NE(speakerInfo(kAlice, kOneMore).find("\nNot heard yet."), std::string::npos) << speakerInfo(kAlice, kOneMore);
    EXPECT_NE(play(kAlice, kLoudBuffer, 1, kOneMore), kLoudBuffer);
}

// The client ID below kSpeakersPerSlot whose probe of the speaker table starts at `home`.
anyID withHome(std::size_t home)
{
    anyID client = 0;
    while (speakerHome(client) != home) {
        ++client;
    }
    return client;
}

// As many present speakers as a probe holds fill a newcomer's stretch of its tab's table: the newcomer
// passes untouched, and its line says so, until one of them leaves.
TEST_F(InfoFrameTest, ASpeakerWhoseTableIsFullIsSaidNotToBeLevelled)
{
    const std::string full = "Not levelled: Calmvoice's table of speakers for this server tab is full; this voice "
                             "passes untouched until someone leaves.";
    constexpr std::size_t kHome = 7;
    for (std::size_t index = 0; index < kSpeakerProbe; ++index) {
        ASSERT_NE(play(withHome(kHome + index), kLoudBuffer), kLoudBuffer) << index;
    }
    const auto newcomer = static_cast<anyID>(withHome(kHome) + kSpeakersPerSlot);
    EXPECT_EQ(speakerInfo(newcomer), full);
    EXPECT_EQ(play(newcomer, kLoudBuffer), kLoudBuffer) << "untouched, as the line says";
    EXPECT_EQ(speakerInfo(newcomer), full);
    EXPECT_EQ(speakerInfo(newcomer, kOtherConnection).rfind("Levelling", 0), 0u) << "another tab has room";

    hostsim::sendClientLeft(plugin(), kConnection, withHome(kHome + 5), hostsim::Leave::Disconnect);
    EXPECT_NE(speakerInfo(newcomer).find("\nNot heard yet."), std::string::npos) << speakerInfo(newcomer);
    EXPECT_NE(play(newcomer, kLoudBuffer), kLoudBuffer);
    EXPECT_NE(speakerInfo(newcomer).find("Gain now"), std::string::npos) << speakerInfo(newcomer);
}

TEST_F(InfoFrameTest, ServerLineAndNoChannelLine)
{
    EXPECT_EQ(info(kConnection, PLUGIN_SERVER), "AGC on, target -10 dB, boost on");
    EXPECT_EQ(info(kConnection, PLUGIN_CHANNEL), "<none>");
    EXPECT_EQ(info(kAlice, static_cast<PluginItemType>(3)), "<none>");
    // As the file holds it: whole, with its one decimal, or (edited by hand) rounded to one decimal.
    const std::vector<std::pair<std::string, std::string>> levels = {
        {"-12.5", "-12.5"}, {"30", "30"}, {"-0", "0"}, {"-12.96", "-13.0"}, {"-0.04", "0.0"}, {"7.25", "7.2"}};
    for (const auto& [stored, shown] : levels) {
        restartWith(globalLines(false, false, stored));
        EXPECT_EQ(info(kConnection, PLUGIN_SERVER), "AGC off, target " + shown + " dB, boost off") << stored;
    }
    restartWith(globalLines(true, true, "-10") + "quietPauses=1\n");
    EXPECT_EQ(info(kConnection, PLUGIN_SERVER), "AGC on, target -10 dB, boost on, quiet pauses on");
    // A speaker's ID beyond 16 bits names no client.
    EXPECT_EQ(info(uint64{1} << 16 | kAlice, PLUGIN_CLIENT), "<none>");
}

TEST_F(InfoFrameTest, TextIsInTheCLocaleWhateverTheHostSet)
{
    // Sets the locale of the whole process, and returns null without changing anything when the
    // locale is not installed.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "de_DE.UTF-8 is not installed: the decimal-comma case was NOT run";
    }
    // Restarted after the locale change, so that reading "-12.5" from the file is tested under the
    // decimal comma as well as printing it.
    restartWith(globalLines(true, true, "-12.5"));
    const float gain = playBoth(kAlice, testSignal(), -12.5f, true);
    const std::string text = speakerInfo(kAlice);
    const std::string server = info(kConnection, PLUGIN_SERVER);
    // Both texts are already taken. The C locale must be back before expectedGain runs, or its own
    // snprintf would print a comma, and before other tests start.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(text, "Levelling to -12.5 dB (global level), boost on (global)\nGain now " + expectedGain(gain) + " dB");
    EXPECT_EQ(server, "AGC on, target -12.5 dB, boost on");
}

// ---- Redraw requests ------------------------------------------------------------------------------

class InfoUpdates : public InfoFrameTest {
protected:
    void SetUp() override
    {
        InfoFrameTest::SetUp();
        // As the client does, the item is drawn at once, before requestInfoUpdate returns.
        host().onInfoUpdate([this](const InfoUpdate& update) {
            // The text is fetched from inside the plug-in's own request, so the plug-in must have
            // made its change first and must be able to answer while that call is still running.
            drawn_.push_back(info(update.item, update.type, update.connection));
        });
    }
    void TearDown() override
    {
        // The callback captures this fixture, so it is removed before the base class takes the
        // plug-in and host down.
        host().onInfoUpdate(nullptr);
        InfoFrameTest::TearDown();
    }

    // Opens one settings dialog from the menu, for Alice or global, moves the slider to -3 and
    // presses Apply or Reset. A failed assertion leaves only this helper, not the calling test.
    void clickButton(int menuItemID, bool client, bool apply, uint64 connection)
    {
        // Noted before the click, since the new dialog is recognised by not being in this set.
        const auto before = visibleDialogs();
        if (client) {
            clickClient(menuItemID, kAlice, connection);
        } else {
            plugin().onMenuItemEvent(connection, PLUGIN_MENU_TYPE_GLOBAL, menuItemID, 0);
        }
        const DialogWidgets w = dialogOpenedSince(before);
        ASSERT_NE(w.dialog, nullptr);
        // Moved before Reset too, which shows that Reset does not take the slider's position.
        w.slider->setValue(-3);
        (apply ? w.applyButton : w.resetButton)->click();
        // Carries out pending deleteLater calls now, so that a finished dialog is not left over
        // for the next step.
        processDeferredDeletes();
    }

    // One text per redraw request, in order; back() is what the client would show after the latest
    // action.
    std::vector<std::string> drawn_;
};

TEST_F(InfoUpdates, EveryActionAsksForItsItemAndTheRedrawSeesTheChange)
{
    // Alice has to be known on the second connection as well, with a unique ID, because the client
    // actions below run there.
    host().setClient(kOtherConnection, kAlice, "Alice", "alice-uid=");
    constexpr uint64 tab = kOtherConnection;  // not the current tab: the click's own connection counts
    const std::string clientLine = "\nNot heard yet.";

    plugin().onMenuItemEvent(tab, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
    EXPECT_EQ(drawn_.back(), "AGC off, target -10 dB, boost on");
    plugin().onMenuItemEvent(tab, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
    EXPECT_EQ(drawn_.back(), "AGC on, target -10 dB, boost on");
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice, tab);
    EXPECT_EQ(drawn_.back(), "Ignored: this speaker's voice passes untouched.");
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice, tab);
    EXPECT_EQ(drawn_.back(), "Levelling to -10 dB (global level), boost on (global)" + clientLine);
    clickButton(MENU_ID_CLIENT_SETTINGS, true, true, tab);
    // Apply stores level and boost together, so both turn into "own" although only the slider was
    // moved; the Reset that follows returns both to the global values.
    EXPECT_EQ(drawn_.back(), "Levelling to -3 dB (own level), boost on (own)" + clientLine);
    clickButton(MENU_ID_CLIENT_SETTINGS, true, false, tab);
    EXPECT_EQ(drawn_.back(), "Levelling to -10 dB (global level), boost on (global)" + clientLine);
    clickButton(MENU_ID_GLOBAL_SETTINGS, false, true, tab);
    EXPECT_EQ(drawn_.back(), "AGC on, target -3 dB, boost on");
    clickButton(MENU_ID_GLOBAL_SETTINGS, false, false, tab);
    // The global Reset sets -20 dB, which is neither the -10 the test began with nor the slider's
    // -3.
    EXPECT_EQ(drawn_.back(), "AGC on, target -20 dB, boost on");

    // Each drawn item is the one last asked for, so it is asked again before the next changed one.
    const InfoUpdate server{tab, PLUGIN_SERVER, tab};
    const InfoUpdate alice{tab, PLUGIN_CLIENT, kAlice};
    // The first two toggles ask for the server once each, as it is also the item last drawn. The
    // first ignore asks for the server, then Alice; the next three actions ask for Alice once
    // each. The global Apply asks for Alice, then the server, and Reset for the server: ten in
    // all.
    EXPECT_EQ(host().infoUpdates(), (std::vector<InfoUpdate>{server, server, server, alice, alice, alice, alice,
                                                             alice, server, server}));
    EXPECT_EQ(drawn_.size(), 10u);
}

// Opened from the plug-in list, the advanced settings dialog belongs to no tab: its press redraws the
// current one's line, which then says what applies; Cancel redraws nothing.
TEST_F(InfoUpdates, TheAdvancedDialogsApplyRedrawsTheCurrentTab)
{
    host().setCurrentConnection(kOtherConnection);
    for (const bool apply : {false, true}) {
        const auto before = visibleDialogs();
        plugin().configure(nullptr, nullptr);
        const DialogWidgets w = dialogOpenedSince(before);
        ASSERT_TRUE(w.checkBox && w.applyButton && w.resetButton);
        w.checkBox->setChecked(true);
        (apply ? w.applyButton : w.resetButton)->click();
        processDeferredDeletes();
    }
    const InfoUpdate server{kOtherConnection, PLUGIN_SERVER, kOtherConnection};
    EXPECT_EQ(host().infoUpdates(), std::vector<InfoUpdate>{server});
    ASSERT_EQ(drawn_.size(), 1u);
    EXPECT_EQ(drawn_.back(), "AGC on, target -10 dB, boost on, quiet pauses on");
}

TEST_F(InfoUpdates, NoActionThatChangesNothingAsks)
{
    host().setNickname(kConnection, kBob, hostsim::HostAnswer::failure());
    clickClient(MENU_ID_TOGGLE_IGNORE, kBob);  // no nickname: nothing happens
    // A global item's ID sent with the channel menu type must be ignored: type and ID have to
    // match together.
    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CHANNEL, MENU_ID_TOGGLE_AGC, 0);
    const auto before = visibleDialogs();
    clickGlobal(MENU_ID_GLOBAL_SETTINGS);
    dialogOpenedSince(before).dialog->close();  // closed without a button
    processDeferredDeletes();
    EXPECT_TRUE(host().infoUpdates().empty());
}

// ---- Hotkeys ---------------------------------------------------------------------------------------

TEST_F(InfoFrameTest, TwoHotkeysInTerminatedRecordsAllGivenBack)
{
    // The plug-in allocates an array of record pointers ended by a null pointer. The caller owns
    // the array and each record, and gives every one back through freeMemory.
    PluginHotkey** list = nullptr;
    plugin().initHotkeys(&list);
    ASSERT_NE(list, nullptr);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"calmvoice_toggle_agc", "Toggle Calmvoice AGC"},
        {"calmvoice_global_settings", "Open Calmvoice Global Target"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_NE(list[i], nullptr) << i;
        EXPECT_EQ(list[i]->keyword, expected[i].first);
        EXPECT_EQ(list[i]->description, expected[i].second);
        // The last byte of each fixed-size text field must be zero, so the host can read it as a C
        // string whatever its length.
        EXPECT_EQ(list[i]->keyword[kHotkeyTextSize - 1], '\0');
        EXPECT_EQ(list[i]->description[kHotkeyTextSize - 1], '\0');
        plugin().freeMemory(list[i]);
    }
    // The array is a separate allocation and still valid after its records are freed, so the
    // terminator is checked before the array goes back.
    EXPECT_EQ(list[expected.size()], nullptr);
    plugin().freeMemory(list);
}

// What one action leaves behind, to compare a key press with a click.
struct Outcome {
    std::vector<std::string> messages;
    // The settings file right after the action, followed by its content after Apply was pressed in
    // any open dialog.
    std::string file;
    std::vector<QString> titles;
    // Requests from the action itself, then those caused by pressing Apply.
    std::vector<InfoUpdate> updates;
};

class Hotkeys : public InfoFrameTest {
protected:
    // Runs an action from a fixed starting state, records its effects, then presses Apply in every
    // open dialog and adds those effects. The second half reveals which tab a dialog was opened
    // for, which its title does not show.
    Outcome outcomeOf(const std::function<void()>& action)
    {
        restartWith(globalLines(true, true, "-7"));
        // Comes after the restart so that nothing recorded earlier counts as the action's effect;
        // the directory and current tab are then set for the action.
        host().reset();
        host().setConfigDirectory(configDir_.path());
        host().setCurrentConnection(kCurrentConnection);
        action();
        Outcome outcome{host().messages(), fileContent(), visibleTitles(), host().infoUpdates()};
        for (QDialog* dialog : visibleDialogs()) {
            const DialogWidgets w = widgetsOf(dialog);
            w.applyButton->click();
        }
        processDeferredDeletes();
        outcome.file += fileContent();
        const auto updates = host().infoUpdates();
        // The host's list holds both phases, so the requests already copied are skipped. A toggle
        // has one before and one after, adding none; a settings dialog has none before and one
        // after Apply, adding that one.
        outcome.updates.insert(outcome.updates.end(), updates.begin() + outcome.updates.size(), updates.end());
        return outcome;
    }

    void expectSame(const Outcome& key, const Outcome& click)
    {
        EXPECT_EQ(key.messages, click.messages);
        EXPECT_EQ(key.file, click.file);
        EXPECT_EQ(key.titles, click.titles);
        EXPECT_EQ(key.updates, click.updates);
    }
};

TEST_F(Hotkeys, ToggleIsTheMenuItemOnTheCurrentTab)
{
    const Outcome key = outcomeOf([&] { plugin().onHotkeyEvent("calmvoice_toggle_agc"); });
    const Outcome click = outcomeOf(
        [&] { plugin().onMenuItemEvent(kCurrentConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0); });
    // The key's outcome is also checked against fixed values, because two actions that both did
    // nothing would compare equal.
    EXPECT_EQ(key.messages, std::vector<std::string>{"Calmvoice AGC is now DISABLED."});
    EXPECT_EQ(key.updates, (std::vector<InfoUpdate>{{kCurrentConnection, PLUGIN_SERVER, kCurrentConnection}}));
    expectSame(key, click);
}

TEST_F(Hotkeys, GlobalSettingsIsTheMenuItemOnTheCurrentTab)
{
    const Outcome key = outcomeOf([&] { plugin().onHotkeyEvent("calmvoice_global_settings"); });
    const Outcome click = outcomeOf(
        [&] { plugin().onMenuItemEvent(kCurrentConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_GLOBAL_SETTINGS, 0); });
    EXPECT_EQ(key.titles, std::vector<QString>{QStringLiteral("Calmvoice Global Settings")});
    // Opening the dialog asks for nothing; this request comes from the Apply in outcomeOf and
    // proves that the dialog opened by key belongs to the current tab.
    EXPECT_EQ(key.updates, (std::vector<InfoUpdate>{{kCurrentConnection, PLUGIN_SERVER, kCurrentConnection}}));
    expectSame(key, click);
}

// Pressed again, the key brings the global dialog already open to the front instead of opening another;
// a menu click still opens a new one, and once none is open the key opens one again.
TEST_F(Hotkeys, GlobalSettingsBringsAnOpenDialogForward)
{
    for (int press = 0; press < 3; ++press) {
        plugin().onHotkeyEvent("calmvoice_global_settings");
        // Lets Qt handle the show and activation events, so the next press meets a dialog that is
        // really open.
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(visibleDialogs().size(), 1u);
    QDialog* byKey = visibleDialogs().front();

    clickGlobal(MENU_ID_GLOBAL_SETTINGS);
    ASSERT_EQ(visibleDialogs().size(), 2u);
    QDialog* byClick = dialogOpenedSince({byKey}).dialog;
    // Puts the older dialog in front, so the key press has to change something and has to pick the
    // newer of the two.
    byKey->activateWindow();
    QCoreApplication::processEvents();
    plugin().onHotkeyEvent("calmvoice_global_settings");
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleDialogs().size(), 2u);
    EXPECT_EQ(QApplication::activeWindow(), byClick) << "the newest dialog is not in front";
    // A minimised dialog has to be restored by the key, not merely activated, and still no third
    // one may open.
    byClick->showMinimized();
    plugin().onHotkeyEvent("calmvoice_global_settings");
    EXPECT_FALSE(byClick->isMinimized());
    EXPECT_EQ(visibleDialogs().size(), 2u);

    byKey->close();
    byClick->close();
    // The closed dialogs are really deleted here, so the next press must notice that none is left
    // and open a new one.
    processDeferredDeletes();
    plugin().onHotkeyEvent("calmvoice_global_settings");
    EXPECT_EQ(visibleTitles(), std::vector<QString>{QStringLiteral("Calmvoice Global Settings")});
    for (QDialog* dialog : visibleDialogs()) {
        dialog->close();
    }
}

// The client redraws only the item its info frame shows, the one it last asked the line for. Every
// change asks for that one too: a global change alters the selected speaker's line, not only the server's.
TEST_F(InfoFrameTest, EveryChangeRedrawsTheSelectedItem)
{
    const InfoUpdate aliceItem{kConnection, PLUGIN_CLIENT, kAlice};
    // This query is what makes Alice the selected item; the one in the callback keeps her selected
    // through each redraw.
    std::string shown = speakerInfo(kAlice);
    int redrawn = 0;
    host().onInfoUpdate([&](const InfoUpdate& update) {
        if (update == aliceItem) {
            shown = speakerInfo(kAlice);
            ++redrawn;
        }
    });
    clickGlobal(MENU_ID_TOGGLE_AGC);
    EXPECT_EQ(shown, "AGC is off: every voice passes untouched.");
    clickGlobal(MENU_ID_TOGGLE_AGC);
    const auto before = visibleDialogs();
    clickGlobal(MENU_ID_GLOBAL_SETTINGS);
    const DialogWidgets global = dialogOpenedSince(before);
    ASSERT_NE(global.slider, nullptr);
    global.slider->setValue(-4);
    global.applyButton->click();
    processDeferredDeletes();
    EXPECT_EQ(shown, "Levelling to -4 dB (global level), boost on (global)\nNot heard yet.");
    clickClient(MENU_ID_TOGGLE_IGNORE, kBob);
    // AGC off, AGC on, the global Apply and Bob's ignore: one redraw of Alice for each, with no
    // duplicates.
    EXPECT_EQ(redrawn, 4) << "each of the four changes redraws the selected speaker";

    // Selecting the server (or a channel) makes it the one that is redrawn.
    EXPECT_EQ(info(kConnection, PLUGIN_CHANNEL), "<none>");
    // Marks the end of the earlier requests, so that only those of the next click are compared.
    const std::size_t asked = host().infoUpdates().size();
    clickClient(MENU_ID_TOGGLE_IGNORE, kBob);
    const std::vector<InfoUpdate> updates = host().infoUpdates();
    EXPECT_EQ(std::vector<InfoUpdate>(updates.begin() + asked, updates.end()),
              (std::vector<InfoUpdate>{{kConnection, PLUGIN_CHANNEL, kConnection}, {kConnection, PLUGIN_CLIENT, kBob}}));
    // The callback holds references to this test's local variables and must be gone before they
    // are.
    host().onInfoUpdate(nullptr);
}

// The selected item's tab closed: its items are gone, so none of them is asked to be redrawn.
TEST_F(InfoFrameTest, TheSelectedItemOfAClosedTabIsNotRedrawn)
{
    host().setClient(kOtherConnection, kAlice, "Alice", "alice-uid=");
    // Called only to make Alice on the second tab the selected item; the text does not matter.
    speakerInfo(kAlice, kOtherConnection);
    hostsim::sendConnectStatus(plugin(), kOtherConnection, STATUS_DISCONNECTED);
    clickGlobal(MENU_ID_TOGGLE_AGC);
    clickClient(MENU_ID_TOGGLE_IGNORE, kBob);
    // No request names the closed tab. The server is not asked for again on the second action
    // either, since no callback draws it here and so it never became the selected item.
    EXPECT_EQ(host().infoUpdates(), (std::vector<InfoUpdate>{{kConnection, PLUGIN_SERVER, kConnection},
                                                             {kConnection, PLUGIN_CLIENT, kBob}}));
}

TEST_F(Hotkeys, UnknownOrNullKeywordDoesNothing)
{
    // Near misses: one letter short, one letter too many, wrong case, and the description in place
    // of the keyword. Only an exact match may act.
    for (const char* keyword : {static_cast<const char*>(nullptr), "", "calmvoice_toggle_ag", "calmvoice_toggle_agcx",
                                "CALMVOICE_TOGGLE_AGC", "Toggle Calmvoice AGC"}) {
        const Outcome key = outcomeOf([&] { plugin().onHotkeyEvent(keyword); });
        // Streaming a null char pointer is undefined, so the null case is printed as a word.
        EXPECT_TRUE(key.messages.empty()) << (keyword ? keyword : "NULL");
        EXPECT_TRUE(key.titles.empty()) << (keyword ? keyword : "NULL");
        EXPECT_TRUE(key.updates.empty()) << (keyword ? keyword : "NULL");
        // The content appears twice because outcomeOf reads the file before and after its Apply
        // step, and neither reading may show a change.
        EXPECT_EQ(key.file, globalLines(true, true, "-7") + globalLines(true, true, "-7"));
    }
}

// A host table without the redraw request and the current tab (entries 192 and 183): every action
// still does its work, and no place for the hotkeys means none are handed over.
TEST_F(InfoFrameTest, AHostWithoutRedrawOrCurrentTabStillActs)
{
    // The entries are cleared in a local copy, which then replaces the table the plug-in was
    // using.
    TS3Functions functions = host().functions();
    functions.requestInfoUpdate = nullptr;
    functions.getCurrentServerConnectionHandlerID = nullptr;
    plugin().setFunctionPointers(functions);
    plugin().initHotkeys(nullptr);

    // With no way to learn the current tab the key must still toggle AGC; the menu click that
    // follows switches it back on.
    plugin().onHotkeyEvent("calmvoice_toggle_agc");
    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    EXPECT_EQ(host().messages(), (std::vector<std::string>{"Calmvoice AGC is now DISABLED.",
                                                           "Calmvoice AGC is now ENABLED.",
                                                           "Client 'Alice' is now IGNORED by Calmvoice."}));
    // The two toggles cancel out, so AGC is stored as on and Alice's ignore is the only addition
    // to the file.
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + "ignore_alice-uid==1\n");
    EXPECT_TRUE(host().infoUpdates().empty());
}

}  // namespace
}  // namespace controls_test

// What is remembered for a person applies from the moment the plug-in learns who they are, not from
// their first buffer: the info line, the dialog's start values and the toggle show it, by every route
// into view and for whoever is there at start. A choice follows the identifier to every tab at once.
// Nothing kept under a client ID outlives its holder unseen: through shutdown and init, or after they
// went out of sight. All through the built plug-in in the host simulator, with real widgets.
#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QSlider>
#include <cstdint>
#include <string>
#include <vector>

#include "controls/menu_items.h"
#include "host/simulator/client_events.h"
#include "tests/controls/controls_fixture.h"

namespace controls_test {
namespace {

constexpr uint64 kOtherTab = 2;
const std::string kIgnoredLine = "Ignored: this speaker's voice passes untouched.";
const std::string kGlobalLine = "Levelling to -10 dB (global level), boost on (global)\nNot heard yet.";
const std::string kAliceOwnLine = "Levelling to -25 dB (own level), boost off (own)\nNot heard yet.";
// Alice at her own -25 dB with the boost off, Bob ignored.
const std::string kRemembered = "ignore_bob-uid==1\ntarget_alice-uid==-25\nnorm_alice-uid==0\n";

class RememberedChoices : public ControlsTest {
protected:
    std::string infoLine(anyID clientID, uint64 connection = kConnection)
    {
        std::string line;
        EXPECT_TRUE(hostsim::takeInfoData(plugin(), connection, clientID, PLUGIN_CLIENT, line));
        return line;
    }
};

// How the plug-in first learns who Alice and Bob are, before either speaks.
enum class Route { ThereAtInit, CameIntoSight, InfoFrame, MenuItem };

struct FirstNaming {
    const char* name;
    Route route;
    hostsim::Entry entry = hostsim::Entry::JoinedServer;
};

void PrintTo(const FirstNaming& naming, std::ostream* os)
{
    *os << naming.name;
}

const FirstNaming kFirstNamings[] = {
    {"ThereAtInit", Route::ThereAtInit},
    {"FromUnsubscribedChannel", Route::CameIntoSight, hostsim::Entry::FromUnsubscribedChannel},
    {"ChannelSubscribed", Route::CameIntoSight, hostsim::Entry::ChannelSubscribed},
    {"MovedByAdmin", Route::CameIntoSight, hostsim::Entry::MovedByAdmin},
    {"KickedFromChannel", Route::CameIntoSight, hostsim::Entry::KickedFromChannel},
    {"JoinedServer", Route::CameIntoSight, hostsim::Entry::JoinedServer},
    {"InfoFrame", Route::InfoFrame},
    {"MenuItem", Route::MenuItem},
};

class BeforeTheySpeak : public RememberedChoices, public testing::WithParamInterface<FirstNaming> {};

// Remembered Alice at -25 dB shows -25 before she speaks, her dialog opens at -25 and an Apply of only
// her boost keeps -25; ignored Bob's toggle before he speaks releases him.
TEST_P(BeforeTheySpeak, WhatIsRememberedIsWhatShowsAndWhatIsKept)
{
    const FirstNaming& naming = GetParam();
    if (naming.route == Route::ThereAtInit) {
        host().setInSight(kConnection, kAlice, true);
        host().setInSight(kConnection, kBob, true);
    }
    restartWith(globalLines(true, true, "-10") + kRemembered);
    if (naming.route == Route::CameIntoSight) {
        hostsim::sendClientEntered(plugin(), kConnection, kAlice, naming.entry);
        hostsim::sendClientEntered(plugin(), kConnection, kBob, naming.entry);
    }
    // The menu route is named by the dialog and the toggle themselves, so its lines are read last.
    if (naming.route != Route::MenuItem) {
        EXPECT_EQ(infoLine(kAlice), kAliceOwnLine);
        EXPECT_EQ(infoLine(kBob), kIgnoredLine);
    }

    const DialogWidgets alice = openClientDialog(kAlice);
    ASSERT_NE(alice.slider, nullptr);
    EXPECT_EQ(alice.slider->value(), -25);
    EXPECT_FALSE(alice.checkBox->isChecked());
    alice.checkBox->setChecked(true);
    press(alice.applyButton);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") +
                                 "ignore_bob-uid==1\ntarget_alice-uid==-25\nnorm_alice-uid==1\n");

    clickClient(MENU_ID_TOGGLE_IGNORE, kBob);
    EXPECT_EQ(host().messages().back(), "Client 'Bob' is no longer ignored by Calmvoice.");
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + "target_alice-uid==-25\nnorm_alice-uid==1\n");

    EXPECT_EQ(infoLine(kAlice), "Levelling to -25 dB (own level), boost on (own)\nNot heard yet.");
    EXPECT_EQ(infoLine(kBob), kGlobalLine);
    expectLevelled(kAlice, -25.0f, true);
    expectLevelled(kBob, -10.0f, true);
}

INSTANTIATE_TEST_SUITE_P(Routes, BeforeTheySpeak, testing::ValuesIn(kFirstNamings),
                         [](const testing::TestParamInfo<FirstNaming>& info) { return std::string(info.param.name); });

// Remembered as ignored, she is ignored from the moment she is named: her first buffer passes
// untouched, and the host is not asked again for it.
TEST_F(RememberedChoices, SomeoneThereAtInitIsIgnoredFromTheirFirstBuffer)
{
    host().setInSight(kConnection, kBob, true);
    restartWith(globalLines(true, true, "-10") + kRemembered);
    EXPECT_EQ(host().requests(kConnection, kBob, CLIENT_UNIQUE_IDENTIFIER), 1);
    expectUntouched(kBob);
    EXPECT_EQ(host().requests(kConnection, kBob, CLIENT_UNIQUE_IDENTIFIER), 1);
    EXPECT_EQ(host().outstandingLists(), 0u) << "both lists are given back to the host";
}

// Alice is client 7 on the first tab and client 12 on the second. What the user sets for her on one
// tab reaches the other at once: her voice, her line and her dialog there, heard before or not.
TEST_F(RememberedChoices, AChoiceFollowsTheIdentifierToEveryTab)
{
    constexpr anyID kAliceThere = 12;
    host().setClient(kOtherTab, kAliceThere, "Alice", "alice-uid=");
    host().setInSight(kConnection, kAlice, true);
    host().setInSight(kOtherTab, kAliceThere, true);
    restartWith(globalLines(true, true, "-10") + "target_alice-uid==-25\n");
    EXPECT_EQ(infoLine(kAliceThere, kOtherTab), "Levelling to -25 dB (own level), boost on (global)\nNot heard yet.");
    expectLevelled(kAliceThere, -25.0f, true, kOtherTab);

    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    EXPECT_EQ(host().messages().back(), "Client 'Alice' is now IGNORED by Calmvoice.");
    expectUntouched(kAliceThere, kOtherTab);
    EXPECT_EQ(infoLine(kAliceThere, kOtherTab), kIgnoredLine);

    clickClient(MENU_ID_TOGGLE_IGNORE, kAliceThere, kOtherTab);
    EXPECT_EQ(host().messages().back(), "Client 'Alice' is no longer ignored by Calmvoice.");
    expectLevelled(kAlice, -25.0f, true);
    expectLevelled(kAliceThere, -25.0f, true, kOtherTab);

    const DialogWidgets here = openClientDialog(kAlice);
    ASSERT_NE(here.slider, nullptr);
    here.slider->setValue(-5);
    here.checkBox->setChecked(false);
    press(here.applyButton);
    expectLevelled(kAliceThere, -5.0f, false, kOtherTab);
    const DialogWidgets there = openClientDialog(kAliceThere, kOtherTab);
    ASSERT_NE(there.slider, nullptr);
    EXPECT_EQ(there.slider->value(), -5);
    EXPECT_FALSE(there.checkBox->isChecked());
    press(there.resetButton);
    expectLevelled(kAlice, -10.0f, true);
    expectLevelled(kAliceThere, -10.0f, true, kOtherTab);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10"));
}

// Alice is ignored on (tab 1, ID 7); while the plug-in is stopped the ID may pass to Bob. After init
// what was kept for her stays only if the host names her there now.
struct AfterRestart {
    const char* name;
    bool bobHoldsTheId;
    bool inSight;
    bool listsFail;
};

void PrintTo(const AfterRestart& after, std::ostream* os)
{
    *os << after.name;
}

const AfterRestart kAfterRestarts[] = {
    {"AliceStillThere", false, true, false},
    {"BobInSight", true, true, false},
    {"BobOutOfSight", true, false, false},
    {"BobWhileTheHostCannotList", true, true, true},
};

class ShutdownAndInit : public RememberedChoices, public testing::WithParamInterface<AfterRestart> {};

TEST_P(ShutdownAndInit, WhatWasKeptUnderTheIdIsForWhomTheHostNamesNow)
{
    const AfterRestart& after = GetParam();
    host().setInSight(kConnection, kAlice, true);
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    expectUntouched(kAlice);
    stopPlugin();
    if (after.bobHoldsTheId) {
        host().setClient(kConnection, kAlice, "Bob", "bob-uid=");
    }
    host().setInSight(kConnection, kAlice, after.inSight);
    host().setListsFail(after.listsFail);
    startPlugin();
    host().setListsFail(false);

    if (!after.bobHoldsTheId) {
        EXPECT_EQ(infoLine(kAlice), kIgnoredLine);
        expectUntouched(kAlice);
        return;
    }
    // Bob may be heard before he is shown (out of sight, he whispers).
    expectLevelled(kAlice, -10.0f, true);
    if (after.inSight) {
        EXPECT_EQ(infoLine(kAlice).rfind("Levelling to -10 dB (global level), boost on (global)\nGain now ", 0), 0u);
    }
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    EXPECT_EQ(host().messages().back(), "Client 'Bob' is now IGNORED by Calmvoice.");
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + "ignore_alice-uid==1\nignore_bob-uid==1\n");
    EXPECT_EQ(host().outstandingLists(), 0u);
}

INSTANTIATE_TEST_SUITE_P(IdAfterRestart, ShutdownAndInit, testing::ValuesIn(kAfterRestarts),
                         [](const testing::TestParamInfo<AfterRestart>& info) { return std::string(info.param.name); });

// Alice, ignored or at her own -30 dB, goes out of sight and leaves the server unseen; Bob gets her
// client ID where the user does not look and whispers. He is heard with his own choices only.
struct OutOfSight {
    const char* name;
    bool ignored;
    bool unsubscribed;  // else she moved to a channel the user does not see
};

void PrintTo(const OutOfSight& outOfSight, std::ostream* os)
{
    *os << outOfSight.name;
}

const OutOfSight kOutOfSight[] = {
    {"IgnoredMovedAway", true, false},
    {"IgnoredUnsubscribed", true, true},
    {"OwnLevelMovedAway", false, false},
    {"OwnLevelUnsubscribed", false, true},
};

class StrangerOnTheId : public RememberedChoices, public testing::WithParamInterface<OutOfSight> {};

TEST_P(StrangerOnTheId, IsHeardWithHisOwnChoicesOnly)
{
    const OutOfSight& c = GetParam();
    const std::string written = globalLines(true, true, "-10") +
                                (c.ignored ? "ignore_alice-uid==1\n" : "target_alice-uid==-30\n") +
                                "target_bob-uid==-20\n";
    restartWith(written);
    hostsim::sendClientJoined(plugin(), kConnection, kAlice);
    if (c.ignored) {
        expectUntouched(kAlice);
    } else {
        expectLevelled(kAlice, -30.0f, true);
    }
    if (c.unsubscribed) {
        hostsim::sendSubscription(plugin(), kConnection, kAlice, LEAVE_VISIBILITY);
    } else {
        hostsim::sendClientMoved(plugin(), kConnection, kAlice, 20, LEAVE_VISIBILITY);
    }
    host().setClient(kConnection, kAlice, "Bob", "bob-uid=");
    voice_.forget(kAlice);
    const int asked = host().requests(kConnection, kAlice, CLIENT_UNIQUE_IDENTIFIER);
    expectLevelled(kAlice, -20.0f, true);
    EXPECT_EQ(host().requests(kConnection, kAlice, CLIENT_UNIQUE_IDENTIFIER), asked + 1)
        << "the newcomer's identifier is asked for at his first buffer";
    EXPECT_EQ(fileContent(), written) << "what Alice is remembered by stays, and nothing is written";
}

INSTANTIATE_TEST_SUITE_P(Departures, StrangerOnTheId, testing::ValuesIn(kOutOfSight),
                         [](const testing::TestParamInfo<OutOfSight>& info) { return std::string(info.param.name); });

// Alice's dialog is open when she goes out of sight; the user presses "Apply & Close" at -5 dB while
// she is still on the server. Then she leaves unseen and Bob, given her client ID where the user does
// not look, whispers: nothing of hers was kept under it, so he is levelled with the global settings,
// and her -5 waits under her identifier.
TEST_F(RememberedChoices, APressWhileOutOfSightKeepsNothingUnderTheClientId)
{
    hostsim::sendClientJoined(plugin(), kConnection, kAlice);
    const DialogWidgets alice = openClientDialog(kAlice);
    ASSERT_NE(alice.slider, nullptr);
    hostsim::sendClientMoved(plugin(), kConnection, kAlice, 20, LEAVE_VISIBILITY);
    alice.slider->setValue(-5);
    press(alice.applyButton);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + "target_alice-uid==-5\nnorm_alice-uid==1\n");

    host().setClient(kConnection, kAlice, "Bob", "bob-uid=");
    expectLevelled(kAlice, -10.0f, true);
}

// Alice went out of sight before the plug-in was stopped and is in sight at init, where the host could
// not name her. Once it can, her info line and her dialog show what is remembered for her.
TEST_F(RememberedChoices, SomeoneBackInSightAtInitIsNamedWhenShown)
{
    restartWith(globalLines(true, true, "-10") + kRemembered);
    hostsim::sendClientJoined(plugin(), kConnection, kAlice);
    hostsim::sendClientMoved(plugin(), kConnection, kAlice, 20, LEAVE_VISIBILITY);
    stopPlugin();
    host().setInSight(kConnection, kAlice, true);
    host().setUniqueIdentifier(kConnection, kAlice, hostsim::HostAnswer::failure());
    startPlugin();
    host().setClient(kConnection, kAlice, "Alice", "alice-uid=");
    EXPECT_EQ(infoLine(kAlice), kAliceOwnLine);
    const DialogWidgets alice = openClientDialog(kAlice);
    ASSERT_NE(alice.slider, nullptr);
    EXPECT_EQ(alice.slider->value(), -25);
}

// Alice is client 7 on the first tab and client 12 on the second, where she went out of sight and
// is heard still (she whispers). What the user chooses for her on the first tab reaches her voice
// on the second at its next buffer, which starts afresh with what is now remembered for her.
TEST_F(RememberedChoices, AChoiceReachesSomeoneHeardOutOfSightOnAnotherTab)
{
    constexpr anyID kAliceThere = 12;
    host().setClient(kOtherTab, kAliceThere, "Alice", "alice-uid=");
    hostsim::sendClientJoined(plugin(), kConnection, kAlice);
    hostsim::sendClientJoined(plugin(), kOtherTab, kAliceThere);
    hostsim::sendClientMoved(plugin(), kOtherTab, kAliceThere, 20, LEAVE_VISIBILITY);
    expectLevelled(kAliceThere, -10.0f, true, kOtherTab);

    const DialogWidgets here = openClientDialog(kAlice);
    ASSERT_NE(here.slider, nullptr);
    here.slider->setValue(-5);
    here.checkBox->setChecked(false);
    press(here.applyButton);
    voice_.forget(kAliceThere, kOtherTab);
    expectLevelled(kAliceThere, -5.0f, false, kOtherTab);

    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    EXPECT_EQ(host().messages().back(), "Client 'Alice' is now IGNORED by Calmvoice.");
    expectUntouched(kAliceThere, kOtherTab);
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    voice_.forget(kAliceThere, kOtherTab);
    expectLevelled(kAliceThere, -5.0f, false, kOtherTab);
}

// Every entry of the speaker table is taken by 1024 speakers, who then all go out of sight (and, unseen,
// leave): 1024 others heard next, each on a client ID whose entries the first ones had, are all levelled.
TEST_F(RememberedChoices, ASpeakerTableDoesNotStayFullOfPeopleOutOfSight)
{
    constexpr int kSpeakers = 1024;
    const std::vector<std::int16_t> loud(480, 20000);
    for (int id = 1; id <= kSpeakers; ++id) {
        hostsim::sendClientJoined(plugin(), kConnection, static_cast<anyID>(id));
        ASSERT_NE(play(static_cast<anyID>(id), loud), loud) << "speaker " << id;
    }
    for (int id = 1; id <= kSpeakers; ++id) {
        hostsim::sendClientMoved(plugin(), kConnection, static_cast<anyID>(id), 20, LEAVE_VISIBILITY);
    }
    int untouched = 0;
    for (int id = kSpeakers + 1; id <= 2 * kSpeakers; ++id) {
        untouched += play(static_cast<anyID>(id), loud) == loud ? 1 : 0;
    }
    EXPECT_EQ(untouched, 0) << "of " << kSpeakers << " newcomers, these found no entry";
}

}  // namespace
}  // namespace controls_test

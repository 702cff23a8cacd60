// Who a client ID names, through the built plug-in: the same client ID on two server tabs is
// two people (toggle, dialog buttons, levels, adoption), and a client ID handed to someone else
// after its holder left the server, or after the connection closed, carries nothing over.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QSlider>
#include <algorithm>
#include <string>
#include <vector>

#include "host/simulator/client_events.h"
#include "controls/menu_items.h"
#include "tests/controls/controls_fixture.h"

namespace controls_test {
namespace {

constexpr uint64 kOtherTab = 2;

// Alice is client 7 on the first tab, Zed is client 7 on the second.
class TwoConnections : public ControlsTest {
protected:
    void SetUp() override
    {
        ControlsTest::SetUp();
        host().setClient(kOtherTab, kAlice, "Zed", "zed-uid=");
    }
};

TEST_F(TwoConnections, IgnoringOneLeavesTheOtherAlone)
{
    expectLevelled(kAlice, -10.0f, true);
    expectLevelled(kAlice, -10.0f, true, kOtherTab);

    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    EXPECT_EQ(host().messages().back(), "Client 'Alice' is now IGNORED by Calmvoice.");
    expectUntouched(kAlice);
    expectLevelled(kAlice, -10.0f, true, kOtherTab);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + "ignore_alice-uid==1\n");

    // Zed is not ignored yet, so his toggle ignores him rather than lifting Alice's mark.
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice, kOtherTab);
    EXPECT_EQ(host().messages().back(), "Client 'Zed' is now IGNORED by Calmvoice.");
    expectUntouched(kAlice, kOtherTab);
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    EXPECT_EQ(host().messages().back(), "Client 'Alice' is no longer ignored by Calmvoice.");
    expectLevelled(kAlice, -10.0f, true);
    expectUntouched(kAlice, kOtherTab);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + "ignore_zed-uid==1\n");
}

TEST_F(TwoConnections, DialogButtonsActOnTheConnectionTheyWereOpenedFor)
{
    expectLevelled(kAlice, -10.0f, true);
    DialogWidgets zed = openClientDialog(kAlice, kOtherTab);
    ASSERT_NE(zed.slider, nullptr);
    EXPECT_EQ(zed.dialog->windowTitle().toStdString(), "Calmvoice Client Settings: Zed");
    zed.slider->setValue(-3);
    zed.checkBox->setChecked(false);
    press(zed.applyButton);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + "target_zed-uid==-3\nnorm_zed-uid==0\n");
    expectLevelled(kAlice, -3.0f, false, kOtherTab);
    expectLevelled(kAlice, -10.0f, true);

    DialogWidgets alice = openClientDialog(kAlice, kConnection);
    ASSERT_NE(alice.slider, nullptr);
    EXPECT_EQ(alice.slider->value(), -10) << "Alice shows her own (global) values, not Zed's";
    EXPECT_TRUE(alice.checkBox->isChecked());
    alice.dialog->close();

    zed = openClientDialog(kAlice, kOtherTab);
    ASSERT_NE(zed.slider, nullptr);
    EXPECT_EQ(zed.slider->value(), -3);
    press(zed.resetButton);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10"));
    expectLevelled(kAlice, -10.0f, true, kOtherTab);
}

TEST_F(TwoConnections, EachAdoptsWhatIsRememberedForItsOwnIdentifier)
{
    restartWith(globalLines(true, true, "-10") + "target_zed-uid==-25\nnorm_zed-uid==0\n");
    expectLevelled(kAlice, -10.0f, true);
    expectLevelled(kAlice, -25.0f, false, kOtherTab);
    EXPECT_EQ(host().requests(kConnection, kAlice, CLIENT_UNIQUE_IDENTIFIER), 1);
    EXPECT_EQ(host().requests(kOtherTab, kAlice, CLIENT_UNIQUE_IDENTIFIER), 1);

    // The adoption reached the client-ID tables of Zed alone, as the dialogs show.
    DialogWidgets zed = openClientDialog(kAlice, kOtherTab);
    ASSERT_NE(zed.slider, nullptr);
    EXPECT_EQ(zed.slider->value(), -25);
    EXPECT_FALSE(zed.checkBox->isChecked());
    zed.dialog->close();
    DialogWidgets alice = openClientDialog(kAlice, kConnection);
    ASSERT_NE(alice.slider, nullptr);
    EXPECT_EQ(alice.slider->value(), -10);
    EXPECT_TRUE(alice.checkBox->isChecked());
    alice.dialog->close();
}

// How the ID's holder went: each way of leaving the server, the whole connection closing, or out of
// sight first (to a channel this client does not see), so that no leave of hers ever arrives.
struct Departure {
    const char* name;
    bool leftServer;  // else the connection closed, or she went out of sight
    hostsim::Leave leave;
    bool outOfSight = false;
};

void PrintTo(const Departure& departure, std::ostream* os)
{
    *os << departure.name;
}

const Departure kDepartures[] = {
    {"Disconnect", true, hostsim::Leave::Disconnect},
    {"Timeout", true, hostsim::Leave::Timeout},
    {"Kick", true, hostsim::Leave::Kick},
    {"Ban", true, hostsim::Leave::Ban},
    {"ConnectionClosed", false, hostsim::Leave::Disconnect},
    {"OutOfSightThenGone", false, hostsim::Leave::Disconnect, true},
};

class ClientIdHandedOn : public TwoConnections, public testing::WithParamInterface<Departure> {
protected:
    // Alice leaves (or the tab closes), and Bob joins with her client ID.
    void aliceGoesAndBobComes()
    {
        const Departure& departure = GetParam();
        if (departure.outOfSight) {
            hostsim::sendClientMoved(plugin(), kConnection, kAlice, 10, LEAVE_VISIBILITY);
        } else if (departure.leftServer) {
            hostsim::sendClientLeft(plugin(), kConnection, kAlice, departure.leave);
        } else {
            hostsim::sendConnectStatus(plugin(), kConnection, STATUS_DISCONNECTED);
        }
        voice_.forget(kAlice);
        host().setClient(kConnection, kAlice, "Bob", "bob-uid=");
        hostsim::sendClientJoined(plugin(), kConnection, kAlice);
    }
};

TEST_P(ClientIdHandedOn, TheNewcomerGetsHisOwnRememberedLevels)
{
    restartWith(globalLines(true, true, "-10") + "target_bob-uid==-25\n");
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    expectUntouched(kAlice);
    expectLevelled(kAlice, -10.0f, true, kOtherTab);

    aliceGoesAndBobComes();
    expectLevelled(kAlice, -25.0f, true);
    EXPECT_EQ(host().requests(kConnection, kAlice, CLIENT_UNIQUE_IDENTIFIER), 4)
        << "the toggle asks before and after the nickname; Bob's identifier is asked for when he comes into "
           "sight and at his first buffer";
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + "ignore_alice-uid==1\ntarget_bob-uid==-25\n")
        << "what Alice is remembered by stays";
    if (GetParam().leftServer) {
        expectLevelled(kAlice, -10.0f, true, kOtherTab);
    }
}

TEST_P(ClientIdHandedOn, TheNewcomerRememberedAsIgnoredIsIgnoredAndInheritsNoGain)
{
    restartWith(globalLines(true, true, "-10") + "ignore_bob-uid==1\n");
    expectLevelled(kAlice, -10.0f, true);
    aliceGoesAndBobComes();
    expectUntouched(kAlice);

    // Taken off the ignore list, Bob starts from a fresh state, not from Alice's gain.
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    EXPECT_EQ(host().messages().back(), "Client 'Bob' is no longer ignored by Calmvoice.");
    expectLevelled(kAlice, -10.0f, true);
}

TEST_P(ClientIdHandedOn, DialogValuesOfTheOldHolderAreGone)
{
    DialogWidgets alice = openClientDialog(kAlice, kConnection);
    ASSERT_NE(alice.slider, nullptr);
    alice.slider->setValue(12);
    press(alice.applyButton);
    expectLevelled(kAlice, 12.0f, true);

    aliceGoesAndBobComes();
    expectLevelled(kAlice, -10.0f, true);
    DialogWidgets bob = openClientDialog(kAlice, kConnection);
    ASSERT_NE(bob.slider, nullptr);
    EXPECT_EQ(bob.slider->value(), -10);
    bob.dialog->close();
}

// A dialog belongs to the speaker it was opened for: when that speaker goes it closes, and nothing
// it held reaches the newcomer on the same client ID. Dialogs for others stay.
TEST_P(ClientIdHandedOn, ADialogOpenForTheOldHolderClosesAndWritesNothing)
{
    DialogWidgets zed = openClientDialog(kAlice, kOtherTab);
    DialogWidgets alice = openClientDialog(kAlice, kConnection);
    ASSERT_NE(alice.slider, nullptr);
    alice.slider->setValue(12);
    alice.checkBox->click();
    const QPointer<QDialog> aliceDialog = alice.dialog;

    aliceGoesAndBobComes();
    processDeferredDeletes();
    EXPECT_TRUE(aliceDialog.isNull()) << "the dialog of the speaker who left is still open";
    if (!aliceDialog.isNull()) {
        press(alice.applyButton);
    }
    EXPECT_EQ(fileContent(), "<none>");
    expectLevelled(kAlice, -10.0f, true);
    EXPECT_EQ(visibleDialogs(), std::vector<QDialog*>{zed.dialog});
    zed.dialog->close();
}

// The speaker goes while a button waits on the host for the identifier, and the host answers with
// the newcomer's: the press acts on nobody.
TEST_P(ClientIdHandedOn, ADepartureDuringAButtonsLookupWritesNothing)
{
    for (const bool apply : {true, false}) {
        SCOPED_TRACE(apply ? "Apply" : "ResetToGlobal");
        restartWith(globalLines(true, true, "-10") + "target_bob-uid==-25\n");
        host().setClient(kConnection, kAlice, "Alice", "alice-uid=");
        DialogWidgets alice = openClientDialog(kAlice, kConnection);
        ASSERT_NE(alice.slider, nullptr);
        alice.slider->setValue(12);
        host().onNextRequest(kConnection, kAlice, CLIENT_UNIQUE_IDENTIFIER, [this] { aliceGoesAndBobComes(); });
        press(apply ? alice.applyButton : alice.resetButton);
        processDeferredDeletes();
        EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + "target_bob-uid==-25\n");
        expectLevelled(kAlice, -25.0f, true);
        voice_.forget(kAlice);
    }
}

INSTANTIATE_TEST_SUITE_P(Departures, ClientIdHandedOn, testing::ValuesIn(kDepartures),
                         [](const testing::TestParamInfo<Departure>& info) { return std::string(info.param.name); });

// Who comes into sight under Alice's client ID, by each route, after she went out of it: a stranger,
// given her ID once she had left the server unseen, or Alice herself.
struct Comeback {
    hostsim::Entry route;
    bool stranger;
};

void PrintTo(const Comeback& comeback, std::ostream* os)
{
    *os << hostsim::entryName(comeback.route) << (comeback.stranger ? "/Stranger" : "/SamePerson");
}

std::vector<Comeback> allComebacks()
{
    std::vector<Comeback> comebacks;
    for (const hostsim::Entry route : hostsim::allEntries()) {
        comebacks.push_back({route, true});
        comebacks.push_back({route, false});
    }
    return comebacks;
}

class ComingIntoSight : public TwoConnections, public testing::WithParamInterface<Comeback> {
protected:
    // Alice goes out of sight by the route and whoever holds her client ID comes back into it.
    void leaveAndComeBack(hostsim::Entry route, bool stranger)
    {
        if (route == hostsim::Entry::ChannelSubscribed) {
            hostsim::sendSubscription(plugin(), kConnection, kAlice, LEAVE_VISIBILITY);
        } else {
            hostsim::sendClientMoved(plugin(), kConnection, kAlice, 7, LEAVE_VISIBILITY);
        }
        // Out of sight she holds nothing under her client ID, her AGC state included.
        voice_.forget(kAlice);
        if (stranger) {
            // No event: she left the server out of sight, and Mallory got her ID where nobody sees.
            host().setClient(kConnection, kAlice, "Mallory", "mallory-uid=");
        }
        hostsim::sendClientEntered(plugin(), kConnection, kAlice, route);
    }
};

// Alice was heard, is ignored, and her dialog is open with -25 on its slider when she goes out of
// sight. Whoever comes back is who the host names: a stranger inherits nothing (levelled, a fresh
// line, no dialog of hers, and the toggle ignores him); Alice gets her remembered choices back and
// her dialog stays open, and starts from a fresh AGC state.
TEST_P(ComingIntoSight, IsWhoTheHostNames)
{
    const auto [route, stranger] = GetParam();
    expectLevelled(kAlice, -10.0f, true);
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    const DialogWidgets dialog = openClientDialog(kAlice, kConnection);
    ASSERT_NE(dialog.slider, nullptr);
    dialog.slider->setValue(-25);
    const QPointer<QDialog> aliceDialog = dialog.dialog;

    leaveAndComeBack(route, stranger);

    std::string line;
    ASSERT_TRUE(hostsim::takeInfoData(plugin(), kConnection, kAlice, PLUGIN_CLIENT, line));
    EXPECT_EQ(line, stranger ? "Levelling to -10 dB (global level), boost on (global)\nNot heard yet."
                             : "Ignored: this speaker's voice passes untouched.");

    processDeferredDeletes();
    EXPECT_EQ(aliceDialog.isNull(), stranger) << "Alice's dialog is open for whoever holds her ID";
    if (!aliceDialog.isNull()) {
        press(dialog.applyButton);
    }
    const std::string aliceLines =
        stranger ? "ignore_alice-uid==1\n" : "ignore_alice-uid==1\ntarget_alice-uid==-25\nnorm_alice-uid==1\n";
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + aliceLines);

    if (stranger) {
        expectLevelled(kAlice, -10.0f, true);
    } else {
        expectUntouched(kAlice);
    }

    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    if (stranger) {
        EXPECT_EQ(host().messages().back(), "Client 'Mallory' is now IGNORED by Calmvoice.");
        expectUntouched(kAlice);
        EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + aliceLines + "ignore_mallory-uid==1\n");
    } else {
        EXPECT_EQ(host().messages().back(), "Client 'Alice' is no longer ignored by Calmvoice.");
        // Levelled with what her dialog wrote.
        expectLevelled(kAlice, -25.0f, true);
    }
}

// Alice was on the server before the plug-in heard of her (no event brought her into sight), and was
// heard. She goes out of sight and comes back by each route, or a stranger given her client ID once
// she left unseen does: either is levelled afresh.
TEST_P(ComingIntoSight, SomeoneThereFromTheStartIsStillWhoTheHostNames)
{
    const auto [route, stranger] = GetParam();
    expectLevelled(kAlice, -10.0f, true);
    leaveAndComeBack(route, stranger);
    expectLevelled(kAlice, -10.0f, true);
}

INSTANTIATE_TEST_SUITE_P(Routes, ComingIntoSight, testing::ValuesIn(allComebacks()),
                         [](const testing::TestParamInfo<Comeback>& info) {
                             return hostsim::entryName(info.param.route) +
                                    (info.param.stranger ? "_Stranger" : "_SamePerson");
                         });

// A host that runs deferred deletions inside getClientVariableAsString, while a button asks it who
// holds the ID: Alice leaves, her dialog is destroyed, Mallory gets her ID. Another dialog of hers,
// closed and destroyed before, must not stand in for the destroyed one.
TEST_F(TwoConnections, ADialogDestroyedWhileItsButtonWaitsOnTheHostWritesNothing)
{
    for (const bool apply : {true, false}) {
        SCOPED_TRACE(apply ? "Apply" : "ResetToGlobal");
        restartWith(globalLines(true, true, "-10") + "target_mallory-uid==-5\n");
        host().setClient(kConnection, kAlice, "Alice", "alice-uid=");
        hostsim::sendClientJoined(plugin(), kConnection, kAlice);
        const DialogWidgets closedBefore = openClientDialog(kAlice, kConnection);
        const DialogWidgets pressed = openClientDialog(kAlice, kConnection);
        ASSERT_NE(pressed.slider, nullptr);
        closedBefore.dialog->close();
        processDeferredDeletes();
        pressed.slider->setValue(-28);
        const QPointer<QDialog> pressedDialog = pressed.dialog;
        host().onNextRequest(kConnection, kAlice, CLIENT_UNIQUE_IDENTIFIER, [this] {
            hostsim::sendClientLeft(plugin(), kConnection, kAlice, hostsim::Leave::Disconnect);
            host().setClient(kConnection, kAlice, "Mallory", "mallory-uid=");
            processDeferredDeletes();
        });
        press(apply ? pressed.applyButton : pressed.resetButton);
        EXPECT_TRUE(pressedDialog.isNull()) << "the host's deferred deletions did not run";
        EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + "target_mallory-uid==-5\n");
        hostsim::sendClientJoined(plugin(), kConnection, kAlice);
        expectLevelled(kAlice, -5.0f, true);
        voice_.forget(kAlice);
    }
}

// The client ID passes to Mallory while "Calmvoice Config" asks the host about Alice, at either of
// its two questions: the dialog may then write nothing, but never for another than its title shows.
// Handed on while the menu asks for the identifier, the ID is Mallory's all along: her dialog, her
// choice. Handed on while it asks for the nickname, the click was on someone who is gone: the
// identifier asked again tells, and no dialog opens with one person's name and another's choices.
TEST_F(TwoConnections, AnIdHandedOnWhileTheMenuAsksOpensOnlyADialogWhoseTitleAndChoicesAreOnePersons)
{
    for (const std::size_t property : {std::size_t{CLIENT_NICKNAME}, std::size_t{CLIENT_UNIQUE_IDENTIFIER}}) {
        SCOPED_TRACE(property == CLIENT_NICKNAME ? "at the nickname" : "at the identifier");
        restartWith(globalLines(true, true, "-10"));
        host().setClient(kConnection, kAlice, "Alice", "alice-uid=");
        host().onNextRequest(kConnection, kAlice, property,
                             [this] { host().setClient(kConnection, kAlice, "Mallory", "mallory-uid="); });
        const std::vector<QDialog*> before = visibleDialogs();
        clickClient(MENU_ID_CLIENT_SETTINGS, kAlice, kConnection);
        if (property == CLIENT_NICKNAME) {
            EXPECT_EQ(visibleDialogs(), before) << "no dialog";
            continue;
        }
        const DialogWidgets dialog = dialogOpenedSince(before);
        ASSERT_NE(dialog.slider, nullptr);
        EXPECT_EQ(dialog.dialog->windowTitle().toStdString(), "Calmvoice Client Settings: Mallory");
        dialog.slider->setValue(-25);
        press(dialog.applyButton);
        EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + "target_mallory-uid==-25\nnorm_mallory-uid==1\n");
        voice_.forget(kAlice);
    }
}

// Moving to another channel in sight, or a connection changing to any state but closed, is no
// departure: the speaker keeps everything, and nobody is asked who they are.
TEST_F(TwoConnections, MovingInSightOrAConnectionStateChangeForgetsNothing)
{
    restartWith(globalLines(true, true, "-10") + "target_alice-uid==-25\n");
    expectLevelled(kAlice, -25.0f, true);
    clickClient(MENU_ID_TOGGLE_IGNORE, kBob);
    hostsim::sendClientMoved(plugin(), kConnection, kAlice, 9, RETAIN_VISIBILITY);
    hostsim::sendClientMoved(plugin(), kConnection, kBob, 9, RETAIN_VISIBILITY);
    for (int status = 1; status <= 4; ++status) {
        hostsim::sendConnectStatus(plugin(), kConnection, status);
    }
    host().setUniqueIdentifier(kConnection, kAlice, hostsim::HostAnswer::of("someone-else="));
    expectLevelled(kAlice, -25.0f, true);
    expectUntouched(kBob);
    EXPECT_EQ(host().requests(kConnection, kAlice, CLIENT_UNIQUE_IDENTIFIER), 1);
    EXPECT_EQ(host().requests(kConnection, kBob, CLIENT_UNIQUE_IDENTIFIER), 2) << "before and after the nickname";

    // Another tab's departures are not this tab's.
    hostsim::sendClientLeft(plugin(), kOtherTab, kAlice, hostsim::Leave::Disconnect);
    hostsim::sendConnectStatus(plugin(), kOtherTab, STATUS_DISCONNECTED);
    expectLevelled(kAlice, -25.0f, true);
    expectUntouched(kBob);
    EXPECT_EQ(host().requests(kConnection, kAlice, CLIENT_UNIQUE_IDENTIFIER), 1);
}

}  // namespace
}  // namespace controls_test

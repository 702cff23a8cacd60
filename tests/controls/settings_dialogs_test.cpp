// The settings dialogs as real widgets on the offscreen platform, opened through the built plug-in's
// menu hook and its plug-in list entry; their effects observed in the file and in the levelled voice.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "controls/menu_items.h"
#include "leveller/quiet_pauses.h"
#include "tests/controls/controls_fixture.h"

namespace controls_test {
namespace {

using hostsim::HostAnswer;

// Opens the two settings dialogs through the menu, works their widgets, and reads the effect from
// the saved file and from played voice compared with a model of the levelling. open and press
// carry most tests: one finds the dialog that has just appeared, the other follows a button to the
// destruction of its dialog. A client's values are held by client ID while the plug-in runs and by
// identifier in the file, and the client's first buffer joins the two, so many tests depend on
// whether that buffer comes before, during or after a press. Later tests run a callback inside a
// host request to interleave such steps or to stop the plug-in halfway.
enum class Kind { Global, Client };

class DialogsTest : public ControlsTest {
protected:
    // Opens a dialog of this kind (the client one for Alice) and returns its widgets.
    DialogWidgets open(Kind kind)
    {
        // Several dialogs of one kind can be open at once, so the new one is found by comparing
        // with those visible before the click.
        const std::vector<QDialog*> before = visibleDialogs();
        if (kind == Kind::Global) {
            clickGlobal(MENU_ID_GLOBAL_SETTINGS);
        } else {
            clickClient(MENU_ID_CLIENT_SETTINGS, kAlice);
        }
        return dialogOpenedSince(before);
    }

    // The advanced settings dialog, as the client's plug-in list opens it, from its own window or none.
    DialogWidgets openAdvanced(QWidget* list = nullptr)
    {
        const std::vector<QDialog*> before = visibleDialogs();
        plugin().configure(nullptr, list);
        return dialogOpenedSince(before);
    }

    // A button press closes its dialog at once and destroys it with the next deferred deletes.
    static void press(QAbstractButton* button)
    {
        // A fatal assertion leaves only this function; the calling test goes on with its next
        // line.
        ASSERT_NE(button, nullptr);
        // QPointer turns null when the dialog is destroyed, which a raw pointer could not show.
        QPointer<QDialog> dialog(qobject_cast<QDialog*>(button->window()));
        ASSERT_FALSE(dialog.isNull());
        button->click();
        // The dialog must be hidden but still exist here, because the button that was clicked
        // belongs to it. Its destruction waits for the deferred deletes below.
        EXPECT_FALSE(dialog->isVisible());
        processDeferredDeletes();
        EXPECT_TRUE(dialog.isNull()) << "the dialog outlived its button";
    }
};

// ---------------------------------------------------------------------------------------------
// The frame and contents of each dialog.

struct FrameCase {
    const char* name;
    Kind kind;
    const char* title;
    const char* checkBox;
    const char* caption;
    // The two buttons as they stand in the last row, from left to right.
    const char* leftButton;
    const char* rightButton;
    // The tab order does not follow the places in the row: "Apply & Close" is on the right in both
    // dialogs, yet comes before the reset button in the client one.
    bool applyFirstInFocus;
};

const FrameCase kFrames[] = {
    {"Global", Kind::Global, "Calmvoice Global Settings", "Enable Normalization (Boost volume)",
     "Select Calmvoice Target Limiter Level (dB):", "Reset All to Defaults", "Apply & Close", false},
    {"Client", Kind::Client, "Calmvoice Client Settings: Alice", "Enable Normalization for Client",
     "Select Limit/Target Volume for Alice (dB):", "Reset to Global", "Apply & Close", true},
};

void PrintTo(const FrameCase& frame, std::ostream* os)
{
    *os << frame.name;
}

class DialogFrame : public DialogsTest, public testing::WithParamInterface<FrameCase> {};

TEST_P(DialogFrame, IsAParentlessNonModalWindowWithItsRowsInOrder)
{
    const FrameCase& frame = GetParam();
    const DialogWidgets w = open(frame.kind);
    ASSERT_NE(w.dialog, nullptr);
    // The widgets are looked up in the dialog, so each must have been found before the lines below
    // use it.
    ASSERT_TRUE(w.checkBox && w.caption && w.valueLabel && w.slider && w.applyButton && w.resetButton);

    EXPECT_EQ(w.dialog->windowTitle(), QString::fromUtf8(frame.title));
    EXPECT_EQ(w.dialog->parentWidget(), nullptr);
    EXPECT_TRUE(w.dialog->isWindow());
    EXPECT_FALSE(w.dialog->isModal());
    EXPECT_EQ(w.dialog->windowModality(), Qt::NonModal);
    // 350 x 200, grown by the layout only where the contents need more with this platform's fonts.
    EXPECT_EQ(w.dialog->size(), QSize(350, 200).expandedTo(w.dialog->minimumSizeHint()));
    // Without a parent no other widget destroys the dialog, so closing it has to.
    EXPECT_TRUE(w.dialog->testAttribute(Qt::WA_DeleteOnClose));

    EXPECT_EQ(w.checkBox->text(), QString::fromUtf8(frame.checkBox));
    EXPECT_TRUE(w.checkBox->isChecked());
    EXPECT_EQ(w.caption->text(), QString::fromUtf8(frame.caption));
    EXPECT_EQ(w.slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(w.slider->minimum(), -30);
    EXPECT_EQ(w.slider->maximum(), 30);
    // The starting level of the fixture, which differs from the default of -20 that "Reset All to
    // Defaults" restores.
    EXPECT_EQ(w.slider->value(), -10);
    EXPECT_EQ(w.valueLabel->text(), QStringLiteral("-10 dB"));
    EXPECT_EQ(w.valueLabel->alignment(), Qt::AlignCenter);

    auto* rows = qobject_cast<QVBoxLayout*>(w.dialog->layout());
    ASSERT_NE(rows, nullptr);
    // Four rows are widgets and the fifth is a nested layout with the buttons. That one has no
    // widget of its own, so it is checked apart from the loop.
    ASSERT_EQ(rows->count(), 5);
    const QWidget* rowWidgets[] = {w.checkBox, w.caption, w.slider, w.valueLabel};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows->itemAt(i)->widget(), rowWidgets[i]);
        EXPECT_EQ(rows->stretch(i), 0);
        EXPECT_EQ(rows->itemAt(i)->alignment(), Qt::Alignment());
    }
    auto* buttons = qobject_cast<QHBoxLayout*>(rows->itemAt(4)->layout());
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(rows->stretch(4), 0);
    ASSERT_EQ(buttons->count(), 2);
    auto* left = qobject_cast<QAbstractButton*>(buttons->itemAt(0)->widget());
    auto* right = qobject_cast<QAbstractButton*>(buttons->itemAt(1)->widget());
    ASSERT_TRUE(left && right);
    EXPECT_EQ(shownText(left), QString::fromUtf8(frame.leftButton));
    EXPECT_EQ(shownText(right), QString::fromUtf8(frame.rightButton));
    // Qt reads a single "&" in a button's text as the mark of a shortcut key, and "Apply & Close"
    // contains one that is meant to be seen.
    EXPECT_TRUE(left->shortcut().isEmpty()) << "no label may turn a character into a shortcut";
    EXPECT_TRUE(right->shortcut().isEmpty()) << "no label may turn a character into a shortcut";
    EXPECT_EQ(buttons->stretch(0), 0);
    EXPECT_EQ(buttons->stretch(1), 0);

    // findChildren also descends into children of children, so this rules out any wrapper widget
    // between the dialog and its parts.
    for (QWidget* child : w.dialog->findChildren<QWidget*>()) {
        EXPECT_EQ(child->parentWidget(), w.dialog);
    }

    // The focus chain follows creation order.
    std::vector<QWidget*> focusOrder;
    // The focus chain is a ring. Starting after the dialog and stopping on coming back to it
    // visits each widget once.
    for (QWidget* next = w.dialog->nextInFocusChain(); next != w.dialog; next = next->nextInFocusChain()) {
        focusOrder.push_back(next);
    }
    const std::vector<QWidget*> expected =
        frame.applyFirstInFocus
            ? std::vector<QWidget*>{w.checkBox, w.caption, w.valueLabel, w.slider, w.applyButton, w.resetButton}
            : std::vector<QWidget*>{w.checkBox, w.caption, w.valueLabel, w.slider, w.resetButton, w.applyButton};
    EXPECT_EQ(focusOrder, expected);
    EXPECT_EQ(fileContent(), "<none>") << "opening a dialog saves nothing";
}

TEST_P(DialogFrame, ValueLabelFollowsTheSliderAndNothingElseChanges)
{
    const DialogWidgets w = open(GetParam().kind);
    ASSERT_NE(w.slider, nullptr);
    // The last two moves lie outside the slider's range of -30 to 30: 45 stops at 30 and -31 at
    // -30, and the label must show the value reached, not the one asked for.
    const struct {
        int set;
        const char* shown;
    } moves[] = {{5, "5 dB"}, {-20, "-20 dB"}, {0, "0 dB"}, {45, "30 dB"}, {-31, "-30 dB"}};
    for (const auto& move : moves) {
        SCOPED_TRACE(move.set);
        w.slider->setValue(move.set);
        EXPECT_EQ(w.valueLabel->text(), QString::fromUtf8(move.shown));
    }
    EXPECT_EQ(fileContent(), "<none>");
    // The slider was left at -30, but Alice is still levelled to -10: nothing takes effect before
    // a button is pressed.
    expectLevelled(kAlice, -10.0f, true);
}

TEST_P(DialogFrame, ClosingWithoutAButtonChangesNothing)
{
    const struct {
        const char* way;
        void (*close)(QDialog*);
    } ways[] = {
        {"close", [](QDialog* dialog) { dialog->close(); }},
        {"Escape", [](QDialog* dialog) {
             // sendEvent delivers the key press before it returns, and QDialog answers Escape by
             // closing itself.
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(dialog, &escape);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        DialogWidgets w = open(GetParam().kind);
        ASSERT_NE(w.dialog, nullptr);
        // The pointer in w is left dangling once the dialog is deleted, so the checks after the
        // close go through this one.
        QPointer<QDialog> dialog(w.dialog);
        // Both widgets are moved away from their starting values, so a save made on closing would
        // be seen in the file and in the voice.
        w.slider->setValue(17);
        w.checkBox->setChecked(false);
        way.close(w.dialog);
        EXPECT_FALSE(dialog->isVisible());
        processDeferredDeletes();
        EXPECT_TRUE(dialog.isNull());
    }

    EXPECT_EQ(fileContent(), "<none>");
    EXPECT_TRUE(host().messages().empty());
    expectLevelled(kAlice, -10.0f, true);
    expectLevelled(kBob, -10.0f, true);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogFrame, testing::ValuesIn(kFrames),
                         [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Enter presses the button that has the focus and, from anywhere else, "Apply & Close", as the
// Windows dialogs do; never the other button, which resets or drops what the widgets show.

enum class Focus { CheckBox, Slider, OtherButton, ApplyButton };

struct EnterCase {
    const char* name;
    Kind kind;
    bool advanced;  // the advanced settings dialog, whatever `kind` says
    Focus focus;
    const char* saved;  // the file afterwards: "apply", "reset" or "<none>"
};

const EnterCase kEnterCases[] = {
    {"GlobalFromTheCheckBox", Kind::Global, false, Focus::CheckBox, "apply"},
    {"GlobalFromTheSlider", Kind::Global, false, Focus::Slider, "apply"},
    {"GlobalFromApply", Kind::Global, false, Focus::ApplyButton, "apply"},
    {"GlobalFromResetAll", Kind::Global, false, Focus::OtherButton, "reset"},
    {"ClientFromTheSlider", Kind::Client, false, Focus::Slider, "apply"},
    {"ClientFromResetToGlobal", Kind::Client, false, Focus::OtherButton, "reset"},
    {"AdvancedFromTheCheckBox", Kind::Global, true, Focus::CheckBox, "apply"},
    {"AdvancedFromCancel", Kind::Global, true, Focus::OtherButton, "<none>"},
};

void PrintTo(const EnterCase& enter, std::ostream* os)
{
    *os << enter.name;
}

class EnterKey : public DialogsTest, public testing::WithParamInterface<EnterCase> {};

TEST_P(EnterKey, PressesTheFocusedButtonElseApply)
{
    const EnterCase& c = GetParam();
    const DialogWidgets w = c.advanced ? openAdvanced() : open(c.kind);
    ASSERT_TRUE(w.dialog && w.checkBox && w.applyButton && w.resetButton);
    const QPointer<QDialog> dialog(w.dialog);
    w.checkBox->setChecked(!w.checkBox->isChecked());
    if (w.slider != nullptr) {
        w.slider->setValue(5);
    }
    QWidget* const focused[] = {w.checkBox, w.slider, w.resetButton, w.applyButton};
    QWidget* focus = focused[static_cast<int>(c.focus)];
    ASSERT_NE(focus, nullptr);
    w.dialog->activateWindow();
    focus->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), focus);

    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(focus, &enter);
    processDeferredDeletes();
    EXPECT_TRUE(dialog.isNull()) << "Enter closes the dialog";
    const std::string applied = c.advanced                 ? globalLines(true, true, "-10") + "quietPauses=1\n"
                                : c.kind == Kind::Global ? globalLines(true, false, "5")
                                                         : globalLines(true, true, "-10") +
                                                               "target_alice-uid==5\nnorm_alice-uid==0\n";
    const std::string reset = c.kind == Kind::Global ? globalLines(true, true, "-20") : globalLines(true, true, "-10");
    const std::string saved(c.saved);
    EXPECT_EQ(fileContent(), saved == "apply" ? applied : saved == "reset" ? reset : saved);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, EnterKey, testing::ValuesIn(kEnterCases),
                         [](const testing::TestParamInfo<EnterCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Where the slider starts for any stored level, and what "Apply & Close" then stores.

struct StartCase {
    const char* name;
    // The level as text in the settings file, which may hold fractions, values out of range and
    // things that are no number.
    const char* stored;
    int shown;
    const char* savedAs;
};

const StartCase kStarts[] = {
    {"NegativeFraction", "-12.7", -12, "-12"}, {"PositiveFraction", "12.7", 12, "12"},
    {"SmallNegative", "-0.9", 0, "0"},        {"Bottom", "-30", -30, "-30"},
    {"Top", "30", 30, "30"},                  {"BelowRange", "-45", -30, "-30"},
    {"FarAboveRange", "1e10", 30, "30"},
    // No levels: the line is skipped, so the dialog shows the level that applies without it.
    {"NotANumber", "nan", -10, "-10"},        {"MinusInfinity", "-inf", -10, "-10"},
    {"PlusInfinity", "inf", -10, "-10"},
};

void PrintTo(const StartCase& start, std::ostream* os)
{
    *os << start.name;
}

class SliderStart : public DialogsTest, public testing::WithParamInterface<std::tuple<Kind, StartCase>> {};

TEST_P(SliderStart, ClampsThenTruncatesAndApplyStoresWhatIsShown)
{
    const auto& [kind, start] = GetParam();
    if (kind == Kind::Global) {
        restartWith(globalLines(true, true, start.stored));
    } else {
        // Gives Alice a level but no normalization line, so her check box starts from the global
        // value, which is on.
        restartWith(globalLines(true, true, "-10") + "target_alice-uid==" + start.stored + "\n");
        play(kAlice, testSignal());  // the first buffer adopts the remembered level
    }
    const DialogWidgets w = open(kind);
    ASSERT_NE(w.slider, nullptr);
    EXPECT_EQ(w.slider->value(), start.shown);
    EXPECT_EQ(w.valueLabel->text(), QString::number(start.shown) + QStringLiteral(" dB"));

    // Pressed without touching the slider. The stored fraction is replaced by the whole number
    // shown, so 12.7 turns into 12 in the file.
    press(w.applyButton);
    if (kind == Kind::Global) {
        EXPECT_EQ(fileContent(), globalLines(true, true, start.savedAs));
    } else {
        // Apply stores both of the client's values, hence the new norm line, and leaves the global
        // level at -10.
        EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + "target_alice-uid==" + start.savedAs +
                                     "\nnorm_alice-uid==1\n");
    }
}

// Two kinds times ten levels make twenty tests.
INSTANTIATE_TEST_SUITE_P(Levels, SliderStart,
                         testing::Combine(testing::Values(Kind::Global, Kind::Client), testing::ValuesIn(kStarts)),
                         [](const testing::TestParamInfo<std::tuple<Kind, StartCase>>& info) {
                             // Puts the kind before the level, as in "GlobalTop" and "ClientTop";
                             // the level alone would name two tests alike.
                             return std::string(std::get<0>(info.param) == Kind::Global ? "Global" : "Client") +
                                    std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------------------------
// The global settings dialog.

using GlobalDialog = DialogsTest;

TEST_F(GlobalDialog, ApplyStoresTheSliderAndCheckBox)
{
    // Puts an entry into the ignore table first, which the save made by the global dialog has to
    // keep.
    clickClient(MENU_ID_TOGGLE_IGNORE, kBob);
    const DialogWidgets w = open(Kind::Global);
    ASSERT_NE(w.slider, nullptr);
    w.slider->setValue(5);
    w.checkBox->setChecked(false);
    press(w.applyButton);

    EXPECT_EQ(fileContent(), globalLines(true, false, "5") + "ignore_bob-uid==1\n");
    EXPECT_EQ(host().messages().size(), 1u) << "only the ignore toggle printed";
    // Alice has no values of her own, so she follows the new global level at once.
    expectLevelled(kAlice, 5.0f, false);
    expectUntouched(kBob);
}

TEST_F(GlobalDialog, ResetAllRestoresTheDefaultsAndEmptiesEveryTableButTheStates)
{
    expectLevelled(kAlice, -10.0f, true);  // Alice has an AGC state from here on
    // From here to the restart every setting is moved off its default and every table gets an
    // entry: AGC off, Alice ignored, and a level and normalization of her own.
    clickGlobal(MENU_ID_TOGGLE_AGC);
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    DialogWidgets client = open(Kind::Client);
    ASSERT_NE(client.slider, nullptr);
    client.slider->setValue(3);
    press(client.applyButton);
    // Adds Carol, whom the plug-in knows only from the file, so the reset must also remove entries
    // that no client ID was ever matched with.
    restartWith(fileContent() + "target_carol-uid==9\nnorm_carol-uid==0\n");
    // The host keeps its messages across the restart, so the reset is judged by the difference and
    // not by an empty list.
    const std::size_t noticesBefore = host().messages().size();

    const DialogWidgets w = open(Kind::Global);
    ASSERT_NE(w.slider, nullptr);
    // The reset must restore the defaults and not store what the widgets show.
    w.slider->setValue(12);
    w.checkBox->setChecked(false);
    press(w.resetButton);

    EXPECT_EQ(fileContent(), globalLines(true, true, "-20"));
    EXPECT_EQ(host().messages().size(), noticesBefore) << "the reset prints nothing, even switching the AGC on";
    // Shutdown forgot Alice's state; the restart reads no per-client entries.
    voice_ = VoiceModel();
    expectLevelled(kAlice, -20.0f, true);
    // If Carol's entries had survived in memory, her first buffer would adopt level 9 with
    // normalization off.
    host().setClient(kConnection, 9, "Carol", "carol-uid=");
    expectLevelled(9, -20.0f, true);
}

TEST_F(GlobalDialog, ResetAllKeepsTheGainOfEveryClient)
{
    // Gives Alice an AGC state that no restart clears in this test, unlike in the one above.
    expectLevelled(kAlice, -10.0f, true);
    press(open(Kind::Global).resetButton);
    expectLevelled(kAlice, -20.0f, true);  // carries on from the state of the first buffer
}

TEST_F(GlobalDialog, OfTwoOpenTheLastApplyWins)
{
    const DialogWidgets first = open(Kind::Global);
    const DialogWidgets second = open(Kind::Global);
    ASSERT_TRUE(first.slider && second.slider);
    // The dialogs are set apart in both values. The first keeps its check box on, so its effect
    // can be told from the second's.
    first.slider->setValue(3);
    second.slider->setValue(-5);
    second.checkBox->setChecked(false);

    press(second.applyButton);
    EXPECT_EQ(fileContent(), globalLines(true, false, "-5"));
    press(first.applyButton);
    // Apply writes everything its own dialog shows. Normalization comes back on although the first
    // dialog's check box was never touched, because the second had switched it off.
    EXPECT_EQ(fileContent(), globalLines(true, true, "3"));
    expectLevelled(kAlice, 3.0f, true);
}

// ---------------------------------------------------------------------------------------------
// The client settings dialog.

using ClientDialog = DialogsTest;

TEST_F(ClientDialog, ApplyStoresByClientIdAndIdentifierAndIsAdoptedAfterARestart)
{
    const DialogWidgets w = open(Kind::Client);
    ASSERT_NE(w.slider, nullptr);
    w.slider->setValue(-3);
    w.checkBox->setChecked(false);
    press(w.applyButton);

    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + "target_alice-uid==-3\nnorm_alice-uid==0\n");
    EXPECT_TRUE(host().messages().empty());
    expectLevelled(kAlice, -3.0f, false);
    // Bob has no values of his own and stays at the global level.
    expectLevelled(kBob, -10.0f, true);

    // A fresh library reads the file; Alice's first buffer adopts what was stored.
    stopPlugin();
    // Unloading the library drops whatever it held in memory, so the file is the only way left for
    // the values to come back.
    unloadPlugin();
    loadPlugin();
    startPlugin();
    // The AGC state was lost with the library, so the model has to start afresh as well.
    voice_ = VoiceModel();
    // The same identifier under another client ID: the values must be found by who the client is
    // and not by the number.
    host().setClient(kConnection, 21, "Alice", "alice-uid=");
    expectLevelled(21, -3.0f, false);
}

TEST_F(ClientDialog, ShowsTheClientsOwnValues)
{
    DialogWidgets w = open(Kind::Client);
    ASSERT_NE(w.slider, nullptr);
    w.slider->setValue(22);
    w.checkBox->setChecked(false);
    press(w.applyButton);

    // Both values differ from the globals of -10 and on, so the second dialog can have them only
    // from Alice's own entries.
    w = open(Kind::Client);
    ASSERT_NE(w.slider, nullptr);
    EXPECT_EQ(w.slider->value(), 22);
    EXPECT_FALSE(w.checkBox->isChecked());
    w.dialog->close();
}

TEST_F(ClientDialog, ResetToGlobalDropsTheOwnValues)
{
    DialogWidgets w = open(Kind::Client);
    ASSERT_NE(w.slider, nullptr);
    w.slider->setValue(-3);
    w.checkBox->setChecked(false);
    press(w.applyButton);
    expectLevelled(kAlice, -3.0f, false);

    w = open(Kind::Client);
    // Moved but never applied. The reset has to drop this 8 along with the stored -3.
    w.slider->setValue(8);
    press(w.resetButton);
    // Both of Alice's lines are removed from the file, not rewritten with the global values.
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10"));
    expectLevelled(kAlice, -10.0f, true);
}

// Remembered and not heard yet: the dialog opens at her own values, and an Apply keeps what it showed.
TEST_F(ClientDialog, RememberedAndNotHeardYetShowsHerOwnValuesAndIsReplacedOrRemoved)
{
    const std::string remembered = "target_alice-uid==7\nnorm_alice-uid==0\n";
    restartWith(globalLines(true, true, "-10") + remembered);

    DialogWidgets w = open(Kind::Client);
    ASSERT_NE(w.slider, nullptr);
    EXPECT_EQ(w.slider->value(), 7);
    EXPECT_FALSE(w.checkBox->isChecked());
    press(w.applyButton);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + remembered);
    expectLevelled(kAlice, 7.0f, false);

    restartWith(globalLines(true, true, "-10") + remembered);
    press(open(Kind::Client).resetButton);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10"));
}

struct MissingAnswer {
    const char* name;
    HostAnswer answer;
};

void PrintTo(const MissingAnswer& missing, std::ostream* os)
{
    *os << missing.name;
}

// The last answer begins with the real identifier. It must be turned down as a whole and not cut
// at the line feed, or Alice's remembered lines would change.
const MissingAnswer kMissingIdentifiers[] = {
    {"Failure", HostAnswer::failure()},
    {"NullOnSuccess", HostAnswer::nullOnSuccess()},
    {"HoldsALineFeed", HostAnswer::of("alice-uid=\npluginEnabled=0")},
};

class ClientDialogWithoutIdentifier : public DialogsTest, public testing::WithParamInterface<MissingAnswer> {};

TEST_P(ClientDialogWithoutIdentifier, ChangesOnlyTheClientIdTablesAndStillSaves)
{
    const std::string remembered = "target_alice-uid==4\nnorm_alice-uid==0\n";
    // The comment line shows whether the file was rewritten.
    restartWith("# hand-edited\n" + globalLines(true, true, "-10") + remembered);
    host().setUniqueIdentifier(kConnection, kAlice, GetParam().answer);

    DialogWidgets w = open(Kind::Client);
    ASSERT_NE(w.slider, nullptr);
    w.slider->setValue(-3);
    press(w.applyButton);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + remembered);
    expectLevelled(kAlice, -3.0f, true);

    testing_support::writeFile(configFile(), "# hand-edited again\n");
    press(open(Kind::Client).resetButton);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + remembered);
    expectLevelled(kAlice, -10.0f, true);
    // Nothing could be kept for whom the host never named: said once, in one line.
    EXPECT_EQ(host().messages(), std::vector<std::string>{kNoIdentifierNotice});
}

INSTANTIATE_TEST_SUITE_P(Answers, ClientDialogWithoutIdentifier, testing::ValuesIn(kMissingIdentifiers),
                         [](const testing::TestParamInfo<MissingAnswer>& info) { return std::string(info.param.name); });

TEST_F(ClientDialog, AnIgnoredClientCanBeGivenSettingsAndStaysIgnored)
{
    clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    const DialogWidgets w = open(Kind::Client);
    ASSERT_NE(w.slider, nullptr);
    w.slider->setValue(-25);
    press(w.applyButton);
    EXPECT_EQ(fileContent(),
              globalLines(true, true, "-10") + "ignore_alice-uid==1\ntarget_alice-uid==-25\nnorm_alice-uid==1\n");
    // Her own level is stored, but the ignore takes precedence over it.
    expectUntouched(kAlice);
}

// A dialog belongs to the person it was opened for: when the host names someone else (Alice left
// unseen and Carol has her ID) or nobody (Alice went out of sight) at the press, the choice is still
// kept under Alice's identifier, and the client ID, which may be someone else's, gets none of it.
TEST_F(ClientDialog, PressKeepsTheChoiceForWhomTheDialogWasOpenedFor)
{
    const struct {
        const char* who;
        hostsim::HostAnswer answer;
    } answers[] = {
        {"someone else", hostsim::HostAnswer::of("carol-uid=")},
        {"nobody", hostsim::HostAnswer::failure()},
    };
    const std::string remembered = "target_alice-uid==-20\nnorm_alice-uid==0\n";
    for (const auto& [who, answer] : answers) {
        for (const bool apply : {true, false}) {
            SCOPED_TRACE(testing::Message() << who << (apply ? ", Apply & Close" : ", Reset to Global"));
            restartWith(globalLines(true, true, "-10") + remembered);
            host().setClient(kConnection, kAlice, "Alice", "alice-uid=");
            const DialogWidgets w = open(Kind::Client);
            ASSERT_NE(w.slider, nullptr);
            w.slider->setValue(6);
            w.checkBox->setChecked(true);
            const QPointer<QDialog> dialog = w.dialog;
            host().setUniqueIdentifier(kConnection, kAlice, answer);
            press(apply ? w.applyButton : w.resetButton);
            EXPECT_TRUE(dialog.isNull());
            EXPECT_EQ(fileContent(), globalLines(true, true, "-10") +
                                         (apply ? "target_alice-uid==6\nnorm_alice-uid==1\n" : std::string()));
            EXPECT_TRUE(host().messages().empty()) << "kept: nothing to say";
            if (std::string(who) == "someone else") {
                expectLevelled(kAlice, -10.0f, true);  // Carol, levelled as herself
                voice_.forget(kAlice);
            }
        }
    }
}

TEST_F(ClientDialog, OfTwoOpenForOneClientTheLastButtonWins)
{
    const DialogWidgets applied = open(Kind::Client);
    const DialogWidgets reset = open(Kind::Client);
    const DialogWidgets appliedLast = open(Kind::Client);
    ASSERT_TRUE(applied.slider && reset.slider && appliedLast.slider);
    // The two levels differ, so the file shows whose Apply came last.
    applied.slider->setValue(1);
    appliedLast.slider->setValue(-1);

    press(applied.applyButton);
    press(reset.resetButton);
    // The reset removes what the first dialog stored, although its own dialog was opened before
    // that was there.
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10"));
    press(appliedLast.applyButton);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + "target_alice-uid==-1\nnorm_alice-uid==1\n");
    expectLevelled(kAlice, -1.0f, true);
}

// A speaker's first buffer may arrive while a button waits on the host for the identifier; its
// adoption of the remembered values must not undo what the button stores.
struct InterleavedCase {
    const char* name;
    bool apply;
    // The level and normalization expected from the buffer after the interleaved one.
    float levelAfter;
    bool boostAfter;
    // The client lines expected after the global ones, empty when the reset removed them.
    const char* fileAfter;
};

void PrintTo(const InterleavedCase& interleaved, std::ostream* os)
{
    *os << interleaved.name;
}

const InterleavedCase kInterleaved[] = {
    {"Apply", true, -3.0f, false, "target_alice-uid==-3\nnorm_alice-uid==0\n"},
    {"ResetToGlobal", false, -10.0f, true, ""},
};

class ClientDialogWithFirstBuffer : public DialogsTest, public testing::WithParamInterface<InterleavedCase> {};

TEST_P(ClientDialogWithFirstBuffer, DuringTheIdentifierLookupKeepsTheButtonsEffect)
{
    restartWith(globalLines(true, true, "-10") + "target_alice-uid==7\nnorm_alice-uid==0\n");
    const DialogWidgets w = open(Kind::Client);
    ASSERT_NE(w.slider, nullptr);
    w.slider->setValue(-3);

    std::vector<std::int16_t> firstBuffer;
    // The callback plays Alice's first buffer from inside the button's own question to the host,
    // so the adoption runs in the middle of the press.
    host().onNextRequest(kConnection, kAlice, CLIENT_UNIQUE_IDENTIFIER,
                         [&] { firstBuffer = play(kAlice, testSignal()); });
    press(GetParam().apply ? w.applyButton : w.resetButton);
    // Stays empty if the press never asked for the identifier; the interleaving would then not
    // have happened and the checks below would mean nothing.
    ASSERT_FALSE(firstBuffer.empty()) << "the button asked for the identifier";

    // The model goes through this buffer as well, so its gain is right for the next comparison.
    EXPECT_TRUE(firstBuffer == voice_.levelled(kAlice, 7.0f, false)) << "the first buffer adopted what was remembered";
    expectLevelled(kAlice, GetParam().levelAfter, GetParam().boostAfter);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + GetParam().fileAfter);
}

INSTANTIATE_TEST_SUITE_P(Buttons, ClientDialogWithFirstBuffer, testing::ValuesIn(kInterleaved),
                         [](const testing::TestParamInfo<InterleavedCase>& info) { return std::string(info.param.name); });

// The other way round: the button is pressed while the first buffer asks for the identifier, so
// that buffer adopts against what it read before the press. The press wins from the next buffer
// on, and the dialog shows what it stored, not the adoption that came too late.
class FirstBufferWithClientDialog : public DialogsTest, public testing::WithParamInterface<InterleavedCase> {};

TEST_P(FirstBufferWithClientDialog, AdoptionDuringAButtonPressGivesWayToIt)
{
    restartWith(globalLines(true, true, "-10") + "target_alice-uid==7\nnorm_alice-uid==0\n");
    const DialogWidgets w = open(Kind::Client);
    ASSERT_NE(w.slider, nullptr);
    w.slider->setValue(-3);

    // Here the press runs inside the buffer's own question, so it has finished before play
    // returns.
    host().onNextRequest(kConnection, kAlice, CLIENT_UNIQUE_IDENTIFIER,
                         [&] { press(GetParam().apply ? w.applyButton : w.resetButton); });
    const std::vector<std::int16_t> firstBuffer = play(kAlice, testSignal());
    EXPECT_TRUE(firstBuffer == voice_.levelled(kAlice, 7.0f, false)) << "the first buffer adopted what it read";
    expectLevelled(kAlice, GetParam().levelAfter, GetParam().boostAfter);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + GetParam().fileAfter);

    const DialogWidgets again = open(Kind::Client);
    ASSERT_NE(again.slider, nullptr);
    // The cast loses nothing, since the expected levels are whole numbers.
    EXPECT_EQ(again.slider->value(), static_cast<int>(GetParam().levelAfter));
    EXPECT_EQ(again.checkBox->isChecked(), GetParam().boostAfter);
    again.dialog->close();
}

INSTANTIATE_TEST_SUITE_P(Buttons, FirstBufferWithClientDialog, testing::ValuesIn(kInterleaved),
                         [](const testing::TestParamInfo<InterleavedCase>& info) { return std::string(info.param.name); });

struct NicknameCase {
    const char* name;
    HostAnswer answer;
    // When there is no nickname the two texts fall back to different words: "Unknown" in the title
    // and "Client" in the caption.
    const char* title;
    const char* caption;
};

void PrintTo(const NicknameCase& nickname, std::ostream* os)
{
    *os << nickname.name;
}

// "<b>Bob</b>" has to appear in both texts with its angle brackets, since a QLabel left to detect
// the format itself could take it for rich text.
const NicknameCase kNicknames[] = {
    {"Utf8", HostAnswer::of("Zo\xC3\xAB \xF0\x9F\x8E\xA7"), "Calmvoice Client Settings: Zo\xC3\xAB \xF0\x9F\x8E\xA7",
     "Select Limit/Target Volume for Zo\xC3\xAB \xF0\x9F\x8E\xA7 (dB):"},
    {"Markup", HostAnswer::of("<b>Bob</b>"), "Calmvoice Client Settings: <b>Bob</b>",
     "Select Limit/Target Volume for <b>Bob</b> (dB):"},
    {"Failure", HostAnswer::failure(), "Calmvoice Client Settings: Unknown", "Select Limit/Target Volume for Client (dB):"},
    {"NullOnSuccess", HostAnswer::nullOnSuccess(), "Calmvoice Client Settings: Unknown",
     "Select Limit/Target Volume for Client (dB):"},
};

class ClientDialogTexts : public DialogsTest, public testing::WithParamInterface<NicknameCase> {};

TEST_P(ClientDialogTexts, CopyTheNicknameOrFallBack)
{
    host().setNickname(kConnection, kAlice, GetParam().answer);
    const DialogWidgets w = open(Kind::Client);
    ASSERT_NE(w.caption, nullptr);
    EXPECT_EQ(w.dialog->windowTitle(), QString::fromUtf8(GetParam().title));
    EXPECT_EQ(w.caption->text(), QString::fromUtf8(GetParam().caption));
    EXPECT_EQ(w.caption->textFormat(), Qt::PlainText) << "a nickname is never rendered as markup";
    // One question serves both title and caption, so the two cannot show different names.
    EXPECT_EQ(host().requests(kConnection, kAlice, CLIENT_NICKNAME), 1);
    EXPECT_EQ(host().outstandingStrings(), 0u) << "released once the texts are built";

    // The dialog still acts without a nickname.
    press(w.applyButton);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10") + "target_alice-uid==-10\nnorm_alice-uid==1\n");
}

INSTANTIATE_TEST_SUITE_P(Nicknames, ClientDialogTexts, testing::ValuesIn(kNicknames),
                         [](const testing::TestParamInfo<NicknameCase>& info) { return std::string(info.param.name); });

TEST_F(ClientDialog, ShowsANicknameFullOfMarkupAsItIsWritten)
{
    // HTML, an entity, BBCode, a mnemonic "&" and Qt's title placeholder "[*]", alone and doubled.
    const char* const nickname = "<b>&amp;[b]</b> &Bob [*] [*][*]";
    host().setNickname(kConnection, kAlice, HostAnswer::of(nickname));
    const DialogWidgets w = open(Kind::Client);
    ASSERT_NE(w.caption, nullptr);
    // The native window exists once the dialog has been shown. It holds the title after Qt has
    // processed it, while windowTitle returns the text as it was set.
    ASSERT_NE(w.dialog->windowHandle(), nullptr);

    // In a window title Qt takes "[*]" as the place of the "modified" mark and shows a doubled
    // "[*][*]" as one "[*]". The nickname can reach the window unchanged only if each of its own
    // "[*]" is doubled beforehand.
    EXPECT_EQ(w.dialog->windowHandle()->title().toStdString(), std::string("Calmvoice Client Settings: ") + nickname)
        << "the title the window shows";
    EXPECT_EQ(w.caption->text().toStdString(),
              std::string("Select Limit/Target Volume for ") + nickname + " (dB):");
    EXPECT_EQ(w.caption->textFormat(), Qt::PlainText);
    EXPECT_EQ(w.caption->buddy(), nullptr) << "a buddy would take the \"&\" as a shortcut";
    // The nickname reaches no other text of the dialog.
    for (QWidget* widget : w.dialog->findChildren<QWidget*>()) {
        const auto* label = qobject_cast<QLabel*>(widget);
        const auto* button = qobject_cast<QAbstractButton*>(widget);
        // A label or button gives its text. Any other widget, such as the slider, gives an empty
        // string and passes.
        const QString text = label != nullptr ? label->text() : button != nullptr ? button->text() : QString();
        EXPECT_TRUE(widget == w.caption || !text.contains(QLatin1String("Bob"))) << text.toStdString();
    }
}

// Direction controls and right-to-left letters in a nickname stay inside it: the title and the
// caption keep their own words in order as Qt lays them out.
TEST_F(ClientDialog, NicknameCannotReorderTheTitleOrTheCaption)
{
    const std::string rlo = "\xE2\x80\xAE";
    const std::string pdi = "\xE2\x81\xA9";
    const std::string hebrew = "\xD7\x90\xD7\x91\xD7\x92";
    const std::string nicknames[] = {rlo + "evil", "x" + pdi + rlo + "y", hebrew + " 12", "\xE2\x81\xA7" + hebrew,
                                     "\xE2\x80\x8F" "Bob"};
    const std::string title = "Calmvoice Client Settings: ";
    const std::string before = "Select Limit/Target Volume for ";
    const std::string after = " (dB):";
    for (const std::string& nickname : nicknames) {
        SCOPED_TRACE(nickname);
        host().setNickname(kConnection, kAlice, HostAnswer::of(nickname));
        const DialogWidgets w = open(Kind::Client);
        ASSERT_NE(w.caption, nullptr);
        ASSERT_NE(w.dialog->windowHandle(), nullptr);
        const QString shownTitle = w.dialog->windowHandle()->title();
        EXPECT_TRUE(shownTitle.startsWith(QString::fromStdString(title) + QChar(0x2068))) << "isolated";
        // As a task bar shows it, with words of its own after: the nickname leaves nothing open.
        expectOwnWordsInWrittenOrder(shownTitle + QStringLiteral(" - end"), int(title.size()), 6);
        expectOwnWordsInWrittenOrder(w.caption->text(), int(before.size()), int(after.size()));
        w.dialog->close();
        processDeferredDeletes();
    }
}

// ---------------------------------------------------------------------------------------------
// The advanced settings dialog, opened by the "Settings" button of the client's plug-in list.

using AdvancedDialog = DialogsTest;

const char* const kQuietPausesExplanation =
    "On: the hiss and background noise of someone who pauses stay about as quiet as they were sent, and "
    "every voice is brought to about the same loudness. Off: each voice is levelled by its peaks, and the "
    "noise in a long pause grows louder. Either way, ignored speakers pass untouched.";

TEST_F(AdvancedDialog, OpensOverThePluginListAsAWindowOfItsOwnWithTheOptionExplained)
{
    EXPECT_EQ(plugin().offersConfigure(), 2) << "the dialog is made on the client's GUI thread";
    // The client's plug-in list is modal: a parentless window would take no input while it is open.
    QDialog list;
    list.setModal(true);
    list.show();
    const DialogWidgets w = openAdvanced(&list);
    ASSERT_TRUE(w.dialog && w.checkBox && w.caption && w.applyButton && w.resetButton);
    EXPECT_EQ(w.slider, nullptr);
    EXPECT_EQ(w.valueLabel, nullptr);
    EXPECT_EQ(w.dialog->windowTitle(), QStringLiteral("Calmvoice Advanced Settings"));
    EXPECT_EQ(w.dialog->parentWidget(), &list);
    EXPECT_TRUE(w.dialog->isWindow());
    EXPECT_FALSE(w.dialog->isModal());
    ASSERT_NE(w.dialog->windowHandle(), nullptr);
    EXPECT_EQ(w.dialog->windowHandle()->transientParent(), list.windowHandle()) << "not blocked by the list";
    EXPECT_EQ(w.dialog->size(), QSize(350, 260).expandedTo(w.dialog->minimumSizeHint()));
    EXPECT_TRUE(w.dialog->testAttribute(Qt::WA_DeleteOnClose));

    EXPECT_EQ(w.checkBox->text(), QStringLiteral("Quiet pauses"));
    EXPECT_FALSE(w.checkBox->isChecked());
    EXPECT_EQ(w.caption->text(), QString::fromUtf8(kQuietPausesExplanation));
    EXPECT_EQ(w.caption->textFormat(), Qt::PlainText);
    EXPECT_TRUE(w.caption->wordWrap());
    auto* rows = qobject_cast<QVBoxLayout*>(w.dialog->layout());
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->count(), 3);
    EXPECT_EQ(rows->itemAt(0)->widget(), w.checkBox);
    EXPECT_EQ(rows->itemAt(1)->widget(), w.caption);
    auto* buttons = qobject_cast<QHBoxLayout*>(rows->itemAt(2)->layout());
    ASSERT_NE(buttons, nullptr);
    ASSERT_EQ(buttons->count(), 2);
    EXPECT_EQ(buttons->itemAt(0)->widget(), w.resetButton);
    EXPECT_EQ(shownText(w.resetButton), QStringLiteral("Cancel"));
    EXPECT_EQ(buttons->itemAt(1)->widget(), w.applyButton);
    std::vector<QWidget*> focusOrder;
    for (QWidget* next = w.dialog->nextInFocusChain(); next != w.dialog; next = next->nextInFocusChain()) {
        focusOrder.push_back(next);
    }
    EXPECT_EQ(focusOrder, (std::vector<QWidget*>{w.checkBox, w.caption, w.resetButton, w.applyButton}));
    EXPECT_EQ(fileContent(), "<none>") << "opening a dialog saves nothing";

    // Opened with no window to stand over, it stands alone.
    const DialogWidgets alone = openAdvanced();
    ASSERT_NE(alone.dialog, nullptr);
    EXPECT_EQ(alone.dialog->parentWidget(), nullptr);
    alone.dialog->close();
    w.dialog->close();
    processDeferredDeletes();
}

// "Apply & Close" keeps what the check box shows at once; the dialog opens again showing what applies.
TEST_F(AdvancedDialog, ApplyKeepsWhatTheCheckBoxShowsAndNothingElseDoes)
{
    const std::string on = globalLines(true, true, "-10") + "quietPauses=1\n";
    const std::string off = globalLines(true, true, "-10");
    // As a hand-edited file may say it; a save writes nothing for it.
    const std::string saidOff = off + "quietPauses=0\n";
    const struct {
        const char* name;
        const std::string& saved;
        bool set;
        const char* how;  // "apply", "cancel" or "close"
        const std::string& file;
        bool after;
    } cases[] = {
        {"switched on", saidOff, true, "apply", on, true},
        {"read from the file and switched off", on, false, "apply", off, false},
        {"applied unchanged", on, true, "apply", on, true},
        // Restarted with it on from the case before: a file saved meanwhile with it off has no line.
        {"read from a file saved with it off", off, true, "cancel", off, false},
        {"cancelled", saidOff, true, "cancel", saidOff, false},
        {"closed", on, false, "close", on, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restartWith(c.saved);
        const DialogWidgets w = openAdvanced();
        ASSERT_TRUE(w.dialog && w.checkBox && w.applyButton && w.resetButton);
        EXPECT_EQ(w.checkBox->isChecked(), c.saved == on) << "shows what the file says";
        w.checkBox->setChecked(c.set);
        if (std::string(c.how) == "close") {
            w.dialog->close();
            processDeferredDeletes();
        } else {
            press(std::string(c.how) == "apply" ? w.applyButton : w.resetButton);
        }
        EXPECT_EQ(fileContent(), c.file);
        EXPECT_TRUE(host().messages().empty());
        const DialogWidgets again = openAdvanced();
        ASSERT_NE(again.checkBox, nullptr);
        EXPECT_EQ(again.checkBox->isChecked(), c.after);
        again.dialog->close();
        processDeferredDeletes();
    }
}

// A speaker's first buffer as the quiet-pauses leveller makes it, from a gain of 1.
std::vector<std::int16_t> levelledQuietly(float targetDB, bool boost)
{
    std::vector<std::int16_t> samples = testSignal();
    QuietPausesState state = quiet::startQuietPauses(1.0f);
    quiet::levelQuietly(state, samples.data(), samples.size(), quiet::gainTargetFor(targetDB, boost));
    return samples;
}

// What the dialog shows is what levels: from the press on, everyone not ignored is levelled by the
// leveller it chose.
TEST_F(AdvancedDialog, ItsPressChoosesTheLevellerOfTheNextBuffers)
{
    constexpr anyID kCarol = 9;
    host().setClient(kConnection, kCarol, "Carol", "carol-uid=");
    const std::vector<std::int16_t> quietly = levelledQuietly(-10.0f, true);
    ASSERT_FALSE(quietly == VoiceModel().levelled(kCarol, -10.0f, true)) << "the levellers differ on the signal";
    clickClient(MENU_ID_TOGGLE_IGNORE, kBob);

    DialogWidgets w = openAdvanced();
    ASSERT_NE(w.checkBox, nullptr);
    w.checkBox->setChecked(true);
    press(w.applyButton);
    EXPECT_TRUE(play(kAlice, testSignal()) == quietly);
    expectUntouched(kBob);

    w = openAdvanced();
    ASSERT_NE(w.checkBox, nullptr);
    w.checkBox->setChecked(false);
    press(w.applyButton);
    expectLevelled(kCarol, -10.0f, true);
    expectUntouched(kBob);
}

// "Reset All to Defaults" switches it off; with the levelling off, the dialog says nothing is levelled.
TEST_F(AdvancedDialog, ShowsWhatAppliesAfterAResetAndWithTheLevellingOff)
{
    restartWith(globalLines(true, true, "-10") + "quietPauses=1\n");
    press(open(Kind::Global).resetButton);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-20"));
    DialogWidgets w = openAdvanced();
    ASSERT_TRUE(w.checkBox && w.caption);
    EXPECT_FALSE(w.checkBox->isChecked());
    EXPECT_EQ(w.caption->text(), QString::fromUtf8(kQuietPausesExplanation));
    w.dialog->close();

    clickGlobal(MENU_ID_TOGGLE_AGC);
    w = openAdvanced();
    ASSERT_NE(w.caption, nullptr);
    EXPECT_EQ(w.caption->text(), QString::fromUtf8(kQuietPausesExplanation) +
                                     QStringLiteral(" Levelling is switched off now (\"Enable/Disable AGC\"): every "
                                                    "voice passes untouched."));
    w.dialog->close();
    processDeferredDeletes();
}

// The global settings key brings a global dialog forward, never this one; stopped, nothing opens.
TEST_F(AdvancedDialog, IsNoGlobalDialogToTheHotkeyAndNoneOpensWhileStopped)
{
    const DialogWidgets advanced = openAdvanced();
    ASSERT_NE(advanced.dialog, nullptr);
    plugin().onHotkeyEvent("calmvoice_global_settings");
    std::vector<QString> titles = visibleTitles();
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<QString>{QStringLiteral("Calmvoice Advanced Settings"),
                                            QStringLiteral("Calmvoice Global Settings")}));
    stopPlugin();
    EXPECT_TRUE(visibleDialogs().empty());
    plugin().configure(nullptr, nullptr);
    EXPECT_TRUE(visibleDialogs().empty()) << "a dialog opened for the stopped plug-in";
}

// ---------------------------------------------------------------------------------------------
// A press keeps what its dialog shows, unchanged or not, also over a file that says otherwise and
// that this client has not taken in: one it could not read at the start, or another client's save.

struct ShownCase {
    const char* name;
    bool unreadAtStart;     // else the file is read at the start, then saved again by another client
    const char* atStart;    // the file at the start, after its global lines
    const char* meanwhile;  // the file when the button is pressed, after its global lines
    const char* dialog;     // "advanced", "global" or "client"
    bool apply;             // else the other button ("Reset to Global")
    const char* saved;      // the file afterwards, after its global lines
};

const ShownCase kShownCases[] = {
    {"AdvancedApplyOverAFileUnreadAtTheStart", true, "", "quietPauses=1\n", "advanced", true, ""},
    {"GlobalApplyOverAFileUnreadAtTheStart", true, "", "", "global", true, ""},
    {"ClientApplyOverAnotherClientsSave", false, "target_alice-uid==-3\nnorm_alice-uid==1\n",
     "target_alice-uid==-8\nnorm_alice-uid==0\n", "client", true, "target_alice-uid==-3\nnorm_alice-uid==1\n"},
    {"ClientResetOverAnotherClientsSave", false, "", "target_alice-uid==-8\nnorm_alice-uid==0\n", "client", false,
     ""},
};

void PrintTo(const ShownCase& shown, std::ostream* os)
{
    *os << shown.name;
}

class PressOverAFileNotTakenIn : public DialogsTest, public testing::WithParamInterface<ShownCase> {};

TEST_P(PressOverAFileNotTakenIn, KeepsWhatTheDialogShows)
{
    const ShownCase& c = GetParam();
    const std::string globals = globalLines(true, true, "-10");
    // A file unread at the start holds other global settings than the global dialog shows; the
    // advanced dialog shows none of them, so the file's come in with its press.
    const std::string otherGlobals = globalLines(true, false, "-5");
    stopPlugin();
    if (c.unreadAtStart) {
        ASSERT_EQ(::mkdir(configFile().c_str(), 0700), 0);
    } else {
        testing_support::writeFile(configFile(), globals + c.atStart);
    }
    startPlugin();
    const std::string dialog(c.dialog);
    const DialogWidgets w =
        dialog == "advanced" ? openAdvanced() : open(dialog == "global" ? Kind::Global : Kind::Client);
    ASSERT_TRUE(w.dialog && w.checkBox && w.applyButton && w.resetButton);
    const bool checked = w.checkBox->isChecked();
    const int level = w.slider != nullptr ? w.slider->value() : 0;
    if (c.unreadAtStart) {
        ASSERT_EQ(::rmdir(configFile().c_str()), 0);
    }
    testing_support::writeFile(configFile(), (c.unreadAtStart ? otherGlobals : globals) + c.meanwhile);
    press(c.apply ? w.applyButton : w.resetButton);
    EXPECT_EQ(fileContent(), (dialog == "advanced" ? otherGlobals : globals) + c.saved);

    const DialogWidgets again =
        dialog == "advanced" ? openAdvanced() : open(dialog == "global" ? Kind::Global : Kind::Client);
    ASSERT_NE(again.checkBox, nullptr);
    if (c.apply) {
        EXPECT_EQ(again.checkBox->isChecked(), checked) << "shows what was pressed";
        if (again.slider != nullptr) {
            EXPECT_EQ(again.slider->value(), level);
        }
    }
    again.dialog->close();
    processDeferredDeletes();
}

INSTANTIATE_TEST_SUITE_P(Presses, PressOverAFileNotTakenIn, testing::ValuesIn(kShownCases),
                         [](const testing::TestParamInfo<ShownCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Stopping the plug-in with dialogs open.

using DialogsAtShutdown = DialogsTest;

TEST_F(DialogsAtShutdown, AreDestroyedAtOnceSoTheLibraryCanBeUnloaded)
{
    std::vector<QPointer<QDialog>> dialogs;
    dialogs.emplace_back(open(Kind::Global).dialog);
    dialogs.emplace_back(open(Kind::Client).dialog);
    dialogs.emplace_back(open(Kind::Client).dialog);
    dialogs.emplace_back(openAdvanced().dialog);
    // Pressed but not yet destroyed: its deferred delete is still queued.
    const DialogWidgets pressed = open(Kind::Global);
    dialogs.emplace_back(pressed.dialog);
    pressed.applyButton->click();
    for (const QPointer<QDialog>& dialog : dialogs) {
        ASSERT_FALSE(dialog.isNull());
    }

    stopPlugin();
    for (const QPointer<QDialog>& dialog : dialogs) {
        EXPECT_TRUE(dialog.isNull()) << "destroyed by shutdown, without the event loop";
    }
    unloadPlugin();
    processDeferredDeletes();
    QCoreApplication::processEvents();
    EXPECT_TRUE(visibleDialogs().empty());
}

// The plug-in is stopped while a button waits on the host: the dialog goes with the shutdown, and
// the press does not outlive it. Stopped at the identifier lookup, the press writes nothing.
enum class StopAt { IdentifierLookup, RedrawRequest };

struct StopCase {
    const char* name;
    Kind kind;
    bool apply;
    StopAt at;
    // Whether the save comes before the point of the stop: not yet at the identifier lookup, but
    // done by the time of the redraw request.
    bool fileWritten;
};

void PrintTo(const StopCase& stop, std::ostream* os)
{
    *os << stop.name;
}

// The global dialog belongs to no client, so it is stopped at the redraw request and has no lookup
// case.
const StopCase kStops[] = {
    {"ClientApplyAtLookup", Kind::Client, true, StopAt::IdentifierLookup, false},
    {"ClientResetAtLookup", Kind::Client, false, StopAt::IdentifierLookup, false},
    {"ClientApplyAtRedraw", Kind::Client, true, StopAt::RedrawRequest, true},
    {"ClientResetAtRedraw", Kind::Client, false, StopAt::RedrawRequest, true},
    {"GlobalApplyAtRedraw", Kind::Global, true, StopAt::RedrawRequest, true},
    {"GlobalResetAtRedraw", Kind::Global, false, StopAt::RedrawRequest, true},
};

class StoppedDuringAPress : public DialogsTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StoppedDuringAPress, TheDialogGoesAndThePressDoesNotOutliveIt)
{
    const StopCase& stop = GetParam();
    const DialogWidgets w = open(stop.kind);
    ASSERT_NE(w.slider, nullptr);
    // The test clicks the button itself: press looks at the dialog after the click, and a shutdown
    // inside the click may already have destroyed it.
    const QPointer<QDialog> dialog = w.dialog;
    w.slider->setValue(5);
    if (stop.at == StopAt::IdentifierLookup) {
        host().onNextRequest(kConnection, kAlice, CLIENT_UNIQUE_IDENTIFIER, [this] { stopPlugin(); });
    } else {
        host().onInfoUpdate([this](const hostsim::InfoUpdate&) {
            // Guards against a second stop, should another update arrive after the plug-in has
            // been stopped.
            if (started_) {
                stopPlugin();
            }
        });
    }
    (stop.apply ? w.applyButton : w.resetButton)->click();
    // The callback refers to this test and has done its work, so it is removed before anything
    // else can set it off.
    host().onInfoUpdate(nullptr);
    processDeferredDeletes();
    EXPECT_TRUE(dialog.isNull());
    EXPECT_EQ(fileContent() != "<none>", stop.fileWritten);
}

INSTANTIATE_TEST_SUITE_P(Presses, StoppedDuringAPress, testing::ValuesIn(kStops),
                         [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// The plug-in is stopped while "Calmvoice Config" waits on the host for the nickname or the
// identifier: no dialog opens for the stopped plug-in, since it would outlive the library.
TEST_F(DialogsAtShutdown, NoneOpensWhenStoppedWhileTheMenuAsksTheHost)
{
    for (const std::size_t property : {std::size_t{CLIENT_NICKNAME}, std::size_t{CLIENT_UNIQUE_IDENTIFIER}}) {
        SCOPED_TRACE(property == CLIENT_NICKNAME ? "nickname" : "identifier");
        // Stops the plug-in from inside the question, so the menu handler gets its answer back in
        // a plug-in that has already shut down.
        host().onNextRequest(kConnection, kAlice, property, [this] { stopPlugin(); });
        clickClient(MENU_ID_CLIENT_SETTINGS, kAlice);
        EXPECT_TRUE(visibleDialogs().empty()) << "a dialog opened for the stopped plug-in";
        // Runs only after a failure: a dialog that did open is removed, so that it does not spoil
        // the next round.
        for (QDialog* dialog : visibleDialogs()) {
            delete dialog;
        }
        // Giving up halfway must still release the strings the host handed out.
        EXPECT_EQ(host().outstandingStrings(), 0u);
        // The next round needs a running plug-in to interrupt.
        startPlugin();
    }
}

TEST_F(DialogsAtShutdown, OpenAgainAfterARestart)
{
    // Left open on purpose, so the restart follows a shutdown that had a dialog to destroy.
    open(Kind::Global);
    stopPlugin();
    startPlugin();
    const DialogWidgets w = open(Kind::Global);
    ASSERT_NE(w.slider, nullptr);
    w.slider->setValue(2);
    press(w.applyButton);
    EXPECT_EQ(fileContent(), globalLines(true, true, "2"));
}

}  // namespace
}  // namespace controls_test

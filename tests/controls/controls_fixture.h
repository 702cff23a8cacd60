// The built plug-in started inside a Qt application, with what the controls tests look at:
// the plug-in's dialogs, the chat tab, the configuration file and the voice it levels.
#pragma once

#include <QtCore/QString>
#include <QtWidgets/QDialog>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "settings/agc_state.h"
#include "tests/support/plugin_fixture.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QSlider;

namespace controls_test {

using testing_support::kConnection;

// The chat notices for a change that cannot be kept past this session, each printed once.
constexpr const char* kUnreadableFileNotice =
    "Calmvoice could not read its settings file, Calmvoice.ini in the client's configuration folder, and does not "
    "save over it: this change holds only until the client quits. Move that file away, and your next change is saved.";
constexpr const char* kNotWrittenNotice =
    "Calmvoice could not save this change to its settings file, Calmvoice.ini in the client's configuration folder: "
    "it holds only until the client quits. Make sure that folder and file can be written; every change tries again.";
constexpr const char* kFileHeldNotice =
    "Calmvoice could not save this change: another program or client holds its settings file, Calmvoice.ini in the "
    "client's configuration folder, and did for as long as Calmvoice tried again. The change holds only until the "
    "client quits; once that program lets go of the file, your next change is saved.";
constexpr const char* kUnwritableIdentifierNotice =
    "Calmvoice cannot save this choice: this person's unique identifier holds a line break, which its settings file "
    "cannot hold. The choice holds only until the client quits.";
constexpr const char* kNoIdentifierNotice =
    "Calmvoice cannot remember this choice: the client does not say who this speaker is. It applies to them while "
    "they stay, and is not saved.";

// The three lines of a file holding no per-client entry.
std::string globalLines(bool enabled, bool boost, const std::string& target);

// One second of a quiet then a loud passage: every target level and boost levels it differently.
const std::vector<std::int16_t>& testSignal();

// The leveller applied outside the plug-in, one state per speaker, to predict the hook's output.
class VoiceModel {
public:
    std::vector<std::int16_t> levelled(anyID clientID, float targetDB, bool boost, uint64 connection = kConnection);
    // The speaker left: whoever speaks next under its client ID starts afresh.
    void forget(anyID clientID, uint64 connection = kConnection);

private:
    std::map<std::pair<uint64, anyID>, AGCState> states_;
};

// The widgets of one settings dialog, found by their class and text.
struct DialogWidgets {
    QDialog* dialog = nullptr;
    QCheckBox* checkBox = nullptr;
    QLabel* caption = nullptr;
    QLabel* valueLabel = nullptr;
    QSlider* slider = nullptr;
    QAbstractButton* applyButton = nullptr;
    QAbstractButton* resetButton = nullptr;
};

// Fails unless Qt lays `text` out (its paragraph direction found as Qt finds it) with its first
// `before` and last `after` UTF-16 units, the plug-in's own words, left to right in their written
// order, and everything between them (a nickname) between them.
void expectOwnWordsInWrittenOrder(const QString& text, int before, int after);

class ControlsTest : public testing_support::PluginTest {
protected:
    static constexpr anyID kAlice = 7;
    static constexpr anyID kBob = 8;

    void SetUp() override;
    void TearDown() override;

    void clickGlobal(int menuItemID);
    // The selected item carries the client ID in its low 16 bits; the rest must not matter.
    void clickClient(int menuItemID, anyID clientID, uint64 connection = kConnection);

    // Writes the file, then stops and starts the plug-in so that it is read.
    void restartWith(const std::string& fileContent);

    // Top-level dialogs that are on screen.
    static std::vector<QDialog*> visibleDialogs();
    static std::vector<QString> visibleTitles();
    // Fails the test unless exactly one dialog is on screen.
    static DialogWidgets onlyDialog();
    static DialogWidgets widgetsOf(QDialog* dialog);
    // The widgets of the dialog that is on screen now but was not in `before`; fails the test if none.
    static DialogWidgets dialogOpenedSince(const std::vector<QDialog*>& before);
    // The client dialog, as its menu item opens it for `clientID` on `connection`.
    DialogWidgets openClientDialog(anyID clientID, uint64 connection = kConnection);
    // Clicks the button (failing the test if there is none) and runs the deletes it leaves.
    static void press(QAbstractButton* button);
    // A button's label as the user reads it: Qt hides a single "&" and shows "&&" as "&".
    static QString shownText(const QAbstractButton* button);
    static void processDeferredDeletes();

    // The file as bytes, or "<none>" when it was never written.
    std::string fileContent() const;

    // Plays the test signal for a client and compares it with the leveller's output for these settings.
    void expectLevelled(anyID clientID, float targetDB, bool boost, uint64 connection = kConnection);
    void expectUntouched(anyID clientID, uint64 connection = kConnection);

    VoiceModel voice_;
};

}  // namespace controls_test

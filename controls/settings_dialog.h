// What a settings dialog shows and what its buttons do, written once for every platform: a view
// (Qt on Linux, native windows on Windows) lays the model out, and hands each press back here. The
// global, client and advanced settings dialogs are three of its kind.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "settings/client_key.h"
#include "settings/settings.h"
#include "ts3api/ts3_sdk.h"

constexpr int kMinLevelDB = -30;
constexpr int kMaxLevelDB = 30;
// The window's size before any scaling for the screen.
constexpr int kDialogWidth = 350;
constexpr int kDialogHeight = 200;
// The advanced settings dialog's explanation needs the room of the level row and more.
constexpr int kAdvancedDialogHeight = 260;

// Every control a dialog has; the rows top to bottom are check box, caption, slider, value label,
// and the button row. A dialog without a level row has no slider and no value label.
enum class DialogControl { CheckBox, Caption, ValueLabel, Slider, LeftButton, RightButton };
constexpr std::size_t kDialogControls = 6;

enum class DialogButton { ApplyAndClose, ResetAllToDefaults, ResetToGlobal, Cancel };

enum class DialogKind { Global, Client, Advanced };

// A button's label as the user reads it, "&" included.
const char* buttonLabel(DialogButton button);

// Where the slider starts for a stored level: truncated toward zero, kept within the range; any
// float, as a hand-edited file may hold.
int sliderStartValue(float levelDB);
// The value label for a slider position: "-20 dB", "5 dB".
std::string valueLabelText(int levelDB);

// A client dialog's speaker, and the identifier the host named for it when the dialog opened
// (empty when it could not tell): its buttons keep their choice for that person.
struct DialogSpeaker {
    ClientKey key;
    std::string uuid;
};

struct SettingsDialog {
    DialogKind kind = DialogKind::Global;
    std::string title;  // UTF-8, a nickname as shownNickname shows it in a dialog
    std::string checkBoxText;
    bool checked = false;
    std::string caption;
    // The slider and its value label; without them the caption takes their room, wrapped.
    bool levelRow = true;
    int height = kDialogHeight;
    int sliderStart = 0;
    DialogButton leftButton = DialogButton::ApplyAndClose;
    DialogButton rightButton = DialogButton::ApplyAndClose;
    // The order in which the controls are made, which is the keyboard's focus order.
    std::array<DialogControl, kDialogControls> focusOrder{};
    // The connection it was opened from, whose info frame its buttons ask to be drawn again.
    uint64 connection = 0;
    // Only for a client dialog.
    std::optional<DialogSpeaker> speaker;
};

// What the widgets hold when a button is pressed.
struct DialogInput {
    int levelDB = 0;
    bool boost = false;  // the check box, whatever it stands for
};

// "Calmvoice Global Settings", opened from this connection.
SettingsDialog globalSettingsDialog(uint64 serverConnectionHandlerID) CV_EXCLUDES(storeMutex);

// "Calmvoice Client Settings: <nickname>" for the clicked client (nickname null when the host gave
// none; copied, not referred to afterwards). It belongs to `uuid`, whom the host named for it (empty:
// it could not tell): anything kept under the client ID for someone else is forgotten first, and not
// shown.
SettingsDialog clientSettingsDialog(ClientKey speaker, const char* nickname, const std::string& uuid)
    CV_EXCLUDES(storeMutex);

// "Calmvoice Advanced Settings", opened from the client's plug-in list: quiet pauses on or off,
// and what either means, as the store holds it now.
SettingsDialog advancedSettingsDialog() CV_EXCLUDES(storeMutex);

// Asked, once the host has named a client dialog's speaker, whether the view still has the dialog
// and its speaker has not gone meanwhile (a host call may run the view's deferred work).
using DialogStillOpen = std::function<bool()>;

// What pressing one of the dialog's buttons does to the store, the file and the info frame; the view
// closes the dialog afterwards, if it still has it. A client dialog keeps its choice under the identifier
// it was opened for, and applies it to the client ID only while the host names that one there.
void pressDialogButton(const SettingsDialog& dialog, DialogButton button, DialogInput input,
                       const DialogStillOpen& stillOpen) CV_EXCLUDES(storeMutex);

#include "controls/settings_dialog.h"

#include <cmath>

#include "controls/settings_actions.h"
#include "controls/shown_nickname.h"
#include "controls/speaker_identities.h"

namespace {

constexpr std::array<DialogControl, kDialogControls> kFocusLeftFirst{
    DialogControl::CheckBox, DialogControl::Caption,    DialogControl::ValueLabel,
    DialogControl::Slider,   DialogControl::LeftButton, DialogControl::RightButton};
// The client dialog makes "Apply & Close" before "Reset to Global", the reverse of their places.
constexpr std::array<DialogControl, kDialogControls> kFocusRightFirst{
    DialogControl::CheckBox, DialogControl::Caption,     DialogControl::ValueLabel,
    DialogControl::Slider,   DialogControl::RightButton, DialogControl::LeftButton};

constexpr const char* kQuietPausesExplanation =
    "On: the hiss and background noise of someone who pauses stay about as quiet as they were sent, and "
    "every voice is brought to about the same loudness. Off: each voice is levelled by its peaks, and the "
    "noise in a long pause grows louder. Either way, ignored speakers pass untouched.";
constexpr const char* kLevellingOffNote =
    " Levelling is switched off now (\"Enable/Disable AGC\"): every voice passes untouched.";

// Once the host has named the client ID's holder: the press keeps the choice for the person the
// dialog was opened for (or, when the host could not name anyone then, for whom it names now), and
// applies it to the client ID only while they hold it; what was kept there for someone else is
// forgotten first. Nothing, when the dialog went meanwhile.
PressedForWhom pressedForItsPerson(const DialogSpeaker& speaker, const DialogStillOpen& stillOpen)
{
    return [&speaker, &stillOpen](const std::string& uuid) {
        if (!stillOpen()) {
            // Named now, also when they went out of sight and came back: their own choices are there.
            actingOnSpeaker(speaker.key, uuid);
            return PressedFor{false, {}, false};
        }
        // Copied first: forgetting what was kept for someone else closes this dialog too.
        const ClientKey key = speaker.key;
        const std::string person = speaker.uuid.empty() ? uuid : speaker.uuid;
        actingOnSpeaker(key, uuid);
        return PressedFor{true, person, uuid == person};
    };
}

}  // namespace

const char* buttonLabel(DialogButton button)
{
    switch (button) {
    case DialogButton::ApplyAndClose:
        return "Apply & Close";
    case DialogButton::ResetAllToDefaults:
        return "Reset All to Defaults";
    case DialogButton::ResetToGlobal:
        return "Reset to Global";
    case DialogButton::Cancel:
        return "Cancel";
    }
    return "";
}

int sliderStartValue(float levelDB)
{
    // Truncating a NaN or an out-of-range float to int is undefined, so clamp first.
    if (std::isnan(levelDB)) {
        return 0;
    }
    const float clamped =
        std::fmax(static_cast<float>(kMinLevelDB), std::fmin(levelDB, static_cast<float>(kMaxLevelDB)));
    return static_cast<int>(clamped);
}

std::string valueLabelText(int levelDB)
{
    return std::to_string(levelDB) + " dB";
}

SettingsDialog globalSettingsDialog(uint64 serverConnectionHandlerID)
{
    SettingsDialog dialog;
    {
        StoreView view;
        dialog.checked = globalNormalize;
        dialog.sliderStart = sliderStartValue(targetLevelDB);
    }
    dialog.title = "Calmvoice Global Settings";
    dialog.checkBoxText = "Enable Normalization (Boost volume)";
    dialog.caption = "Select Calmvoice Target Limiter Level (dB):";
    dialog.leftButton = DialogButton::ResetAllToDefaults;
    dialog.rightButton = DialogButton::ApplyAndClose;
    dialog.focusOrder = kFocusLeftFirst;
    dialog.connection = serverConnectionHandlerID;
    return dialog;
}

SettingsDialog clientSettingsDialog(ClientKey key, const char* nickname, const std::string& uuid)
{
    SettingsDialog dialog;
    dialog.kind = DialogKind::Client;
    dialog.speaker = DialogSpeaker{key, uuid};
    actingOnSpeaker(key, uuid);
    {
        // Only the client-ID tables and the globals: remembered values are not adopted here.
        StoreView view;
        dialog.checked = effectiveNormalize(key);
        dialog.sliderStart = sliderStartValue(effectiveTargetDB(key));
    }
    // Isolated where it could turn the dialog's own words around it.
    const std::string shown = nickname != nullptr ? shownNickname(nickname, NicknamePlace::Dialog) : std::string();
    dialog.title = "Calmvoice Client Settings: " + (nickname != nullptr ? shown : std::string("Unknown"));
    dialog.checkBoxText = "Enable Normalization for Client";
    dialog.caption = "Select Limit/Target Volume for " + (nickname != nullptr ? shown : std::string("Client")) + " (dB):";
    dialog.leftButton = DialogButton::ResetToGlobal;
    dialog.rightButton = DialogButton::ApplyAndClose;
    dialog.focusOrder = kFocusRightFirst;
    dialog.connection = key.connection;
    return dialog;
}

SettingsDialog advancedSettingsDialog()
{
    SettingsDialog dialog;
    dialog.kind = DialogKind::Advanced;
    bool levelling = true;
    {
        StoreView view;
        dialog.checked = quietPauses;
        levelling = pluginEnabled;
    }
    dialog.title = "Calmvoice Advanced Settings";
    dialog.checkBoxText = "Quiet pauses";
    dialog.caption = std::string(kQuietPausesExplanation) + (levelling ? "" : kLevellingOffNote);
    dialog.levelRow = false;
    dialog.height = kAdvancedDialogHeight;
    dialog.leftButton = DialogButton::Cancel;
    dialog.rightButton = DialogButton::ApplyAndClose;
    dialog.focusOrder = kFocusLeftFirst;
    return dialog;
}

void pressDialogButton(const SettingsDialog& dialog, DialogButton button, DialogInput input,
                       const DialogStillOpen& stillOpen)
{
    if (dialog.kind == DialogKind::Advanced) {
        if (button == DialogButton::ApplyAndClose) {
            applyAdvancedSettings(input.boost);
        }
        return;
    }
    if (!dialog.speaker) {
        switch (button) {
        case DialogButton::ApplyAndClose:
            applyGlobalSettings(dialog.connection, input.levelDB, input.boost);
            break;
        case DialogButton::ResetAllToDefaults:
            // Reads none of the widgets: whatever was changed on them is disregarded.
            resetAllToDefaults(dialog.connection);
            break;
        case DialogButton::ResetToGlobal:
        case DialogButton::Cancel:
            break;
        }
        return;
    }
    const DialogSpeaker& speaker = *dialog.speaker;
    switch (button) {
    case DialogButton::ApplyAndClose:
        applyClientSettings(speaker.key.connection, speaker.key.client, input.levelDB, input.boost,
                            pressedForItsPerson(speaker, stillOpen));
        break;
    case DialogButton::ResetToGlobal:
        resetClientToGlobal(speaker.key.connection, speaker.key.client, pressedForItsPerson(speaker, stillOpen));
        break;
    case DialogButton::ResetAllToDefaults:
    case DialogButton::Cancel:
        break;
    }
}

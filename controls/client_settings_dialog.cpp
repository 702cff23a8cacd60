#include "controls/client_settings_dialog.h"

#include <QtCore/QPointer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>

#include "controls/dialog_frame.h"
#include "controls/open_dialogs.h"
#include "controls/settings_actions.h"
#include "controls/speaker_identities.h"
#include "ts3api/without_exceptions.h"
#include "settings/settings.h"

namespace {

// A window title is plain text but for one mark: Qt drops a "[*]" (its unsaved-changes placeholder)
// and shows "[*][*]" as "[*]", so a nickname's own "[*]" is doubled to be shown as written.
QString literalInTitle(QString text)
{
    return text.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
}

// A press acts only for the one the dialog was opened for; when the host names someone else, what
// was kept for the one before goes (and this dialog closes with it).
SpeakerStillThere stillOpenedFor(const QPointer<QDialog>& dialog, ClientKey key)
{
    return [&dialog, key](const std::string& uuid) {
        if (speakerStillThere(dialog, uuid)) {
            return true;
        }
        actingOnSpeaker(key, uuid);
        return false;
    };
}

}  // namespace

QDialog* buildClientSettingsDialog(uint64 serverConnectionHandlerID, anyID clientID, const char* nickname)
{
    bool boost = false;
    float levelDB = 0.0f;
    {
        // Only the client-ID tables and the globals: remembered values are not adopted here.
        StoreView view;
        boost = effectiveNormalize(ClientKey{serverConnectionHandlerID, clientID});
        levelDB = effectiveTargetDB(ClientKey{serverConnectionHandlerID, clientID});
    }

    const QString titleName = nickname != nullptr ? literalInTitle(QString::fromUtf8(nickname)) : asciiText("Unknown");
    const QString captionName = nickname != nullptr ? QString::fromUtf8(nickname) : asciiText("Client");

    QDialog* dialog = createSettingsDialog(asciiText("Calmvoice Client Settings: ") + titleName);
    // Created in focus order ("Apply & Close" before "Reset to Global"); laid out in row order.
    auto* checkBox = new QCheckBox(asciiText("Enable Normalization for Client"), dialog);
    checkBox->setChecked(boost);
    auto* caption =
        new QLabel(asciiText("Select Limit/Target Volume for ") + captionName + asciiText(" (dB):"), dialog);
    // A nickname is chosen by whoever owns it; it must not be rendered as markup.
    caption->setTextFormat(Qt::PlainText);
    QLabel* valueLabel = createValueLabel(dialog);
    QSlider* slider = createLevelSlider(dialog, levelDB, valueLabel);
    auto* applyButton = new QPushButton(buttonText("Apply & Close"), dialog);
    auto* resetButton = new QPushButton(buttonText("Reset to Global"), dialog);

    QObject::connect(
        applyButton, &QAbstractButton::clicked, applyButton,
        [dialog = QPointer<QDialog>(dialog), slider, checkBox, clientID, serverConnectionHandlerID] {
            withoutExceptions([&] {
                applyClientSettings(serverConnectionHandlerID, clientID, slider->value(), checkBox->isChecked(),
                                    stillOpenedFor(dialog, ClientKey{serverConnectionHandlerID, clientID}));
            });
            // Shutdown, reached while the host was called, may have destroyed it.
            if (!dialog.isNull()) {
                dialog->accept();
            }
        },
        Qt::DirectConnection);
    QObject::connect(
        resetButton, &QAbstractButton::clicked, resetButton,
        [dialog = QPointer<QDialog>(dialog), clientID, serverConnectionHandlerID] {
            withoutExceptions([&] {
                resetClientToGlobal(serverConnectionHandlerID, clientID,
                                    stillOpenedFor(dialog, ClientKey{serverConnectionHandlerID, clientID}));
            });
            if (!dialog.isNull()) {
                dialog->accept();
            }
        },
        Qt::DirectConnection);

    layOutRows(dialog, checkBox, caption, slider, valueLabel, resetButton, applyButton);
    return dialog;
}

void openClientSettingsDialog(ClientKey speaker, const char* nickname, const std::string& uuid)
{
    showSettingsDialog(buildClientSettingsDialog(speaker.connection, speaker.client, nickname), speaker, uuid);
}

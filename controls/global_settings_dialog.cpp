/*
 * Reads the global boost and target level from the store, builds a dialog showing them, and
 * returns while it is still open. The values are a snapshot: later changes elsewhere don't reach
 * the widgets, and nothing is written until a button is clicked. Each button runs its settings
 * action first and then closes the dialog, if it still exists.
 */
#include "controls/global_settings_dialog.h"

#include <QtCore/QPointer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>

#include "controls/dialog_frame.h"
#include "controls/settings_actions.h"
#include "ts3api/without_exceptions.h"
#include "settings/settings.h"

void openGlobalSettingsDialog(uint64 serverConnectionHandlerID)
{
    bool boost = false;
    float levelDB = 0.0f;
    {
        // One view covers both reads, so the two values belong to the same moment. The block ends
        // it before any widget is built.
        StoreView view;
        boost = globalNormalize;
        levelDB = targetLevelDB;
    }

    QDialog* dialog = createSettingsDialog(asciiText("Calmvoice Global Settings"));
    // Created in focus order; laid out in row order.
    auto* checkBox = new QCheckBox(asciiText("Enable Normalization (Boost volume)"), dialog);
    checkBox->setChecked(boost);
    auto* caption = new QLabel(asciiText("Select Calmvoice Target Limiter Level (dB):"), dialog);
    QLabel* valueLabel = createValueLabel(dialog);
    // The slider holds whole decibels: a stored -12.5 opens at -12, and applying passes on -12
    // even if nobody moved it.
    QSlider* slider = createLevelSlider(dialog, levelDB, valueLabel);
    auto* resetButton = new QPushButton(buttonText("Reset All to Defaults"), dialog);
    auto* applyButton = new QPushButton(buttonText("Apply & Close"), dialog);

    // The reset reads none of the widgets: whatever was changed on them is disregarded.
    QObject::connect(
        resetButton, &QAbstractButton::clicked, resetButton,
        [dialog = QPointer<QDialog>(dialog), serverConnectionHandlerID] {
            // An exception must not travel out of a slot through Qt's signal delivery.
            withoutExceptions([&] { resetAllToDefaults(serverConnectionHandlerID); });
            // Shutdown, reached while the host was called, may have destroyed it.
            if (!dialog.isNull()) {
                dialog->accept();
            }
        },
        Qt::DirectConnection);
    QObject::connect(
        applyButton, &QAbstractButton::clicked, applyButton,
        [dialog = QPointer<QDialog>(dialog), slider, checkBox, serverConnectionHandlerID] {
            // Both widgets are read as arguments, before the action starts. They are plain
            // pointers and die with the dialog, so they must not be touched after the call.
            withoutExceptions(
                [&] { applyGlobalSettings(serverConnectionHandlerID, slider->value(), checkBox->isChecked()); });
            if (!dialog.isNull()) {
                dialog->accept();
            }
        },
        Qt::DirectConnection);

    layOutRows(dialog, checkBox, caption, slider, valueLabel, resetButton, applyButton);
    // No speaker is given, so this dialog is tracked as belonging to none.
    showSettingsDialog(dialog);
}

/*
 * Supplies the pieces a settings dialog is assembled from. A caller creates the dialog first, then
 * the value label, then the slider that writes to that label, adds its own check box, caption and
 * buttons, and hands them all to the layout step. Showing comes last and passes the dialog's
 * lifetime to Qt and the registry of open dialogs.
 */
#include "controls/dialog_frame.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "controls/open_dialogs.h"

namespace {

constexpr int kDialogWidth = 350;
constexpr int kDialogHeight = 200;

QString levelText(int levelDB)
{
    return QString::number(levelDB) + QLatin1String(" dB");
}

}  // namespace

int sliderStartValue(float levelDB)
{
    // Truncating a NaN or an out-of-range float to int is undefined, so clamp first.
    if (std::isnan(levelDB)) {
        return 0;
    }
    // Infinities end at the nearer limit, as 45.7 does at 30. The cast then drops the fraction
    // towards zero: -12.5 starts at -12.
    const float clamped = std::fmax(static_cast<float>(kMinLevelDB), std::fmin(levelDB, static_cast<float>(kMaxLevelDB)));
    return static_cast<int>(clamped);
}

QString asciiText(const char* text)
{
    return QString::fromLatin1(text);
}

QString buttonText(const char* text)
{
    return asciiText(text).replace(QLatin1Char('&'), QLatin1String("&&"));
}

QDialog* createSettingsDialog(const QString& title)
{
    auto* dialog = new QDialog(nullptr);
    dialog->setWindowTitle(title);
    dialog->resize(kDialogWidth, kDialogHeight);
    // Constructed with the dialog as parent, the layout installs itself there; layOutRows fetches
    // it back and relies on its being a QVBoxLayout.
    new QVBoxLayout(dialog);
    return dialog;
}

QLabel* createValueLabel(QDialog* dialog)
{
    auto* label = new QLabel(dialog);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QSlider* createLevelSlider(QDialog* dialog, float levelDB, QLabel* valueLabel)
{
    auto* slider = new QSlider(Qt::Horizontal, dialog);
    slider->setRange(kMinLevelDB, kMaxLevelDB);
    // The range must be set first: a new slider runs from 0 to 99 and would turn -10 into 0.
    slider->setValue(sliderStartValue(levelDB));
    valueLabel->setText(levelText(slider->value()));
    // The label is held as a plain pointer, so it must belong to the same dialog as the slider.
    QObject::connect(
        slider, &QAbstractSlider::valueChanged, slider,
        [valueLabel](int value) { valueLabel->setText(levelText(value)); }, Qt::DirectConnection);
    return slider;
}

void layOutRows(QDialog* dialog, QWidget* checkBox, QWidget* caption, QSlider* slider, QLabel* valueLabel,
                QAbstractButton* leftButton, QAbstractButton* rightButton)
{
    auto* rows = static_cast<QVBoxLayout*>(dialog->layout());
    rows->addWidget(checkBox);
    rows->addWidget(caption);
    rows->addWidget(slider);
    rows->addWidget(valueLabel);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(leftButton);
    buttons->addWidget(rightButton);
    rows->addLayout(buttons);
}

void showSettingsDialog(QDialog* dialog, std::optional<ClientKey> speaker, const std::string& uuid)
{
    // With this attribute accept() deletes the dialog too, not only the window's close button.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    trackOpenDialog(dialog, speaker, uuid);
    dialog->show();
}

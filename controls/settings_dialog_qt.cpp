// The settings dialogs as Qt widgets: a 350 x 200 QDialog (taller without the level row), its rows
// in a vertical layout, the two buttons left to right in the last row.
#include <QtCore/QPointer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>

#include "controls/dialog_view.h"
#include "controls/open_dialogs_qt.h"
#include "ts3api/without_exceptions.h"

namespace {

// Text built on the heap: a literal's data would live in this library, which the client may unload
// while Qt still holds a reference.
QString text(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
}

// A window title is plain text but for one mark: Qt drops a "[*]" (its unsaved-changes placeholder)
// and shows "[*][*]" as "[*]", so a nickname's own "[*]" is doubled to be shown as written.
QString literalInTitle(QString title)
{
    return title.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
}

// A button label shown exactly as written: Qt would hide a single "&" and make the character after
// it a shortcut ("Apply & Close" would read "Apply _Close", on Alt+Space).
QString literalButtonText(DialogButton button)
{
    return QString::fromLatin1(buttonLabel(button)).replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString levelText(int levelDB)
{
    return text(valueLabelText(levelDB));
}

struct Widgets {
    QCheckBox* checkBox = nullptr;
    QLabel* caption = nullptr;
    QLabel* valueLabel = nullptr;
    QSlider* slider = nullptr;
    QPushButton* leftButton = nullptr;
    QPushButton* rightButton = nullptr;
};

// Made in the model's focus order, which Qt's focus chain follows.
Widgets createWidgets(QDialog* dialog, const SettingsDialog& model)
{
    Widgets w;
    for (DialogControl control : model.focusOrder) {
        if (!model.levelRow && (control == DialogControl::Slider || control == DialogControl::ValueLabel)) {
            continue;
        }
        switch (control) {
        case DialogControl::CheckBox:
            w.checkBox = new QCheckBox(text(model.checkBoxText), dialog);
            w.checkBox->setChecked(model.checked);
            break;
        case DialogControl::Caption:
            w.caption = new QLabel(text(model.caption), dialog);
            // A nickname is chosen by whoever owns it; it must not be rendered as markup.
            w.caption->setTextFormat(Qt::PlainText);
            w.caption->setWordWrap(!model.levelRow);
            break;
        case DialogControl::ValueLabel:
            w.valueLabel = new QLabel(dialog);
            w.valueLabel->setAlignment(Qt::AlignCenter);
            break;
        case DialogControl::Slider:
            w.slider = new QSlider(Qt::Horizontal, dialog);
            w.slider->setRange(kMinLevelDB, kMaxLevelDB);
            break;
        case DialogControl::LeftButton:
            w.leftButton = new QPushButton(literalButtonText(model.leftButton), dialog);
            break;
        case DialogControl::RightButton:
            w.rightButton = new QPushButton(literalButtonText(model.rightButton), dialog);
            break;
        }
    }
    return w;
}

void layOutRows(QDialog* dialog, const Widgets& w)
{
    auto* rows = new QVBoxLayout(dialog);
    rows->addWidget(w.checkBox);
    rows->addWidget(w.caption);
    if (w.slider != nullptr) {
        rows->addWidget(w.slider);
        rows->addWidget(w.valueLabel);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(w.leftButton);
    buttons->addWidget(w.rightButton);
    rows->addLayout(buttons);
}

// The label shows what the slider really holds, and only then follows it.
void startSlider(const Widgets& w, int start)
{
    if (w.slider == nullptr) {
        return;
    }
    w.slider->setValue(start);
    w.valueLabel->setText(levelText(w.slider->value()));
    QLabel* valueLabel = w.valueLabel;
    QObject::connect(
        w.slider, &QAbstractSlider::valueChanged, w.slider,
        [valueLabel](int value) { valueLabel->setText(levelText(value)); }, Qt::DirectConnection);
}

void connectButton(QDialog* dialog, QPushButton* pushButton, DialogButton button, const SettingsDialog& model,
                   const Widgets& w)
{
    QObject::connect(
        pushButton, &QAbstractButton::clicked, pushButton,
        [dialog = QPointer<QDialog>(dialog), button, model, slider = w.slider, checkBox = w.checkBox] {
            const DialogInput input{slider != nullptr ? slider->value() : 0, checkBox->isChecked()};
            withoutExceptions(
                [&] { pressDialogButton(model, button, input, [&dialog] { return dialogStillOpen(dialog); }); });
            // Shutdown, reached while the host was called, may have destroyed it.
            if (!dialog.isNull()) {
                dialog->accept();
            }
        },
        Qt::DirectConnection);
}

}  // namespace

void showSettingsDialog(const SettingsDialog& model, void* hostParent)
{
    // The host hands its widget as an untyped pointer. A dialog with a parent is still a window of its
    // own, and the parent's modality does not block it.
    auto* dialog = new QDialog(static_cast<QWidget*>(hostParent));
    dialog->setWindowTitle(literalInTitle(text(model.title)));
    dialog->resize(kDialogWidth, model.height);
    const Widgets w = createWidgets(dialog, model);
    startSlider(w, model.sliderStart);
    connectButton(dialog, w.leftButton, model.leftButton, model, w);
    connectButton(dialog, w.rightButton, model.rightButton, model, w);
    // Enter presses "Apply & Close" unless another button has the focus, as in the Windows view;
    // without a default, Qt takes the first button of the focus chain ("Reset All to Defaults").
    (model.leftButton == DialogButton::ApplyAndClose ? w.leftButton : w.rightButton)->setDefault(true);
    layOutRows(dialog, w);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    trackOpenDialog(dialog, model.speaker ? std::optional<ClientKey>(model.speaker->key) : std::nullopt,
                    model.kind == DialogKind::Global);
    dialog->show();
}

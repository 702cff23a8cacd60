// The frame both settings dialogs share: a parentless 350 x 200 window, a level slider
// from -30 to 30 dB with a value label beneath it, and a row of two buttons.
#pragma once

#include <optional>
#include <string>

#include "settings/client_key.h"

class QAbstractButton;
class QDialog;
class QLabel;
class QSlider;
class QString;
class QWidget;

constexpr int kMinLevelDB = -30;
constexpr int kMaxLevelDB = 30;

// Where the slider starts for a stored level: any float, as a hand-edited file may hold.
int sliderStartValue(float levelDB);

QDialog* createSettingsDialog(const QString& title);

// Plain ASCII text built on the heap: a literal's data would live in this library,
// which the client may unload while Qt still holds a reference.
QString asciiText(const char* text);

// A button label shown exactly as written: Qt would hide a single "&" and make the
// character after it a shortcut ("Apply & Close" would read "Apply _Close", on Alt+Space).
QString buttonText(const char* text);

QLabel* createValueLabel(QDialog* dialog);
// Starts at the level, shows it on the value label, and only then keeps the label following.
QSlider* createLevelSlider(QDialog* dialog, float levelDB, QLabel* valueLabel);

// Lays the rows out top to bottom; the buttons go left to right in the last row.
void layOutRows(QDialog* dialog, QWidget* checkBox, QWidget* caption, QSlider* slider, QLabel* valueLabel,
                QAbstractButton* leftButton, QAbstractButton* rightButton);

// Delete-on-close, tracked so that stopping the plug-in (or, for a client dialog, its speaker
// leaving or someone else coming in under its client ID) closes it, and shown without waiting: the
// host's event loop drives it. A client dialog belongs to the identifier it was opened for.
void showSettingsDialog(QDialog* dialog, std::optional<ClientKey> speaker = std::nullopt,
                        const std::string& uuid = {});

// The Qt dialogs' side of the registry of open dialogs.
#pragma once

#include <optional>

#include "settings/client_key.h"

class QDialog;
template <typename T>
class QPointer;

// Remembers a dialog until it is destroyed, with the speaker a client dialog was opened for, and
// whether it is a global settings dialog (which its hotkey brings forward).
void trackOpenDialog(QDialog* dialog, std::optional<ClientKey> speaker, bool global);

// Whether the dialog still exists and, for a client dialog, its speaker has not gone. False once the
// dialog is destroyed (a host call may run deferred deletions).
bool dialogStillOpen(const QPointer<QDialog>& dialog);

// The Qt dialogs' side of the registry of open dialogs.
#pragma once

#include <optional>

#include "settings/client_key.h"

class QDialog;
template <typename T>
class QPointer;

// Remembers a dialog until it is destroyed, with the speaker a client dialog was opened for.
void trackOpenDialog(QDialog* dialog, std::optional<ClientKey> speaker);

// Whether the dialog still exists and, for a client dialog, its speaker has not gone. False once the
// dialog is destroyed (a host call may run deferred deletions).
bool dialogStillOpen(const QPointer<QDialog>& dialog);

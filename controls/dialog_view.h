// The settings dialogs on this platform's screen: one view per platform behind these calls.
#pragma once

#include "controls/settings_dialog.h"

// A new parentless, non-modal dialog for the model, remembered so that shutdown and a speaker's
// leave close it, and shown without waiting: the client's event loop drives it.
void showSettingsDialog(const SettingsDialog& dialog);

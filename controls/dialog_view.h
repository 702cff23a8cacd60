// The settings dialogs on this platform's screen: one view per platform behind these calls.
#pragma once

#include "controls/settings_dialog.h"

// A new non-modal dialog for the model, remembered so that shutdown and a speaker's leave close it,
// and shown without waiting: the client's event loop drives it. Parentless, unless the host hands
// the window it opens it from (its plug-in list, which may be modal and would block any other).
void showSettingsDialog(const SettingsDialog& dialog, void* hostParent = nullptr);

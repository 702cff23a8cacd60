// A change whose save met the settings file held by another client or program (a virus scanner, an
// editor, a save rewriting it in place) is saved again from the GUI thread, every 250 ms for 5 s,
// so that it is written soon after the holder lets go rather than at the next change; only if it
// still cannot be is the user told, once. GUI thread only.
#pragma once

#include "controls/gui_timer.h"
#include "settings_file/config_file.h"

// The timer the retries run on (the plug-in's start gives the platform's); none, and a held file
// is told at once. Null stops the retries and releases the timer: before the library is unloaded.
void useSaveRetryTimer(const GuiTimer* timer);

// What to do after a change's save: try again later, or tell what could not be kept.
void afterSave(SaveOutcome saved);

// Whether a change is waiting to be saved again (for the tests and the shutdown).
bool saveRetryPending();

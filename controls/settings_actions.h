// What the menu toggles and the dialog buttons change, free of any widget, so that they can
// be driven without Qt. Each makes its table updates in one StoreEdit and calls the host and
// the configuration file outside it, ending in the request that the client redraw the changed
// item in its info frame; all run on the GUI thread.
#pragma once

#include <functional>
#include <string>

#include "settings/settings.h"
#include "ts3api/ts3_sdk.h"

// "Enable/Disable AGC", clicked on this connection: flips the switch, saves, prints the notice.
void toggleAGC(uint64 serverConnectionHandlerID) CV_EXCLUDES(storeMutex);

// Told whom the host named the client (empty when it could not tell), before anything changes:
// false when that is not whom the nickname was asked for, and the toggle then does nothing.
using SpeakerNamed = std::function<bool(const std::string& uuid)>;

// "Toggle Calmvoice Ignore" for a client whose nickname the host gave (never null here):
// flips the client's ignore mark, and its identifier's where known, saves, prints the notice.
void toggleIgnore(uint64 serverConnectionHandlerID, anyID clientID, const char* nickname,
                  const SpeakerNamed& named = {}) CV_EXCLUDES(storeMutex);

// "Apply & Close" of the global settings dialog.
void applyGlobalSettings(uint64 serverConnectionHandlerID, int levelDB, bool boost) CV_EXCLUDES(storeMutex);

// "Reset All to Defaults": the reset target level, AGC and boost on, every per-client table emptied.
void resetAllToDefaults(uint64 serverConnectionHandlerID) CV_EXCLUDES(storeMutex);

// "Apply & Close" of the advanced settings dialog: quiet pauses on or off, for every speaker; saves.
void applyAdvancedSettings(bool quiet) CV_EXCLUDES(storeMutex);

// Whom a client dialog's press is for, once the host has named the client ID's holder.
struct PressedFor {
    bool acts = true;           // false: the dialog went while the host was asked; nothing changes
    std::string person;         // the identifier the choice is kept under; empty: none is known
    bool holdsClientId = true;  // the person holds the client ID now, so the choice applies to it too
};
// Given whom the host names now (empty when it could not tell).
using PressedForWhom = std::function<PressedFor(const std::string& uuid)>;

// "Apply & Close" of the client settings dialog; without a PressedForWhom, for whom the host names.
void applyClientSettings(uint64 serverConnectionHandlerID, anyID clientID, int levelDB, bool boost,
                         const PressedForWhom& forWhom = {}) CV_EXCLUDES(storeMutex);

// "Reset to Global" of the client settings dialog.
void resetClientToGlobal(uint64 serverConnectionHandlerID, anyID clientID, const PressedForWhom& forWhom = {})
    CV_EXCLUDES(storeMutex);

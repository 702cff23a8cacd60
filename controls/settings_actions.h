// What the menu toggles and the dialog buttons change, free of any widget, so that they can
// be driven without Qt. Each takes the settings lock only for its table updates and calls
// the host and the configuration file without it; all run on the GUI thread.
#pragma once

#include "ts3api/ts3_sdk.h"
#include "settings/settings.h"

// "Enable/Disable AGC": flips the switch, saves, prints the notice.
void toggleAGC() CV_EXCLUDES(settingsMutex, rememberedMutex);

// "Toggle Calmvoice Ignore" for a client whose nickname the host gave (never null here):
// flips the client ID's ignore mark, and its identifier's where known, saves, prints the notice.
void toggleIgnore(uint64 serverConnectionHandlerID, anyID clientID, const char* nickname)
    CV_EXCLUDES(settingsMutex, rememberedMutex);

// "Apply & Close" of the global settings dialog.
void applyGlobalSettings(int levelDB, bool boost) CV_EXCLUDES(settingsMutex, rememberedMutex);

// "Reset All to Defaults": the reset target level, AGC and boost on, every per-client table emptied.
void resetAllToDefaults() CV_EXCLUDES(settingsMutex, rememberedMutex);

// "Apply & Close" of the client settings dialog.
void applyClientSettings(uint64 serverConnectionHandlerID, anyID clientID, int levelDB, bool boost)
    CV_EXCLUDES(settingsMutex, rememberedMutex);

// "Reset to Global" of the client settings dialog.
void resetClientToGlobal(uint64 serverConnectionHandlerID, anyID clientID) CV_EXCLUDES(settingsMutex, rememberedMutex);

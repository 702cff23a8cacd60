// "Calmvoice Global Settings": the global target level and boost, and the reset of everything.
#pragma once

#include "ts3api/ts3_sdk.h"

// Opened from this connection, whose info frame its buttons ask to be drawn again.
void openGlobalSettingsDialog(uint64 serverConnectionHandlerID);

// Asks the host for a client's unique identifier.
#pragma once

#include <string>

#include "ts3api/ts3_sdk.h"
#include "settings/settings.h"

// Empty when the host cannot tell, or when the identifier holds a line feed: such an
// identifier could forge lines of the configuration file, so it is never used as a key.
// Calls the host, so it must not be called with the settings lock held.
std::string getClientUUID(uint64 serverConnectionHandlerID, anyID clientID) CV_EXCLUDES(settingsMutex, rememberedMutex);

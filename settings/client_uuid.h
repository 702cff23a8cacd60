// Asks the host for a client's unique identifier.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "ts3api/host_functions.h"
#include "ts3api/host_memory.h"
#include "ts3api/ts3_sdk.h"

// Hands `use` the identifier while the host's string is held, then releases that string with the
// host's freeMemory; builds no string, so an audio thread may call it. `use` is not called when
// the host cannot tell, or when the identifier holds a line feed: such an identifier could forge
// lines of the configuration file, so it is never used as a key.
template <typename Use>
void withClientUUID(uint64 serverConnectionHandlerID, anyID clientID, Use&& use)
{
    if (ts3Functions.getClientVariableAsString == nullptr || ts3Functions.freeMemory == nullptr) {
        return;
    }
    char* hostString = nullptr;
    const unsigned int result = ts3Functions.getClientVariableAsString(
        serverConnectionHandlerID, clientID, CLIENT_UNIQUE_IDENTIFIER, &hostString);
    if (hostString == nullptr) {
        return;
    }
    // A string handed out is ours to give back, even with an error (it then names nobody) and
    // however `use` ends: a copy that runs out of memory throws.
    const HostMemory givenBack(hostString);
    const std::string_view uuid(hostString);
    if (result == kHostOk && !uuid.empty() && uuid.find('\n') == std::string_view::npos) {
        use(uuid);
    }
}

// A copy of the identifier; empty when withClientUUID would not call its `use`. Calls the host, so
// never inside a StoreView or StoreEdit, in case the host calls back into the plug-in.
std::string getClientUUID(uint64 serverConnectionHandlerID, anyID clientID) CV_EXCLUDES(storeMutex);

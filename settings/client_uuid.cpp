#include "settings/client_uuid.h"

#include <cstring>

#include "ts3api/host_functions.h"

std::string getClientUUID(uint64 serverConnectionHandlerID, anyID clientID)
{
    char* hostString = nullptr;
    if (ts3Functions.getClientVariableAsString(serverConnectionHandlerID, clientID,
                                               CLIENT_UNIQUE_IDENTIFIER, &hostString) != kHostOk) {
        return {};
    }
    if (hostString == nullptr) {
        return {};
    }
    std::string uuid(hostString);
    ts3Functions.freeMemory(hostString);
    if (uuid.find('\n') != std::string::npos) {
        return {};
    }
    return uuid;
}

/*
 * Gives callers an identifier string they own.
 */
#include "settings/client_uuid.h"

std::string getClientUUID(uint64 serverConnectionHandlerID, anyID clientID)
{
    std::string copy;
    // Copy here: the view dangles once withClientUUID returns.
    withClientUUID(serverConnectionHandlerID, clientID, [&](std::string_view uuid) { copy.assign(uuid); });
    return copy;
}

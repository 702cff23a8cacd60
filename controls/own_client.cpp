/*
 * Compares the key's client ID with the host's answer.
 */
#include "controls/own_client.h"

#include "ts3api/host_functions.h"

bool isOwnClient(ClientKey key)
{
    if (ts3Functions.getClientID == nullptr) {
        return false;
    }
    anyID own = 0;
    // Status first: after a failure, own's 0 could match.
    return ts3Functions.getClientID(key.connection, &own) == kHostOk && own == key.client;
}

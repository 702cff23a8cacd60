// Names one speaker: client IDs are small numbers on every server, so only the pair
// (server connection handler ID, client ID) tells two server tabs' speakers apart.
#pragma once

#include <tuple>

#include "ts3api/ts3_sdk.h"

struct ClientKey {
    uint64 connection = 0;
    anyID client = 0;
};

inline bool operator<(const ClientKey& a, const ClientKey& b)
{
    return std::tie(a.connection, a.client) < std::tie(b.connection, b.client);
}

inline bool operator==(const ClientKey& a, const ClientKey& b)
{
    return a.connection == b.connection && a.client == b.client;
}

inline bool operator!=(const ClientKey& a, const ClientKey& b)
{
    return !(a == b);
}

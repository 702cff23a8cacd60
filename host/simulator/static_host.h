// A host whose identifier answers come from fixed storage: handing one out and taking it back
// allocates nothing and makes no system call, so a test that watches what the voice hook does on
// its audio thread sees only the plug-in. Everything else goes to the host simulator.
#pragma once

#include <cstddef>

#include "ts3api/ts3_sdk.h"

namespace hostsim {
namespace static_host {

constexpr std::size_t kMaxClients = 512;
constexpr std::size_t kMaxIdentifier = 64;

// Forgets every answer and count. Not while the plug-in may call in.
void reset();
// The identifier handed out for this client from now on (cut to kMaxIdentifier - 1 bytes);
// clients without one get a failure. Not while the plug-in may call in.
void setIdentifier(uint64 connection, anyID clientID, const char* uuid);
// The simulator's table with the identifier lookup and freeMemory answered here.
TS3Functions functions();

int identifierRequests();
// freeMemory calls with an identifier this host handed out, and with a pointer that neither it
// nor the simulator handed out (or that was released already).
int releases();
int invalidReleases();

}  // namespace static_host
}  // namespace hostsim

// The host's events about clients and connections, sent to a loaded plug-in as the client sends them.
#pragma once

#include <string>
#include <vector>

#include "host/simulator/plugin_library.h"

namespace hostsim {

// The ways a client leaves the server, each through its own entry point.
enum class Leave { Disconnect, Timeout, Kick, Ban };

const std::vector<Leave>& allLeaves();
std::string leaveName(Leave leave);

// The client left the server: its new channel is 0.
void sendClientLeft(const EntryPoints& plugin, uint64 connection, anyID clientID, Leave leave);
// The client moved to another channel, in sight or (LEAVE_VISIBILITY) out of it; it is still on the server.
void sendClientMoved(const EntryPoints& plugin, uint64 connection, anyID clientID, uint64 newChannelID,
                     int visibility);
// The client joined the server: its old channel is 0.
void sendClientJoined(const EntryPoints& plugin, uint64 connection, anyID clientID);
void sendConnectStatus(const EntryPoints& plugin, uint64 connection, int newStatus);

}  // namespace hostsim

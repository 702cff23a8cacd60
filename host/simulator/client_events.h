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

// The ways a client comes into sight, each as the client reports it: walking in from a channel the user
// does not subscribe, its channel being subscribed, moved by an admin, kicked from its channel to the
// default one, or joining the server (from channel 0). All carry ENTER_VISIBILITY.
enum class Entry { FromUnsubscribedChannel, ChannelSubscribed, MovedByAdmin, KickedFromChannel, JoinedServer };

const std::vector<Entry>& allEntries();
std::string entryName(Entry entry);

void sendClientEntered(const EntryPoints& plugin, uint64 connection, anyID clientID, Entry entry);
// The user unsubscribed or subscribed the client's channel: it went out of sight or came into it.
void sendSubscription(const EntryPoints& plugin, uint64 connection, anyID clientID, int visibility);

// The client left the server: its new channel is 0.
void sendClientLeft(const EntryPoints& plugin, uint64 connection, anyID clientID, Leave leave);
// The client moved to another channel: in sight (RETAIN_VISIBILITY), out of it (LEAVE_VISIBILITY) or,
// from a channel out of sight, into it (ENTER_VISIBILITY); it is still on the server.
void sendClientMoved(const EntryPoints& plugin, uint64 connection, anyID clientID, uint64 newChannelID,
                     int visibility);
// The client joined the server: its old channel is 0.
void sendClientJoined(const EntryPoints& plugin, uint64 connection, anyID clientID);
void sendConnectStatus(const EntryPoints& plugin, uint64 connection, int newStatus);

}  // namespace hostsim

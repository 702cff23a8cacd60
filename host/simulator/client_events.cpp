/*
 * Turns abstract happenings, such as a ban or a client coming into sight, into the plug-in
 * entry-point calls a TeamSpeak client would make. The senders keep no state: each picks an entry
 * point, fills in fixed channels and names, and calls it at once on the caller's thread. Two lists
 * and two naming functions let callers run through every way of entering or leaving and label the
 * results. Some entries reuse the subscription and join senders, so an event has the same form
 * whichever way it is sent.
 */
#include "host/simulator/client_events.h"

namespace hostsim {

namespace {

// The channel a client leaves from or moves out of, and also where it arrives when it joins or
// walks into sight.
constexpr uint64 kOldChannel = 3;
constexpr uint64 kUnsubscribedChannel = 7;
// Passed as both the old and the new channel, since a subscription change moves nobody.
constexpr uint64 kSubscribedChannel = 10;
constexpr uint64 kDefaultChannel = 1;
constexpr anyID kMoverID = 2;
constexpr anyID kKickerID = 1;
constexpr uint64 kBanSeconds = 600;
// The visibility the client reports with a leave: the client went out of sight.
constexpr int kLeftVisibility = LEAVE_VISIBILITY;

}  // namespace

const std::vector<Leave>& allLeaves()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. A new Leave value must be added here by hand, or loops over this list miss it.
    static const std::vector<Leave> leaves = {Leave::Disconnect, Leave::Timeout, Leave::Kick, Leave::Ban};
    return leaves;
}

std::string leaveName(Leave leave)
{
    // With no default label, a compiler that warns about unhandled enumerators can point at a new
    // Leave value. The "?" is reached just by a value outside the enum's four.
    switch (leave) {
    case Leave::Disconnect: return "disconnect";
    case Leave::Timeout: return "timeout";
    case Leave::Kick: return "kick";
    case Leave::Ban: return "ban";
    }
    return "?";
}

const std::vector<Entry>& allEntries()
{
    // In the order of the enum. As with allLeaves, a new value has to be added by hand.
    static const std::vector<Entry> entries = {Entry::FromUnsubscribedChannel, Entry::ChannelSubscribed,
                                               Entry::MovedByAdmin, Entry::KickedFromChannel, Entry::JoinedServer};
    return entries;
}

std::string entryName(Entry entry)
{
    switch (entry) {
    case Entry::FromUnsubscribedChannel: return "FromUnsubscribedChannel";
    case Entry::ChannelSubscribed: return "ChannelSubscribed";
    case Entry::MovedByAdmin: return "MovedByAdmin";
    case Entry::KickedFromChannel: return "KickedFromChannel";
    case Entry::JoinedServer: return "JoinedServer";
    }
    return "?";
}

// Sends the one event that belongs to this way of coming into sight. An event whose entry point is
// optional and absent is dropped silently, so the caller cannot tell from here whether the plug-in
// heard it.
void sendClientEntered(const EntryPoints& plugin, uint64 connection, anyID clientID, Entry entry)
{
    switch (entry) {
    case Entry::FromUnsubscribedChannel:
        // Old channel first, then new: the client walks from 7 to 3.
        plugin.onClientMoveEvent(connection, clientID, kUnsubscribedChannel, kOldChannel, ENTER_VISIBILITY, "");
        break;
    case Entry::ChannelSubscribed:
        sendSubscription(plugin, connection, clientID, ENTER_VISIBILITY);
        break;
    // A client calls only the entry points a plug-in exports: one without them never hears of these.
    case Entry::MovedByAdmin:
        if (plugin.onClientMoveMovedEvent == nullptr) {
            break;
        }
        plugin.onClientMoveMovedEvent(connection, clientID, kUnsubscribedChannel, kOldChannel, ENTER_VISIBILITY,
                                      kMoverID, "Admin", "admin-uuid=", "moved");
        break;
    case Entry::KickedFromChannel:
        if (plugin.onClientKickFromChannelEvent == nullptr) {
            break;
        }
        // The arrival channel is 1 here and not 3, because a kicked client lands in the default
        // channel.
        plugin.onClientKickFromChannelEvent(connection, clientID, kUnsubscribedChannel, kDefaultChannel,
                                            ENTER_VISIBILITY, kKickerID, "Admin", "admin-uuid=", "out");
        break;
    case Entry::JoinedServer:
        sendClientJoined(plugin, connection, clientID);
        break;
    }
}

void sendSubscription(const EntryPoints& plugin, uint64 connection, anyID clientID, int visibility)
{
    // The client stays where it is; only whether the user sees its channel changes.
    if (plugin.onClientMoveSubscriptionEvent == nullptr) {
        return;
    }
    plugin.onClientMoveSubscriptionEvent(connection, clientID, kSubscribedChannel, kSubscribedChannel, visibility);
}

// Each branch reports a move from channel 3 to channel 0 with the same visibility; the entry point
// and its extra arguments tell the ways apart. These entry points are called without a null check,
// so the plug-in must export all four.
void sendClientLeft(const EntryPoints& plugin, uint64 connection, anyID clientID, Leave leave)
{
    switch (leave) {
    case Leave::Disconnect:
        plugin.onClientMoveEvent(connection, clientID, kOldChannel, 0, kLeftVisibility, "leaving");
        break;
    case Leave::Timeout:
        plugin.onClientMoveTimeoutEvent(connection, clientID, kOldChannel, 0, kLeftVisibility, "timed out");
        break;
    case Leave::Kick:
        plugin.onClientKickFromServerEvent(connection, clientID, kOldChannel, 0, kLeftVisibility, kKickerID,
                                           "Admin", "admin-uuid=", "kicked");
        break;
    case Leave::Ban:
        // A ban carries its length in seconds before the message, which a kick does not have.
        plugin.onClientBanFromServerEvent(connection, clientID, kOldChannel, 0, kLeftVisibility, kKickerID, "Admin",
                                          "admin-uuid=", kBanSeconds, "banned");
        break;
    }
}

// The move starts from channel 3. newChannelID should not be 0, which is how sendClientLeft marks
// a departure, and the visibility is passed on as given, without a check that it suits the
// channels.
void sendClientMoved(const EntryPoints& plugin, uint64 connection, anyID clientID, uint64 newChannelID,
                     int visibility)
{
    plugin.onClientMoveEvent(connection, clientID, kOldChannel, newChannelID, visibility, "");
}

void sendClientJoined(const EntryPoints& plugin, uint64 connection, anyID clientID)
{
    // The mirror image of a disconnect: from 0 to 3 here, from 3 to 0 there.
    plugin.onClientMoveEvent(connection, clientID, 0, kOldChannel, ENTER_VISIBILITY, "");
}

void sendConnectStatus(const EntryPoints& plugin, uint64 connection, int newStatus)
{
    // The last argument is the error number; 0 reports the change as free of errors.
    plugin.onConnectStatusChangeEvent(connection, newStatus, 0);
}

}  // namespace hostsim

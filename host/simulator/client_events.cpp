#include "host/simulator/client_events.h"

namespace hostsim {

namespace {

constexpr uint64 kOldChannel = 3;
constexpr anyID kKickerID = 1;
constexpr uint64 kBanSeconds = 600;
// The visibility the client reports with a leave: the client went out of sight.
constexpr int kLeftVisibility = LEAVE_VISIBILITY;

}  // namespace

const std::vector<Leave>& allLeaves()
{
    static const std::vector<Leave> leaves = {Leave::Disconnect, Leave::Timeout, Leave::Kick, Leave::Ban};
    return leaves;
}

std::string leaveName(Leave leave)
{
    switch (leave) {
    case Leave::Disconnect: return "disconnect";
    case Leave::Timeout: return "timeout";
    case Leave::Kick: return "kick";
    case Leave::Ban: return "ban";
    }
    return "?";
}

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
        plugin.onClientBanFromServerEvent(connection, clientID, kOldChannel, 0, kLeftVisibility, kKickerID, "Admin",
                                          "admin-uuid=", kBanSeconds, "banned");
        break;
    }
}

void sendClientMoved(const EntryPoints& plugin, uint64 connection, anyID clientID, uint64 newChannelID,
                     int visibility)
{
    plugin.onClientMoveEvent(connection, clientID, kOldChannel, newChannelID, visibility, "");
}

void sendClientJoined(const EntryPoints& plugin, uint64 connection, anyID clientID)
{
    plugin.onClientMoveEvent(connection, clientID, 0, kOldChannel, ENTER_VISIBILITY, "");
}

void sendConnectStatus(const EntryPoints& plugin, uint64 connection, int newStatus)
{
    plugin.onConnectStatusChangeEvent(connection, newStatus, 0);
}

}  // namespace hostsim

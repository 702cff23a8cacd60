// The host's events that tell a speaker is gone: a client that left the server (moved to channel
// 0, timed out, kicked or banned) or a connection that closed. Its client ID may be handed to
// someone else next, so what was kept under it is forgotten and its client dialogs close; a closed
// connection's slot is taken back until a later status event of it says it opens again. A client
// that joins the server (from channel 0) is someone new too: whoever held its ID may have gone out
// of sight first, and then no leave of theirs arrives.
#include "controls/open_dialogs.h"
#include "settings/settings.h"
#include "ts3api/entry_points.h"
#include "ts3api/without_exceptions.h"

namespace {

// A client moved out of sight (LEAVE_VISIBILITY with another channel) is still on the server.
void onClientMoved(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID, uint64 newChannelID)
{
    if (newChannelID != 0 && oldChannelID != 0) {
        return;
    }
    withoutExceptions([&] {
        StoreEdit edit;
        forgetClient(ClientKey{serverConnectionHandlerID, clientID});
    });
    closeSpeakerDialogs(ClientKey{serverConnectionHandlerID, clientID});
}

}  // namespace

void ts3plugin_onClientMoveEvent(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID,
                                 uint64 newChannelID, int /*visibility*/, const char* /*moveMessage*/)
{
    onClientMoved(serverConnectionHandlerID, clientID, oldChannelID, newChannelID);
}

void ts3plugin_onClientMoveTimeoutEvent(uint64 serverConnectionHandlerID, anyID clientID, uint64 oldChannelID,
                                        uint64 newChannelID, int /*visibility*/, const char* /*timeoutMessage*/)
{
    onClientMoved(serverConnectionHandlerID, clientID, oldChannelID, newChannelID);
}

void ts3plugin_onClientKickFromServerEvent(uint64 serverConnectionHandlerID, anyID clientID,
                                           uint64 oldChannelID, uint64 newChannelID, int /*visibility*/,
                                           anyID /*kickerID*/, const char* /*kickerName*/,
                                           const char* /*kickerUniqueIdentifier*/, const char* /*kickMessage*/)
{
    onClientMoved(serverConnectionHandlerID, clientID, oldChannelID, newChannelID);
}

void ts3plugin_onClientBanFromServerEvent(uint64 serverConnectionHandlerID, anyID clientID,
                                          uint64 oldChannelID, uint64 newChannelID, int /*visibility*/,
                                          anyID /*kickerID*/, const char* /*kickerName*/,
                                          const char* /*kickerUniqueIdentifier*/, uint64 /*time*/,
                                          const char* /*kickMessage*/)
{
    onClientMoved(serverConnectionHandlerID, clientID, oldChannelID, newChannelID);
}

void ts3plugin_onConnectStatusChangeEvent(uint64 serverConnectionHandlerID, int newStatus,
                                          unsigned int /*errorNumber*/)
{
    withoutExceptions([&] {
        StoreEdit edit;
        if (newStatus == STATUS_DISCONNECTED) {
            forgetConnection(serverConnectionHandlerID);
        } else {
            connectionOpened(serverConnectionHandlerID);
        }
    });
    if (newStatus == STATUS_DISCONNECTED) {
        closeConnectionDialogs(serverConnectionHandlerID);
    }
}

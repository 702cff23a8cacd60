// The host's events about who is there. A client that left the server (moved to channel 0, timed
// out, kicked or banned) or a connection that closed is gone: its client ID may be handed to
// someone else next, so what was kept under it is forgotten and its client dialogs close; a closed
// connection's slot is taken back until a later status event of it says it opens again. A client
// that comes into sight, by any route, may be someone else than the one it was last seen as (the
// holder of its ID may have gone out of sight first, and then no leave of theirs arrives): the host
// is asked who it is. A client that goes out of sight is still on the server and keeps everything;
// the host is asked who it is then, unless it is known already.
#include "controls/speaker_identities.h"
#include "settings/settings.h"
#include "ts3api/entry_points.h"
#include "ts3api/without_exceptions.h"

namespace {

void onClientMoved(uint64 serverConnectionHandlerID, anyID clientID, uint64 newChannelID, int visibility)
{
    const ClientKey key{serverConnectionHandlerID, clientID};
    withoutExceptions([&] {
        if (newChannelID == 0) {
            forgetSpeaker(key);
        } else if (visibility == ENTER_VISIBILITY) {
            speakerCameIntoView(key);
        } else if (visibility == LEAVE_VISIBILITY) {
            speakerWentOutOfView(key);
        }
    });
}

}  // namespace

void ts3plugin_onClientMoveEvent(uint64 serverConnectionHandlerID, anyID clientID, uint64 /*oldChannelID*/,
                                 uint64 newChannelID, int visibility, const char* /*moveMessage*/)
{
    onClientMoved(serverConnectionHandlerID, clientID, newChannelID, visibility);
}

void ts3plugin_onClientMoveSubscriptionEvent(uint64 serverConnectionHandlerID, anyID clientID,
                                             uint64 /*oldChannelID*/, uint64 /*newChannelID*/, int visibility)
{
    // A subscription changes only what the user sees: it takes nobody off the server.
    const ClientKey key{serverConnectionHandlerID, clientID};
    if (visibility == ENTER_VISIBILITY) {
        withoutExceptions([&] { speakerCameIntoView(key); });
    } else if (visibility == LEAVE_VISIBILITY) {
        withoutExceptions([&] { speakerWentOutOfView(key); });
    }
}

void ts3plugin_onClientMoveMovedEvent(uint64 serverConnectionHandlerID, anyID clientID, uint64 /*oldChannelID*/,
                                      uint64 newChannelID, int visibility, anyID /*moverID*/,
                                      const char* /*moverName*/, const char* /*moverUniqueIdentifier*/,
                                      const char* /*moveMessage*/)
{
    onClientMoved(serverConnectionHandlerID, clientID, newChannelID, visibility);
}

void ts3plugin_onClientKickFromChannelEvent(uint64 serverConnectionHandlerID, anyID clientID,
                                            uint64 /*oldChannelID*/, uint64 newChannelID, int visibility,
                                            anyID /*kickerID*/, const char* /*kickerName*/,
                                            const char* /*kickerUniqueIdentifier*/, const char* /*kickMessage*/)
{
    onClientMoved(serverConnectionHandlerID, clientID, newChannelID, visibility);
}

void ts3plugin_onClientMoveTimeoutEvent(uint64 serverConnectionHandlerID, anyID clientID, uint64 /*oldChannelID*/,
                                        uint64 newChannelID, int visibility, const char* /*timeoutMessage*/)
{
    onClientMoved(serverConnectionHandlerID, clientID, newChannelID, visibility);
}

void ts3plugin_onClientKickFromServerEvent(uint64 serverConnectionHandlerID, anyID clientID,
                                           uint64 /*oldChannelID*/, uint64 newChannelID, int visibility,
                                           anyID /*kickerID*/, const char* /*kickerName*/,
                                           const char* /*kickerUniqueIdentifier*/, const char* /*kickMessage*/)
{
    onClientMoved(serverConnectionHandlerID, clientID, newChannelID, visibility);
}

void ts3plugin_onClientBanFromServerEvent(uint64 serverConnectionHandlerID, anyID clientID,
                                          uint64 /*oldChannelID*/, uint64 newChannelID, int visibility,
                                          anyID /*kickerID*/, const char* /*kickerName*/,
                                          const char* /*kickerUniqueIdentifier*/, uint64 /*time*/,
                                          const char* /*kickMessage*/)
{
    onClientMoved(serverConnectionHandlerID, clientID, newChannelID, visibility);
}

void ts3plugin_onConnectStatusChangeEvent(uint64 serverConnectionHandlerID, int newStatus,
                                          unsigned int /*errorNumber*/)
{
    withoutExceptions([&] {
        {
            StoreEdit edit;
            if (newStatus == STATUS_DISCONNECTED) {
                forgetConnection(serverConnectionHandlerID);
            } else {
                connectionOpened(serverConnectionHandlerID);
            }
        }
        if (newStatus == STATUS_DISCONNECTED) {
            forgetConnectionSpeakers(serverConnectionHandlerID);
        }
    });
}

#include "controls/speaker_identities.h"

#include <map>

#include "controls/info_frame.h"
#include "controls/open_dialogs.h"
#include "settings/client_identities.h"
#include "settings/client_uuid.h"

namespace {

// Whom each client ID named when it went out of sight: its dialogs stay open for that person's
// return. Goes with a leave, the connection's close, or whoever comes into sight on the ID.
std::map<ClientKey, std::string> wentOutOfSightAs;

// Named so already: nothing changes, and no edit need go out.
bool namedSo(ClientKey key, const std::string& uuid)
{
    StoreView view;
    const std::string* known = identityOf(key);
    return known != nullptr && *known == uuid;
}

// What was kept for someone else goes; from a first naming, what is remembered for them applies.
Identified identifyActedOn(ClientKey key, const std::string& uuid)
{
    if (uuid.empty() || namedSo(key, uuid)) {
        return Identified::Known;
    }
    Identified identified = Identified::Known;
    {
        StoreEdit edit;
        identified = identifyClient(key, uuid, Unnamed::Keep);
    }
    if (identified == Identified::Replaced) {
        closeSpeakerDialogs(key);
    }
    return identified;
}

}  // namespace

void forgetSpeaker(ClientKey key)
{
    // The dialogs first: they close even when the store cannot get the memory to forget.
    closeSpeakerDialogs(key);
    wentOutOfSightAs.erase(key);
    StoreEdit edit;
    forgetClient(key);
}

void forgetConnectionSpeakers(uint64 connection)
{
    closeConnectionDialogs(connection);
    forgetInfoItemsOf(connection);
    wentOutOfSightAs.erase(wentOutOfSightAs.lower_bound(ClientKey{connection, 0}),
                           wentOutOfSightAs.upper_bound(ClientKey{connection, 0xFFFF}));
}

void speakerCameIntoView(ClientKey key)
{
    const std::string uuid = getClientUUID(key.connection, key.client);
    if (!uuid.empty() && namedSo(key, uuid)) {
        return;
    }
    const auto away = wentOutOfSightAs.find(key);
    const bool cameBack = away != wentOutOfSightAs.end() && !uuid.empty() && away->second == uuid;
    if (away != wentOutOfSightAs.end()) {
        wentOutOfSightAs.erase(away);
    }
    if (!cameBack) {
        closeSpeakerDialogs(key);
    }
    {
        StoreEdit edit;
        if (uuid.empty()) {
            forgetClient(key);
        } else {
            identifyClient(key, uuid, Unnamed::Forget);
        }
    }
    requestClientInfoUpdate(key);
}

void speakerWentOutOfView(ClientKey key)
{
    // Out of sight, the client ID may pass to someone else unseen: nothing stays under it, and the
    // person's choices wait under their identifier for wherever they are heard or seen next.
    std::string named;
    {
        StoreEdit edit;
        if (const std::string* known = identityOf(key)) {
            try {
                named = *known;
            } catch (...) {
                // Out of memory: only her dialogs go (when she comes back); the forget must not.
                named.clear();
            }
        }
        clientWentOutOfSight(key, named);
    }
    if (!named.empty()) {
        wentOutOfSightAs[key] = named;
    }
}

void actingOnSpeaker(ClientKey key, const std::string& uuid)
{
    const Identified identified = identifyActedOn(key, uuid);
    if (identified == Identified::Adopted || identified == Identified::Replaced) {
        requestClientInfoUpdate(key);
    }
}

void speakerShown(ClientKey key)
{
    identifyActedOn(key, getClientUUID(key.connection, key.client));
}

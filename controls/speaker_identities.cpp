#include "controls/speaker_identities.h"

#include <map>

#include "controls/info_frame.h"
#include "controls/open_dialogs.h"
#include "settings/client_uuid.h"

namespace {

// Only keys the plug-in has seen come into sight or acted on; an entry goes with the client's leave.
std::map<ClientKey, std::string> madeFor;

}  // namespace

void forgetSpeaker(ClientKey key)
{
    // The dialogs first: they close even when the store cannot get the memory to forget.
    closeSpeakerDialogs(key);
    madeFor.erase(key);
    StoreEdit edit;
    forgetClient(key);
}

void forgetConnectionSpeakers(uint64 connection)
{
    closeConnectionDialogs(connection);
    forgetInfoItemsOf(connection);
    madeFor.erase(madeFor.lower_bound(ClientKey{connection, 0}), madeFor.upper_bound(ClientKey{connection, 0xFFFF}));
}

void speakerCameIntoView(ClientKey key)
{
    const std::string uuid = getClientUUID(key.connection, key.client);
    if (const auto known = madeFor.find(key); !uuid.empty() && known != madeFor.end() && known->second == uuid) {
        return;
    }
    forgetSpeaker(key);
    if (!uuid.empty()) {
        madeFor.emplace(key, uuid);
    }
    requestClientInfoUpdate(key);
}

void speakerWentOutOfView(ClientKey key)
{
    if (madeFor.count(key) != 0) {
        return;
    }
    const std::string uuid = getClientUUID(key.connection, key.client);
    // Not over a name the host gave meanwhile, should it have called back into the plug-in.
    if (!uuid.empty()) {
        madeFor.emplace(key, uuid);
    }
}

void actingOnSpeaker(ClientKey key, const std::string& uuid)
{
    if (uuid.empty()) {
        return;
    }
    const auto known = madeFor.find(key);
    if (known == madeFor.end()) {
        madeFor.emplace(key, uuid);
        return;
    }
    if (known->second != uuid) {
        forgetSpeaker(key);
        madeFor.emplace(key, uuid);
        requestClientInfoUpdate(key);
    }
}

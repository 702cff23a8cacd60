#include "settings/client_identities.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string_view>

namespace {

// Both ways round: whom each client ID names, and every client ID that names a person. The second
// views the first's strings (a map's nodes stay put), so that forgetting needs no memory.
std::map<ClientKey, std::string> identities CV_GUARDED_BY(storeMutex);
std::set<std::pair<std::string_view, ClientKey>> clientsByIdentity CV_GUARDED_BY(storeMutex);

// Whom each client ID that went out of sight was last named as (empty: nobody), until it comes back
// into sight, leaves or its tab closes. Held apart from `identities`: nothing is kept under these.
std::map<ClientKey, std::string> outOfSight CV_GUARDED_BY(storeMutex);

constexpr anyID kLastClientID = 0xFFFF;

// The speaker of an out-of-sight client ID forgotten, its note kept (taken out and put back, so that
// no memory is needed).
void forgetOutOfSight(std::map<ClientKey, std::string>::iterator noted) CV_REQUIRES(storeMutex)
{
    auto note = outOfSight.extract(noted);
    forgetClient(note.key());
    outOfSight.insert(std::move(note));
}

// What is remembered under the identifier, set for the client ID; what is not remembered stays.
// True when anything is remembered.
bool adoptRemembered(ClientKey key, const std::string& uuid) CV_REQUIRES(storeMutex)
{
    bool adopted = false;
    if (persistentIgnored.count(uuid) != 0) {
        setIgnored(key, true);
        adopted = true;
    }
    if (const auto level = persistentTargetDBs.find(uuid); level != persistentTargetDBs.end()) {
        setClientTargetDB(key, level->second);
        adopted = true;
    }
    if (const auto boost = persistentClientNormalizeOverrides.find(uuid);
        boost != persistentClientNormalizeOverrides.end()) {
        setClientNormalize(key, boost->second);
        adopted = true;
    }
    return adopted;
}

void noteIdentity(ClientKey key, const std::string& uuid) CV_REQUIRES(storeMutex)
{
    forgetIdentity(key);
    const auto noted = identities.emplace(key, uuid).first;
    try {
        clientsByIdentity.emplace(std::string_view(noted->second), key);
    } catch (...) {
        identities.erase(noted);
        throw;
    }
}

// `key`, then every other client ID named `uuid`; then out of sight, where nothing may stay under a
// client ID, `key` and every client ID last named `uuid` are forgotten instead.
template <typename Action>
void forEachClientOf(ClientKey key, const std::string& uuid, Action&& action, bool keyIsTheirs = true)
    CV_REQUIRES(storeMutex)
{
    // Without an identifier the choice can wait nowhere else, so it is kept under the client ID.
    if (uuid.empty()) {
        if (keyIsTheirs) {
            action(key);
        }
        return;
    }
    if (keyIsTheirs && outOfSight.count(key) == 0) {
        action(key);
    }
    for (auto named = clientsByIdentity.lower_bound({std::string_view(uuid), ClientKey{}});
         named != clientsByIdentity.end() && named->first == uuid; ++named) {
        if (named->second != key) {
            action(named->second);
        }
    }
    for (auto noted = outOfSight.begin(); noted != outOfSight.end();) {
        const auto next = std::next(noted);
        if ((keyIsTheirs && noted->first == key) || noted->second == uuid) {
            forgetOutOfSight(noted);
        }
        noted = next;
    }
}

bool namedAs(const std::vector<NamedClient>& present, ClientKey key, const std::string& uuid)
{
    const auto found = std::lower_bound(present.begin(), present.end(), key,
                                        [](const NamedClient& client, ClientKey k) { return client.first < k; });
    return found != present.end() && found->first == key && found->second == uuid;
}

}  // namespace

const std::string* identityOf(ClientKey key)
{
    const auto known = identities.find(key);
    return known != identities.end() ? &known->second : nullptr;
}

Identified identifyClient(ClientKey key, const std::string& uuid, Unnamed unnamed)
{
    const auto known = identities.find(key);
    if (known != identities.end() && known->second == uuid) {
        return Identified::Known;
    }
    // Out of sight, the ID may pass to someone else unseen: a name noted now would keep their entries.
    if (unnamed == Unnamed::Keep && outOfSight.count(key) != 0) {
        return Identified::OutOfSight;
    }
    const bool replaced = known != identities.end() || unnamed == Unnamed::Forget;
    if (replaced) {
        forgetClient(key);
    }
    // What is remembered first: named before it, a naming that ran out of memory halfway would be
    // known from then on, and what is remembered for them would never apply before they speak.
    const bool adopted = adoptRemembered(key, uuid);
    noteIdentity(key, uuid);
    return replaced ? Identified::Replaced : adopted ? Identified::Adopted : Identified::First;
}

void clientWentOutOfSight(ClientKey key, const std::string& uuid)
{
    forgetClient(key);
    try {
        outOfSight[key] = uuid;
    } catch (...) {
        // Out of memory: forgotten all the same; only a later press for them may keep a choice here.
    }
}

void setPersonIgnored(ClientKey key, const std::string& uuid, bool ignored)
{
    forEachClientOf(key, uuid, [&](ClientKey client) CV_REQUIRES(storeMutex) { setIgnored(client, ignored); });
    if (uuid.empty()) {
        return;
    }
    if (ignored) {
        persistentIgnored.insert(uuid);
    } else {
        persistentIgnored.erase(uuid);
    }
}

void setPersonTargetDB(ClientKey key, const std::string& uuid, std::optional<float> level, bool keyIsTheirs)
{
    forEachClientOf(
        key, uuid, [&](ClientKey client) CV_REQUIRES(storeMutex) { setClientTargetDB(client, level); }, keyIsTheirs);
    if (uuid.empty()) {
        return;
    }
    if (level) {
        persistentTargetDBs[uuid] = *level;
    } else {
        persistentTargetDBs.erase(uuid);
    }
}

void setPersonNormalize(ClientKey key, const std::string& uuid, std::optional<bool> boost, bool keyIsTheirs)
{
    forEachClientOf(
        key, uuid, [&](ClientKey client) CV_REQUIRES(storeMutex) { setClientNormalize(client, boost); }, keyIsTheirs);
    if (uuid.empty()) {
        return;
    }
    if (boost) {
        persistentClientNormalizeOverrides[uuid] = *boost;
    } else {
        persistentClientNormalizeOverrides.erase(uuid);
    }
}

void keepOnlyNamedClients(const std::vector<NamedClient>& present)
{
    // Listed, they are in sight: that they went out of sight before the shutdown no longer holds.
    for (const auto& listed : present) {
        outOfSight.erase(listed.first);
    }
    // First, and without memory: whatever is kept for someone the host does not name there now goes.
    for (auto known = identities.begin(); known != identities.end();) {
        const ClientKey key = known->first;
        const bool stays = namedAs(present, key, known->second);
        ++known;
        if (!stays) {
            forgetClient(key);
        }
    }
    forgetClientsWhere([&](ClientKey key) CV_REQUIRES(storeMutex) { return identityOf(key) == nullptr; });
    for (const auto& [key, uuid] : present) {
        if (uuid.empty()) {
            continue;
        }
        // Named so before shutdown: what is remembered now (the file was read again) applies still.
        if (identifyClient(key, uuid, Unnamed::Forget) == Identified::Known) {
            adoptRemembered(key, uuid);
        }
    }
}

void forgetIdentity(ClientKey key)
{
    outOfSight.erase(key);
    const auto known = identities.find(key);
    if (known == identities.end()) {
        return;
    }
    clientsByIdentity.erase({std::string_view(known->second), key});
    identities.erase(known);
}

void forgetConnectionIdentities(uint64 connection)
{
    const auto first = identities.lower_bound(ClientKey{connection, 0});
    const auto last = identities.upper_bound(ClientKey{connection, kLastClientID});
    for (auto known = first; known != last; ++known) {
        clientsByIdentity.erase({std::string_view(known->second), known->first});
    }
    identities.erase(first, last);
    outOfSight.erase(outOfSight.lower_bound(ClientKey{connection, 0}),
                     outOfSight.upper_bound(ClientKey{connection, kLastClientID}));
}

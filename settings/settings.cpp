#include "settings/settings.h"

#include <memory>
#include <vector>

#include "settings/config_text.h"
#include "settings/snapshot_publication.h"
#include "settings/speaker_slots.h"
#include "settings/store_snapshot.h"

StoreMutex storeMutex;

// Constant-initialised: these hold their values before any code of the library runs.
bool pluginEnabled = true;
bool globalNormalize = true;
float targetLevelDB = -10.0f;

namespace {

// Defined in this order so they are constructed in it and destroyed in reverse.
std::set<ClientKey> ignoredClients CV_GUARDED_BY(storeMutex);
std::map<ClientKey, float> clientTargetDBs CV_GUARDED_BY(storeMutex);
std::map<ClientKey, bool> clientNormalizeOverrides CV_GUARDED_BY(storeMutex);
// When each entry above last changed; kept until the client is forgotten or everything is reset.
std::map<ClientKey, ChangeStamps> clientChanges CV_GUARDED_BY(storeMutex);

}  // namespace

std::set<std::string> persistentIgnored;
std::map<std::string, float> persistentTargetDBs;
std::map<std::string, bool> persistentClientNormalizeOverrides;

namespace {

std::uint64_t publishedVersion CV_GUARDED_BY(storeMutex) = 0;
std::uint64_t resetAt CV_GUARDED_BY(storeMutex) = 0;

// Forgotten on the audio side only once the snapshot without their entries is out.
struct PendingForgets {
    std::vector<ClientKey> clients;
    std::vector<uint64> connections;
    bool all = false;
};
PendingForgets pendingForgets CV_GUARDED_BY(storeMutex);

// Every change made in an edit goes out with the next snapshot.
std::uint64_t editVersion() CV_REQUIRES(storeMutex)
{
    return publishedVersion + 1;
}

ChangeStamps& stampsOf(ClientKey key) CV_REQUIRES(storeMutex)
{
    return clientChanges[key];
}

template <typename Value>
std::optional<Value> ownValue(const std::map<ClientKey, Value>& table, ClientKey key)
{
    const auto own = table.find(key);
    return own != table.end() ? std::optional<Value>(own->second) : std::nullopt;
}

// Sets a client's own value, or removes it so that the global one applies.
template <typename Value>
void setOwnValue(std::map<ClientKey, Value>& table, ClientKey key, std::optional<Value> value)
{
    if (value) {
        table[key] = *value;
    } else {
        table.erase(key);
    }
}

// An adoption gives way to whatever the GUI thread changed in that entry after the snapshot it
// was made against, and to a reset or a forgetting since: as if it had come before those.
void takeOverAdoption(const SpeakerSlot& slot, ClientKey key) CV_REQUIRES(storeMutex)
{
    const SpeakerEntry& entry = slot.entries[key.client];
    if (!entry.live || entry.forgetsSeen != entry.forgets.load(std::memory_order_acquire) ||
        entry.slotForgetsSeen != slot.forgets.load(std::memory_order_acquire)) {
        return;
    }
    const Adoption& adoption = entry.adoption;
    if (adoption.basedOn < resetAt) {
        return;
    }
    ChangeStamps stamps;
    if (const auto found = clientChanges.find(key); found != clientChanges.end()) {
        stamps = found->second;
    }
    if (adoption.ignored && stamps.ignore <= adoption.basedOn) {
        ignoredClients.insert(key);
    }
    if (adoption.hasTarget && stamps.target <= adoption.basedOn) {
        clientTargetDBs[key] = adoption.targetDB;
    }
    if (adoption.hasBoost && stamps.boost <= adoption.basedOn) {
        clientNormalizeOverrides[key] = adoption.boost;
    }
}

void takeOverAdoptions() CV_REQUIRES(storeMutex)
{
    reclaimRetiredSlots();
    freeUnreadSnapshots();
    for (SpeakerSlot& slot : speakerSlots) {
        const std::uint64_t tag = slot.tag.load(std::memory_order_acquire);
        if (tag < kSlotTagOffset) {
            continue;
        }
        const std::uint32_t head = slot.adoptedHead.load(std::memory_order_acquire);
        std::uint32_t tail = slot.adoptedTail.load(std::memory_order_relaxed);
        for (; tail != head; ++tail) {
            takeOverAdoption(slot, ClientKey{tag - kSlotTagOffset, slot.adopted[tail % kClientIdCount]});
        }
        slot.adoptedTail.store(tail, std::memory_order_release);
    }
}

std::unique_ptr<StoreSnapshot> buildSnapshot() CV_REQUIRES(storeMutex)
{
    auto snapshot = std::make_unique<StoreSnapshot>();
    snapshot->version = editVersion();
    snapshot->pluginEnabled = pluginEnabled;
    snapshot->globalNormalize = globalNormalize;
    snapshot->targetLevelDB = targetLevelDB;
    snapshot->resetAt = resetAt;

    std::map<ClientKey, ClientView> clients;
    for (const ClientKey& key : ignoredClients) {
        clients[key].ignored = true;
    }
    for (const auto& [key, level] : clientTargetDBs) {
        clients[key].hasTarget = true;
        clients[key].targetDB = level;
    }
    for (const auto& [key, boost] : clientNormalizeOverrides) {
        clients[key].hasBoost = true;
        clients[key].boost = boost;
    }
    for (const auto& [key, stamps] : clientChanges) {
        clients[key].changed = stamps;
    }
    snapshot->clients.reserve(clients.size());
    for (auto& [key, view] : clients) {
        view.key = key;
        snapshot->clients.push_back(view);
    }

    std::map<std::string, RememberedView> remembered;
    for (const std::string& uuid : persistentIgnored) {
        remembered[uuid].ignored = true;
    }
    for (const auto& [uuid, level] : persistentTargetDBs) {
        remembered[uuid].hasTarget = true;
        remembered[uuid].targetDB = level;
    }
    for (const auto& [uuid, boost] : persistentClientNormalizeOverrides) {
        remembered[uuid].hasBoost = true;
        remembered[uuid].boost = boost;
    }
    snapshot->remembered.reserve(remembered.size());
    for (auto& [uuid, view] : remembered) {
        view.uuid = uuid;
        snapshot->remembered.push_back(std::move(view));
    }
    return snapshot;
}

template <typename Table>
void eraseConnection(Table& table, uint64 connection)
{
    table.erase(table.lower_bound(ClientKey{connection, 0}), table.upper_bound(ClientKey{connection, 0xFFFF}));
}

// Every view and edit starts by taking over what the audio threads adopted meanwhile.
void enterStore() CV_ACQUIRE(storeMutex)
{
    storeMutex.lock();
    try {
        takeOverAdoptions();
    } catch (...) {
        storeMutex.unlock();
        throw;
    }
}

}  // namespace

StoreView::StoreView()
{
    enterStore();
}

StoreView::~StoreView()
{
    storeMutex.unlock();
}

StoreEdit::StoreEdit()
{
    enterStore();
}

StoreEdit::~StoreEdit()
{
    try {
        publishSnapshot(buildSnapshot());
        ++publishedVersion;
    } catch (...) {
        // Out of memory: the audio side keeps the last snapshot until the next edit publishes.
    }
    for (const ClientKey& key : pendingForgets.clients) {
        forgetSpeakerState(key);
    }
    for (const uint64 connection : pendingForgets.connections) {
        releaseConnectionSlot(connection);
    }
    if (pendingForgets.all) {
        forgetAllSpeakerStates();
    }
    pendingForgets.clients.clear();
    pendingForgets.connections.clear();
    pendingForgets.all = false;
    storeMutex.unlock();
}

bool isIgnored(ClientKey key)
{
    return ignoredClients.count(key) != 0;
}

void setIgnored(ClientKey key, bool ignored)
{
    ChangeStamps& stamps = stampsOf(key);
    if (ignored) {
        ignoredClients.insert(key);
    } else {
        ignoredClients.erase(key);
    }
    stamps.ignore = editVersion();
}

std::optional<float> clientTargetDB(ClientKey key)
{
    return ownValue(clientTargetDBs, key);
}

void setClientTargetDB(ClientKey key, std::optional<float> level)
{
    setOwnValue(clientTargetDBs, key, level);
    stampsOf(key).target = editVersion();
}

std::optional<bool> clientNormalize(ClientKey key)
{
    return ownValue(clientNormalizeOverrides, key);
}

void setClientNormalize(ClientKey key, std::optional<bool> boost)
{
    setOwnValue(clientNormalizeOverrides, key, boost);
    stampsOf(key).boost = editVersion();
}

bool clientTablesEmpty()
{
    return ignoredClients.empty() && clientTargetDBs.empty() && clientNormalizeOverrides.empty();
}

float effectiveTargetDB(ClientKey key)
{
    return clientTargetDB(key).value_or(targetLevelDB);
}

bool effectiveNormalize(ClientKey key)
{
    return clientNormalize(key).value_or(globalNormalize);
}

void resetStoreToDefaults()
{
    globalNormalize = true;
    targetLevelDB = kResetTargetLevelDB;
    pluginEnabled = true;
    persistentIgnored.clear();
    persistentTargetDBs.clear();
    persistentClientNormalizeOverrides.clear();
    ignoredClients.clear();
    clientTargetDBs.clear();
    clientNormalizeOverrides.clear();
    clientChanges.clear();
    resetAt = editVersion();
}

void forgetClient(ClientKey key)
{
    pendingForgets.clients.push_back(key);
    ignoredClients.erase(key);
    clientTargetDBs.erase(key);
    clientNormalizeOverrides.erase(key);
    clientChanges.erase(key);
}

void forgetConnection(uint64 connection)
{
    pendingForgets.connections.push_back(connection);
    eraseConnection(ignoredClients, connection);
    eraseConnection(clientTargetDBs, connection);
    eraseConnection(clientNormalizeOverrides, connection);
    eraseConnection(clientChanges, connection);
}

void forgetAllAgcStates()
{
    pendingForgets.all = true;
}

void applyLoadedConfig(const ConfigChanges& changes)
{
    StoreEdit edit;
    if (changes.pluginEnabled) {
        pluginEnabled = *changes.pluginEnabled;
    }
    if (changes.globalNormalize) {
        globalNormalize = *changes.globalNormalize;
    }
    if (changes.targetLevelDB) {
        targetLevelDB = *changes.targetLevelDB;
    }
    persistentIgnored.insert(changes.ignored.begin(), changes.ignored.end());
    for (const auto& [identifier, level] : changes.targetDBs) {
        persistentTargetDBs[identifier] = level;
    }
    for (const auto& [identifier, boost] : changes.normalizeOverrides) {
        persistentClientNormalizeOverrides[identifier] = boost;
    }
}

ConfigState copyConfigToSave()
{
    ConfigState state;
    StoreView view;
    state.pluginEnabled = pluginEnabled;
    state.globalNormalize = globalNormalize;
    state.targetLevelDB = targetLevelDB;
    state.persistentIgnored = persistentIgnored;
    state.persistentTargetDBs = persistentTargetDBs;
    state.persistentClientNormalizeOverrides = persistentClientNormalizeOverrides;
    return state;
}

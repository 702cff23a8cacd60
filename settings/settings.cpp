#include "settings/settings.h"

#include <cxxabi.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "settings_file/config_text.h"
#include "settings/client_identities.h"
#include "settings/snapshot_publication.h"
#include "settings/speaker_slots.h"
#include "settings/store_snapshot.h"

StoreMutex storeMutex;

// Constant-initialised: these hold their values before any code of the library runs.
bool pluginEnabled = true;
bool globalNormalize = true;
float targetLevelDB = -10.0f;
bool quietPauses = false;

namespace {

// Defined in this order so they are constructed in it and destroyed in reverse.
std::set<ClientKey> ignoredClients CV_GUARDED_BY(storeMutex);
std::map<ClientKey, float> clientTargetDBs CV_GUARDED_BY(storeMutex);
std::map<ClientKey, bool> clientNormalizeOverrides CV_GUARDED_BY(storeMutex);
// When each entry above last changed; kept until the client is forgotten or everything is reset.
std::map<ClientKey, ChangeStamps> clientChanges CV_GUARDED_BY(storeMutex);

}  // namespace

TrackedTable<std::set<std::string>> persistentIgnored;
TrackedTable<std::map<std::string, float>> persistentTargetDBs;
TrackedTable<std::map<std::string, bool>> persistentClientNormalizeOverrides;

namespace {

// The version of the last edit, whether or not its snapshot went out: every edit has its own, so
// that a forget always moves the speaker's mark (settings/speaker_slots.h).
std::uint64_t lastEditVersion CV_GUARDED_BY(storeMutex) = 0;
// An edit's snapshot could not be built or published (memory ran out): every later view and edit
// tries again, and until one succeeds the audio side reads the last snapshot that went out.
bool publicationOwed CV_GUARDED_BY(storeMutex) = false;
// Someone was forgotten since the last snapshot that went out.
bool forgottenSincePublished CV_GUARDED_BY(storeMutex) = false;
std::uint64_t resetAt CV_GUARDED_BY(storeMutex) = 0;

// Forgotten on the audio side only once the snapshot without their entries is out.
struct PendingForgets {
    std::vector<uint64> connections;
    bool all = false;
    bool allSlots = false;
};
PendingForgets pendingForgets CV_GUARDED_BY(storeMutex);

// Connections whose close event came, until any later status event of theirs: a buffer that
// arrives after the close claims a slot, which the next view or edit takes back.
std::set<uint64> closedConnections CV_GUARDED_BY(storeMutex);
// A node made ready beforehand, so that noting a close needs no memory.
std::set<uint64>::node_type spareClosedNote CV_GUARDED_BY(storeMutex);
// A close could not be noted even so (memory ran out twice): until init, every later status event
// of any connection forgets what that connection held, as one of a noted closed connection does.
bool closeUnnoted CV_GUARDED_BY(storeMutex) = false;

// Identifiers changed in the remembered tables since the last snapshot, or all of them.
struct RememberedChanges {
    std::set<std::string> identifiers;
    bool all = true;
};
RememberedChanges rememberedChanges CV_GUARDED_BY(storeMutex);
SharedConst<RememberedTable> publishedRemembered CV_GUARDED_BY(storeMutex);
// Beyond this many changed keys, building a table afresh is cheaper than copying chunks.
constexpr std::size_t kMostChunkCopies = 64;
// Chunk copies for the changed clients cost less than building the client-ID table afresh until
// about a quarter of its clients changed; an eighth leaves room.
constexpr std::size_t kPresentPerChunkCopy = 8;
constexpr anyID kLastClientID = std::numeric_limits<anyID>::max();

// Clients whose entries changed since the last snapshot, connections whose entries were all
// erased, or everything: the next snapshot copies only the chunks of the published table they are in.
struct ClientTableChanges {
    std::set<ClientKey> clients;
    std::vector<uint64> connections;
    bool all = true;

    bool any() const { return all || !clients.empty() || !connections.empty(); }
};
ClientTableChanges clientTableChanges CV_GUARDED_BY(storeMutex);
SharedConst<ClientTable> publishedClients CV_GUARDED_BY(storeMutex);

// Called before or after the change itself, inside the same edit. Needs no memory to hold: when a
// note cannot be made, the whole table is rebuilt instead.
void noteClientTablesReplaced() CV_REQUIRES(storeMutex)
{
    clientTableChanges.all = true;
    clientTableChanges.clients.clear();
    clientTableChanges.connections.clear();
}

void noteClientChange(ClientKey key) CV_REQUIRES(storeMutex)
{
    if (clientTableChanges.all) {
        return;
    }
    try {
        clientTableChanges.clients.insert(key);
    } catch (...) {
        noteClientTablesReplaced();
        return;
    }
    // Against the table's size too: among many present speakers a chunk copy is far cheaper than
    // building every one of them afresh.
    const std::size_t present = publishedClients ? publishedClients->size() : 0;
    if (clientTableChanges.clients.size() > std::max(kMostChunkCopies, present / kPresentPerChunkCopy)) {
        noteClientTablesReplaced();
    }
}

void noteConnectionErased(uint64 connection) CV_REQUIRES(storeMutex)
{
    if (clientTableChanges.all) {
        return;
    }
    try {
        clientTableChanges.connections.push_back(connection);
    } catch (...) {
        noteClientTablesReplaced();
    }
}

// Every change made in an edit goes out with the next snapshot.
std::uint64_t editVersion() CV_REQUIRES(storeMutex)
{
    return lastEditVersion + 1;
}

ChangeStamps& stampsOf(ClientKey key) CV_REQUIRES(storeMutex)
{
    noteClientChange(key);
    return clientChanges[key];
}

ClientKey keyOf(const ClientKey& key)
{
    return key;
}

template <typename Value>
ClientKey keyOf(const std::pair<const ClientKey, Value>& entry)
{
    return entry.first;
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

// A record the ring handed over counts only while the speaker has not been forgotten since its
// buffer read the counts; then each entry follows the one rule (adoptionHolds).
void takeOverAdoption(const SpeakerSlot& slot, uint64 connection, const AdoptionRecord& record) CV_REQUIRES(storeMutex)
{
    if (record.madeUnder != forgetCountsOf(slot, record.client)) {
        return;
    }
    const ClientKey key{connection, record.client};
    const Adoption& adoption = record.adoption;
    ChangeStamps stamps;
    if (const auto found = clientChanges.find(key); found != clientChanges.end()) {
        stamps = found->second;
    }
    if (adoption.ignored && adoptionHolds(adoption.basedOn, stamps.ignore, resetAt)) {
        ignoredClients.insert(key);
        noteClientChange(key);
    }
    if (adoption.hasTarget && adoptionHolds(adoption.basedOn, stamps.target, resetAt)) {
        clientTargetDBs[key] = adoption.targetDB;
        noteClientChange(key);
    }
    if (adoption.hasBoost && adoptionHolds(adoption.basedOn, stamps.boost, resetAt)) {
        clientNormalizeOverrides[key] = adoption.boost;
        noteClientChange(key);
    }
}

void takeOverAdoptions() CV_REQUIRES(storeMutex)
{
    for (std::size_t index = 0; index < kMaxConnections; ++index) {
        const std::optional<uint64> connection = slotConnection(index);
        if (!connection) {
            continue;
        }
        SpeakerSlot& slot = speakerSlots[index];
        // Acquire: the records up to the head are complete.
        const std::uint32_t head = slot.adoptedHead.load(std::memory_order_acquire);
        std::uint32_t tail = slot.adoptedTail.load(std::memory_order_relaxed);
        bool outOfMemory = false;
        for (; tail != head; ++tail) {
            try {
                takeOverAdoption(slot, *connection, slot.adopted[tail % kAdoptionRingSize]);
            } catch (...) {
                // Out of memory: this record and the rest wait for a later view or edit (taking one
                // over twice changes nothing), and the view or edit goes on, a leave's forget included.
                outOfMemory = true;
                break;
            }
        }
        // Release: the records are read before the audio thread may write over them.
        slot.adoptedTail.store(tail, std::memory_order_release);
        if (outOfMemory) {
            return;
        }
    }
}

// What every view and edit does first: the adoptions the audio threads queued are taken over
// into the client-ID tables, slots that late buffers claimed for closed connections are taken
// back, and slots and snapshots no audio thread is in any more are freed.
void takeOverFromAudioSide() CV_REQUIRES(storeMutex)
{
    takeOverAdoptions();
    for (std::size_t index = 0; index < kMaxConnections; ++index) {
        const std::optional<uint64> connection = slotConnection(index);
        if (connection && closedConnections.count(*connection) != 0) {
            retireConnectionSlots(*connection);
        }
    }
    reclaimRetiredSlots();
    freeUnreadSnapshots();
}

// A client's entries as the GUI side holds them; none when it has neither entries nor stamps.
std::optional<ClientView> clientViewOf(ClientKey key) CV_REQUIRES(storeMutex)
{
    ClientView view;
    view.key = key;
    view.ignored = ignoredClients.count(key) != 0;
    if (const auto level = clientTargetDBs.find(key); level != clientTargetDBs.end()) {
        view.hasTarget = true;
        view.targetDB = level->second;
    }
    if (const auto boost = clientNormalizeOverrides.find(key); boost != clientNormalizeOverrides.end()) {
        view.hasBoost = true;
        view.boost = boost->second;
    }
    const auto stamps = clientChanges.find(key);
    if (stamps != clientChanges.end()) {
        view.changed = stamps->second;
    }
    const bool held = view.ignored || view.hasTarget || view.hasBoost || stamps != clientChanges.end();
    return held ? std::optional<ClientView>(view) : std::nullopt;
}

SharedConst<ClientTable> buildClientTable() CV_REQUIRES(storeMutex)
{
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
    if (clients.empty()) {
        return {};
    }
    std::vector<ClientView> views;
    views.reserve(clients.size());
    for (auto& [key, view] : clients) {
        view.key = key;
        views.push_back(view);
    }
    return SharedConst<ClientTable>::of(ClientTable(std::move(views)));
}

// The published table with the changed clients' chunks copied and the erased connections' dropped;
// every other chunk is shared.
SharedConst<ClientTable> updateClientTable() CV_REQUIRES(storeMutex)
{
    // noteClientChange turns more clients than a chunk copy saves into `all`.
    if (clientTableChanges.all) {
        return buildClientTable();
    }
    ClientTable table = publishedClients ? *publishedClients : ClientTable{};
    // The connections first: a client noted after its connection was erased holds entries again.
    for (const uint64 connection : clientTableChanges.connections) {
        table.eraseRange(ClientKey{connection, 0}, ClientKey{connection, kLastClientID});
    }
    for (const ClientKey& key : clientTableChanges.clients) {
        if (const std::optional<ClientView> view = clientViewOf(key)) {
            table.put(*view);
        } else {
            table.erase(key);
        }
    }
    return table.empty() ? SharedConst<ClientTable>{} : SharedConst<ClientTable>::of(std::move(table));
}

RememberedView rememberedViewOf(const std::string& uuid) CV_REQUIRES(storeMutex)
{
    RememberedView view;
    view.uuid = uuid;
    view.ignored = persistentIgnored.count(uuid) != 0;
    if (const auto level = persistentTargetDBs.find(uuid); level != persistentTargetDBs.end()) {
        view.hasTarget = true;
        view.targetDB = level->second;
    }
    if (const auto boost = persistentClientNormalizeOverrides.find(uuid);
        boost != persistentClientNormalizeOverrides.end()) {
        view.hasBoost = true;
        view.boost = boost->second;
    }
    return view;
}

SharedConst<RememberedTable> buildRememberedTable() CV_REQUIRES(storeMutex)
{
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
    if (remembered.empty()) {
        return {};
    }
    std::vector<RememberedView> views;
    views.reserve(remembered.size());
    for (auto& [uuid, view] : remembered) {
        view.uuid = uuid;
        views.push_back(std::move(view));
    }
    return SharedConst<RememberedTable>::of(RememberedTable(std::move(views)));
}

// The published table with the changed identifiers' chunks copied; every other chunk is shared.
SharedConst<RememberedTable> updateRememberedTable() CV_REQUIRES(storeMutex)
{
    // noteRememberedChange turns more than kMostChunkCopies identifiers into `all`.
    if (rememberedChanges.all) {
        return buildRememberedTable();
    }
    RememberedTable table = publishedRemembered ? *publishedRemembered : RememberedTable{};
    for (const std::string& uuid : rememberedChanges.identifiers) {
        RememberedView view = rememberedViewOf(uuid);
        if (view.empty()) {
            table.erase(uuid);
        } else {
            table.put(std::move(view));
        }
    }
    return table.empty() ? SharedConst<RememberedTable>{} : SharedConst<RememberedTable>::of(std::move(table));
}

std::unique_ptr<StoreSnapshot> buildSnapshot() CV_REQUIRES(storeMutex)
{
    auto snapshot = std::make_unique<StoreSnapshot>();
    snapshot->version = editVersion();
    snapshot->pluginEnabled = pluginEnabled;
    snapshot->globalNormalize = globalNormalize;
    snapshot->targetLevelDB = targetLevelDB;
    snapshot->quietPauses = quietPauses;
    snapshot->resetAt = resetAt;

    if (clientTableChanges.any()) {
        publishedClients = updateClientTable();
        clientTableChanges = ClientTableChanges{{}, {}, false};
    }
    snapshot->clients = publishedClients;
    if (rememberedChanges.all || !rememberedChanges.identifiers.empty()) {
        publishedRemembered = updateRememberedTable();
        rememberedChanges = RememberedChanges{{}, false};
    }
    snapshot->remembered = publishedRemembered;
    return snapshot;
}

template <typename Table>
void eraseConnection(Table& table, uint64 connection)
{
    table.erase(table.lower_bound(ClientKey{connection, 0}), table.upper_bound(ClientKey{connection, kLastClientID}));
}

// The end of every edit: the snapshot goes out, then closed connections' slots are taken back and
// shutdown's forgets made; neither order carries weight (settings/store_concurrency.h, order 2). A
// client's forget is its mark, which voids every older snapshot's entries for it, so it holds even
// when this publication fails.
void publishThenForget() CV_REQUIRES(storeMutex)
{
    try {
        publishSnapshot(buildSnapshot());
        publicationOwed = false;
    } catch (...) {
        // Out of memory: the audio side keeps the last snapshot until a later view or edit
        // publishes, without the entries of anyone forgotten since it went out.
        publicationOwed = true;
        if (forgottenSincePublished) {
            voidEntriesBefore(editVersion());
        }
    }
    if (!publicationOwed) {
        forgottenSincePublished = false;
    }
    // After the snapshot (or the void of older ones): a state begun meanwhile in a slot a forget
    // found free may have used the departed speaker's entries.
    forgetSpeakersOfSlotsClaimedMeanwhile();
    ++lastEditVersion;
    for (const uint64 connection : pendingForgets.connections) {
        retireConnectionSlots(connection);
    }
    if (pendingForgets.all) {
        forgetAllSpeakerStates();
    }
    if (pendingForgets.allSlots) {
        retireAllSlots();
    }
    pendingForgets = PendingForgets{};
}


// The client-ID entries and the speaker states of a connection, as at its close.
void forgetConnectionEntries(uint64 connection) CV_REQUIRES(storeMutex)
{
    // The entries first: erasing needs no memory, so they go even when nothing else can be noted.
    forgottenSincePublished = true;
    eraseConnection(ignoredClients, connection);
    eraseConnection(clientTargetDBs, connection);
    eraseConnection(clientNormalizeOverrides, connection);
    eraseConnection(clientChanges, connection);
    forgetConnectionIdentities(connection);
    noteConnectionErased(connection);
    try {
        pendingForgets.connections.push_back(connection);
    } catch (...) {
        // No memory to note the connection: every slot is taken back instead, its speakers' with them.
        pendingForgets.allSlots = true;
    }
}

void enterStore() CV_ACQUIRE(storeMutex)
{
    // The thread's exception state lives in this library's thread-local storage, which the loader
    // allocates at its first use: used here, at the first view (init), a later bad_alloc can still
    // be thrown when memory has run out, instead of the loader aborting the process.
    void* volatile exceptionState = abi::__cxa_get_globals();
    static_cast<void>(exceptionState);
    storeMutex.lock();
    try {
        takeOverFromAudioSide();
    } catch (...) {
        storeMutex.unlock();
        throw;
    }
}

}  // namespace

// Reached only through the members of the remembered tables, which are guarded by storeMutex.
void noteRememberedChange(const std::string& uuid) CV_NO_THREAD_SAFETY_ANALYSIS
{
    if (rememberedChanges.all) {
        return;
    }
    rememberedChanges.identifiers.insert(uuid);
    if (rememberedChanges.identifiers.size() > kMostChunkCopies) {
        noteRememberedTablesReplaced();
    }
}

void noteRememberedTablesReplaced() CV_NO_THREAD_SAFETY_ANALYSIS
{
    rememberedChanges.all = true;
    rememberedChanges.identifiers.clear();
}

StoreView::StoreView()
{
    enterStore();
}

StoreView::~StoreView()
{
    if (publicationOwed) {
        publishThenForget();
    }
    storeMutex.unlock();
}

StoreEdit::StoreEdit()
{
    enterStore();
}

StoreEdit::~StoreEdit()
{
    publishThenForget();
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
    quietPauses = false;
    persistentIgnored.clear();
    persistentTargetDBs.clear();
    persistentClientNormalizeOverrides.clear();
    ignoredClients.clear();
    clientTargetDBs.clear();
    clientNormalizeOverrides.clear();
    clientChanges.clear();
    noteClientTablesReplaced();
    resetAt = editVersion();
}

void forgetClient(ClientKey key)
{
    // First, and without memory: from here on no buffer of this speaker uses an older snapshot's entries.
    forgetSpeakerState(key, editVersion());
    forgottenSincePublished = true;
    // A client with no entries (most leaves and joins) changes nothing the next snapshot must rebuild.
    const std::size_t erased = ignoredClients.erase(key) + clientTargetDBs.erase(key) +
                               clientNormalizeOverrides.erase(key) + clientChanges.erase(key);
    forgetIdentity(key);
    if (erased != 0) {
        noteClientChange(key);
    }
}

void forgetClientsWhere(const std::function<bool(ClientKey)>& forget)
{
    // Each key is stepped past before forgetClient erases it from every table.
    const auto forgetIn = [&](auto& table) CV_REQUIRES(storeMutex) {
        for (auto entry = table.begin(); entry != table.end();) {
            const ClientKey key = keyOf(*entry);
            ++entry;
            if (forget(key)) {
                forgetClient(key);
            }
        }
    };
    forgetIn(ignoredClients);
    forgetIn(clientTargetDBs);
    forgetIn(clientNormalizeOverrides);
    forgetIn(clientChanges);
}

namespace {

// Makes the spare note when there is none; without memory, leaves none.
void readySpareClosedNote() CV_REQUIRES(storeMutex)
{
    if (!spareClosedNote.empty()) {
        return;
    }
    try {
        std::set<uint64> maker{0};
        spareClosedNote = maker.extract(maker.begin());
    } catch (...) {
    }
}

}  // namespace

void forgetConnection(uint64 connection)
{
    // Noted before anything else, from the spare note made beforehand, so that the note needs no memory.
    if (closedConnections.count(connection) == 0) {
        readySpareClosedNote();
        if (spareClosedNote.empty()) {
            closeUnnoted = true;
        } else {
            spareClosedNote.value() = connection;
            closedConnections.insert(std::move(spareClosedNote));
        }
    }
    forgetConnectionEntries(connection);
    // The next close's note, made while there may still be memory.
    readySpareClosedNote();
}

void connectionOpened(uint64 connection)
{
    // What late buffers of the closed connection adopted goes with it.
    auto note = closedConnections.extract(connection);
    if (!note.empty() || closeUnnoted) {
        forgetConnectionEntries(connection);
    }
    if (!note.empty() && spareClosedNote.empty()) {
        spareClosedNote = std::move(note);
    }
}

void forgetAllAgcStates()
{
    pendingForgets.all = true;
}

void takeBackAllSlots()
{
    pendingForgets.allSlots = true;
}

void forgetClosedConnections()
{
    for (const uint64 connection : closedConnections) {
        forgetConnectionEntries(connection);
    }
    closedConnections.clear();
    closeUnnoted = false;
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
    if (changes.quietPauses) {
        quietPauses = *changes.quietPauses;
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
    state.quietPauses = quietPauses;
    state.persistentIgnored = persistentIgnored;
    state.persistentTargetDBs = persistentTargetDBs;
    state.persistentClientNormalizeOverrides = persistentClientNormalizeOverrides;
    return state;
}

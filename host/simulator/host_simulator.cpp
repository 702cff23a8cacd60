/*
 * Plays the TeamSpeak client towards a plug-in: the plug-in gets a table of C functions that
 * answer from state which the driving program sets up beforehand and inspects afterwards. Those
 * functions are static and reach the state through the single Host from instance(), under its
 * mutex_. Strings and lists go out as malloc blocks entered in outstanding_, and freeMemory takes
 * back only blocks it finds there. Actions registered by the driving program run with the lock
 * released, since they may lead back into these same functions. A slot without a simulated
 * function aborts the process when called.
 */
#include "host/simulator/host_simulator.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace hostsim {

namespace {

// Every slot the plug-in must never call fails loudly, naming its position.
template <std::size_t Position>
void trap()
{
    std::fprintf(stderr, "host simulator: the plug-in called host function %zu, which it must never use\n",
                 Position);
    std::abort();
}

// The pack expands to a separate instantiation of trap per slot: a C function pointer carries no
// data, so the position has to be part of the function itself.
template <std::size_t... Positions>
constexpr std::array<OpaqueHostFunction, kHostFunctionCount> makeTraps(std::index_sequence<Positions...>)
{
    return {&trap<Positions>...};
}

}  // namespace

Host& Host::instance()
{
    static Host host;
    return host;
}

void Host::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    nicknames_.clear();
    uniqueIdentifiers_.clear();
    requests_.clear();
    requestActions_.clear();
    // The keys are the malloc blocks themselves, lists included, so outstandingLists_ is only
    // cleared afterwards and must not be freed as well. A block released by the plug-in after this
    // point has no entry any more and counts as an invalid release.
    for (auto& entry : outstanding_) {
        std::free(entry.first);
    }
    outstanding_.clear();
    outstandingLists_.clear();
    openTabs_.clear();
    inSight_.clear();
    ownClients_.clear();
    listsFail_ = false;
    released_ = 0;
    invalidReleases_ = 0;
    messages_.clear();
    currentConnection_ = 1;
    infoUpdates_.clear();
    infoUpdateAction_ = nullptr;
    configPathUnterminated_ = false;
}

TS3Functions Host::functions() const
{
    static constexpr auto traps = makeTraps(std::make_index_sequence<kHostFunctionCount>{});
    TS3Functions table;
    // The copy below treats the table as a plain array of pointers. Should kHostFunctionCount and
    // the table's layout drift apart, this stops the build before slots stay unset or the copy
    // runs over the end.
    static_assert(sizeof(table) == sizeof(traps));
    // The traps go in first and the real functions replace some of them; the other way round the
    // copy would wipe the real ones out.
    std::memcpy(&table, traps.data(), sizeof(table));
    table.freeMemory = &Host::freeMemory;
    table.getClientVariableAsString = &Host::getClientVariableAsString;
    table.getConfigPath = &Host::getConfigPath;
    table.printMessageToCurrentTab = &Host::printMessageToCurrentTab;
    table.getCurrentServerConnectionHandlerID = &Host::getCurrentServerConnectionHandlerID;
    table.requestInfoUpdate = &Host::requestInfoUpdate;
    table.getClientID = &Host::getClientID;
    table.getClientList = &Host::getClientList;
    table.getServerConnectionHandlerList = &Host::getServerConnectionHandlerList;
    return table;
}

// Takes no lock itself: both setters lock mutex_, which is not recursive, so holding it here would
// hang.
void Host::setClient(uint64 connection, anyID clientID, const std::string& nickname, const std::string& uuid)
{
    setNickname(connection, clientID, HostAnswer::of(nickname));
    setUniqueIdentifier(connection, clientID, HostAnswer::of(uuid));
}

void Host::setNickname(uint64 connection, anyID clientID, HostAnswer answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    nicknames_[{connection, clientID}] = std::move(answer);
}

void Host::setUniqueIdentifier(uint64 connection, anyID clientID, HostAnswer answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    uniqueIdentifiers_[{connection, clientID}] = std::move(answer);
}

// Drops only the answers about the client. If it was set in sight or as the user's own,
// getClientList goes on listing it until setInSight or closeTab takes it out.
void Host::removeClient(uint64 connection, anyID clientID)
{
    std::lock_guard<std::mutex> lock(mutex_);
    nicknames_.erase({connection, clientID});
    uniqueIdentifiers_.erase({connection, clientID});
}

void Host::setInSight(uint64 connection, anyID clientID, bool inSight)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (inSight) {
        inSight_.insert({connection, clientID});
        openTabs_.insert(connection);
    } else {
        // The tab stays open when its last client goes out of sight; only closeTab and reset close
        // it.
        inSight_.erase({connection, clientID});
    }
}

void Host::setOwnClient(uint64 connection, anyID clientID)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ownClients_[connection] = clientID;
    openTabs_.insert(connection);
}

void Host::openTab(uint64 connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    openTabs_.insert(connection);
}

void Host::closeTab(uint64 connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    openTabs_.erase(connection);
    ownClients_.erase(connection);
    // Keys sort by connection first and client second, so this range holds the connection's 16-bit
    // client IDs from 0 to 0xFFFF. Closing connection 2 erases {2, 5} and leaves {3, 1}.
    inSight_.erase(inSight_.lower_bound({connection, 0}), inSight_.upper_bound({connection, 0xFFFF}));
}

void Host::setListsFail(bool fail)
{
    std::lock_guard<std::mutex> lock(mutex_);
    listsFail_ = fail;
}

std::size_t Host::outstandingLists() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return outstandingLists_.size();
}

void Host::setConfigDirectory(const std::string& directory)
{
    std::lock_guard<std::mutex> lock(mutex_);
    configDirectory_ = directory;
}

std::string Host::configDirectory() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return configDirectory_;
}

void Host::setConfigPathUnterminated(bool unterminated)
{
    std::lock_guard<std::mutex> lock(mutex_);
    configPathUnterminated_ = unterminated;
}

void Host::onNextRequest(uint64 connection, anyID clientID, std::size_t property, std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A second action for the same client and property replaces one still waiting; they do not
    // queue.
    requestActions_[{{connection, clientID}, property}] = std::move(action);
}

void Host::setCurrentConnection(uint64 connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    currentConnection_ = connection;
}

void Host::onInfoUpdate(std::function<void(const InfoUpdate&)> action)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Stays in place for later updates until it is replaced or reset; an empty function switches
    // it off.
    infoUpdateAction_ = std::move(action);
}

std::vector<InfoUpdate> Host::infoUpdates() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return infoUpdates_;
}

std::vector<std::string> Host::messages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

int Host::requests(uint64 connection, anyID clientID, std::size_t property) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Looked up with find, as operator[] would add an entry and cannot be used in a const method.
    const auto found = requests_.find({{connection, clientID}, property});
    return found == requests_.end() ? 0 : found->second;
}

int Host::totalRequests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int total = 0;
    for (const auto& entry : requests_) {
        total += entry.second;
    }
    return total;
}

std::size_t Host::outstandingStrings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A list is entered in both containers, a string only in outstanding_. With three blocks out,
    // two of them lists, this gives 1, and it cannot drop below zero.
    return outstanding_.size() - outstandingLists_.size();
}

std::size_t Host::releasedStrings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
}

std::size_t Host::invalidReleases() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return invalidReleases_;
}

// Null is never entered in outstanding_, so releasing it counts as an invalid release too.
unsigned int Host::freeMemory(void* pointer)
{
    Host& host = instance();
    std::lock_guard<std::mutex> lock(host.mutex_);
    const auto found = host.outstanding_.find(pointer);
    if (found == host.outstanding_.end()) {
        // Never freed here: a double release is reported, not turned into a crash.
        ++host.invalidReleases_;
        return 1;
    }
    std::free(found->first);
    host.outstanding_.erase(found);
    // The lists are counted apart, so that the strings' counts stay those of the strings.
    if (host.outstandingLists_.erase(pointer) == 0) {
        ++host.released_;
    }
    return kHostOk;
}

unsigned int Host::getClientVariableAsString(uint64 connection, anyID clientID, std::size_t property,
                                             char** result)
{
    constexpr unsigned int kErrorInvalidClient = 0x200;
    Host& host = instance();
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(host.mutex_);
        const auto found = host.requestActions_.find({{connection, clientID}, property});
        if (found != host.requestActions_.end()) {
            // Taken out of the map before it runs, so that a request for the same property made
            // from within the action is answered normally and does not start the action again.
            action = std::move(found->second);
            host.requestActions_.erase(found);
        }
    }
    // Outside the lock: the action may call into the plug-in, which asks the host again.
    if (action) {
        action();
    }
    std::lock_guard<std::mutex> lock(host.mutex_);
    try {
        // Counted after the action, so requests made inside it count first. Requests that end in
        // an error below count as well. A new key allocates, hence the try.
        ++host.requests_[{{connection, clientID}, property}];
    } catch (...) {
        return kErrorInvalidClient;
    }

    const auto& answers = property == CLIENT_NICKNAME ? host.nicknames_ : host.uniqueIdentifiers_;
    const auto found = answers.find({connection, clientID});
    // Properties below CLIENT_NICKNAME are answered from the unique identifiers. Those above it
    // fail here, even if the lookup found the client in that map.
    if (property > CLIENT_NICKNAME || found == answers.end() ||
        found->second.kind == HostAnswer::Kind::Failure) {
        return kErrorInvalidClient;
    }
    if (found->second.kind == HostAnswer::Kind::NullOnSuccess) {
        // The result pointer is not written here: the caller is left with whatever it held before
        // the call.
        return kHostOk;
    }
    const std::string& text = found->second.value;
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) {
        return kErrorInvalidClient;
    }
    // The extra byte carries the terminator: "Bob" takes a block of 4 bytes.
    std::memcpy(copy, text.c_str(), text.size() + 1);
    // A host written in C answers an error when its own memory runs out; it throws nothing.
    try {
        host.outstanding_[copy] = text;
    } catch (...) {
        // The assignment can throw after operator[] has already added the entry, so the entry goes
        // before the block is freed; left behind, it would let freeMemory free the block a second
        // time.
        host.outstanding_.erase(copy);
        std::free(copy);
        return kErrorInvalidClient;
    }
    *result = copy;
    // The block is already handed over and recorded at this point, so with FailureWithValue it
    // stays outstanding despite the error code until the plug-in releases it.
    return found->second.kind == HostAnswer::Kind::FailureWithValue ? kErrorInvalidClient : kHostOk;
}

void Host::getConfigPath(char* path, std::size_t maxLen)
{
    Host& host = instance();
    std::lock_guard<std::mutex> lock(host.mutex_);
    // With no room even for the terminator nothing is written; maxLen - 1 below would wrap around
    // to a huge length.
    if (maxLen == 0) {
        return;
    }
    if (host.configPathUnterminated_) {
        std::memset(path, 'x', maxLen);
        return;
    }
    // A directory that does not fit is cut short without notice: "/nonexistent/" with maxLen 8
    // gives the 7 characters "/nonexi" and the terminator at index 7.
    const std::size_t length = std::min(host.configDirectory_.size(), maxLen - 1);
    std::memcpy(path, host.configDirectory_.data(), length);
    path[length] = '\0';
}

void Host::printMessageToCurrentTab(const char* message)
{
    Host& host = instance();
    std::lock_guard<std::mutex> lock(host.mutex_);
    // A host written in C throws nothing: a message it has no memory for is lost.
    try {
        host.messages_.emplace_back(message);
    } catch (...) {
    }
}

uint64 Host::getCurrentServerConnectionHandlerID()
{
    Host& host = instance();
    std::lock_guard<std::mutex> lock(host.mutex_);
    return host.currentConnection_;
}

unsigned int Host::requestInfoUpdate(uint64 connection, PluginItemType type, uint64 item)
{
    Host& host = instance();
    const InfoUpdate update{connection, type, item};
    std::function<void(const InfoUpdate&)> action;
    {
        std::lock_guard<std::mutex> lock(host.mutex_);
        // Recorded before the action runs, so the action already finds this update in
        // infoUpdates().
        host.infoUpdates_.push_back(update);
        // Copied, not moved, because it serves later updates too; the copy also lets the action
        // call onInfoUpdate while it is running.
        action = host.infoUpdateAction_;
    }
    // Outside the lock: the action calls back into the plug-in, which may ask the host again.
    if (action) {
        action(update);
    }
    return kHostOk;
}

// The caller must hold mutex_, as the bookkeeping is changed here without locking. An empty input
// still yields a block with just the closing 0, so null means only that memory ran out.
template <typename Value>
Value* Host::handOutList(const std::vector<Value>& values)
{
    auto* list = static_cast<Value*>(std::malloc((values.size() + 1) * sizeof(Value)));
    if (list == nullptr) {
        return nullptr;
    }
    std::copy(values.begin(), values.end(), list);
    // The 0 marks the end for the reader: {4, 7} goes out as 4, 7, 0. An ID of 0 inside the values
    // would therefore cut the list short.
    list[values.size()] = 0;
    try {
        // Entered here so that freeMemory accepts the block, and in outstandingLists_ so that it
        // is not counted as a string. If either step throws, the handler undoes the first and
        // frees the block.
        outstanding_[list] = "list";
        outstandingLists_.insert(list);
    } catch (...) {
        outstanding_.erase(list);
        std::free(list);
        return nullptr;
    }
    return list;
}

unsigned int Host::getClientID(uint64 connection, anyID* result)
{
    constexpr unsigned int kErrorNotConnected = 0x300;
    Host& host = instance();
    std::lock_guard<std::mutex> lock(host.mutex_);
    const auto own = host.ownClients_.find(connection);
    // Opening a tab alone gives it no own client, so this fails until setOwnClient was called for
    // the connection. The result is left unwritten then.
    if (own == host.ownClients_.end()) {
        return kErrorNotConnected;
    }
    *result = own->second;
    return kHostOk;
}

unsigned int Host::getClientList(uint64 connection, anyID** result)
{
    constexpr unsigned int kErrorNotConnected = 0x300;
    Host& host = instance();
    std::lock_guard<std::mutex> lock(host.mutex_);
    // A closed tab is an error, while an open one with nobody in sight and no own client succeeds
    // with a list holding only the closing 0.
    if (host.listsFail_ || host.openTabs_.count(connection) == 0) {
        return kErrorNotConnected;
    }
    // A set, because the own client may also be in sight and must be listed once: 5 and 9 in sight
    // with own client 5 go out as 5, 9, 0.
    std::set<anyID> clients;
    // Starts at the connection's lowest possible key and stops at the first key of another
    // connection, which the ordering of inSight_ makes sufficient.
    for (auto key = host.inSight_.lower_bound({connection, 0}); key != host.inSight_.end() && key->first == connection;
         ++key) {
        clients.insert(key->second);
    }
    if (const auto own = host.ownClients_.find(connection); own != host.ownClients_.end()) {
        clients.insert(own->second);
    }
    anyID* list = host.handOutList(std::vector<anyID>(clients.begin(), clients.end()));
    if (list == nullptr) {
        return kErrorNotConnected;
    }
    *result = list;
    return kHostOk;
}

unsigned int Host::getServerConnectionHandlerList(uint64** result)
{
    constexpr unsigned int kErrorNoMemory = 0x5;
    Host& host = instance();
    std::lock_guard<std::mutex> lock(host.mutex_);
    if (host.listsFail_) {
        return kErrorNoMemory;
    }
    // The tabs go out in ascending order of connection, not in the order they were opened. With
    // none open the call still succeeds and the list holds only the closing 0.
    uint64* list = host.handOutList(std::vector<uint64>(host.openTabs_.begin(), host.openTabs_.end()));
    if (list == nullptr) {
        return kErrorNoMemory;
    }
    *result = list;
    return kHostOk;
}

}  // namespace hostsim

// Stands in for the TeamSpeak 3 client: the host functions the plug-in calls, the clients it
// asks about, the chat tab it prints to, and the configuration directory it reads.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ts3api/ts3_sdk.h"

namespace hostsim {

// How the host answers a request for one client variable.
struct HostAnswer {
    enum class Kind { Value, Failure, NullOnSuccess, FailureWithValue };
    Kind kind = Kind::Failure;
    std::string value;

    static HostAnswer of(std::string text) { return {Kind::Value, std::move(text)}; }
    static HostAnswer failure() { return {Kind::Failure, {}}; }
    static HostAnswer nullOnSuccess() { return {Kind::NullOnSuccess, {}}; }
    // An error code, and yet a string handed out that the caller must give back.
    static HostAnswer failureWith(std::string text) { return {Kind::FailureWithValue, std::move(text)}; }
};

// A request of the plug-in that the client draw an item of its info frame again.
struct InfoUpdate {
    uint64 connection = 0;
    PluginItemType type = PLUGIN_SERVER;
    uint64 item = 0;
};

inline bool operator==(const InfoUpdate& a, const InfoUpdate& b)
{
    return a.connection == b.connection && a.type == b.type && a.item == b.item;
}

// The host functions are plain C pointers without user data, so there is one host per process.
class Host {
public:
    static Host& instance();

    // Forgets clients, messages, requests and handed-out strings; keeps the config directory.
    void reset();

    // The 230-entry table handed to the plug-in: nine real functions, traps everywhere else.
    TS3Functions functions() const;

    void setClient(uint64 connection, anyID clientID, const std::string& nickname, const std::string& uuid);
    void setNickname(uint64 connection, anyID clientID, HostAnswer answer);
    void setUniqueIdentifier(uint64 connection, anyID clientID, HostAnswer answer);
    void removeClient(uint64 connection, anyID clientID);

    // Who the client lists as there (getClientList): clients in sight, and the user's own client
    // (getClientID); their tab is listed open (getServerConnectionHandlerList) from then on.
    void setInSight(uint64 connection, anyID clientID, bool inSight);
    void setOwnClient(uint64 connection, anyID clientID);
    void openTab(uint64 connection);
    void closeTab(uint64 connection);
    // Both lists answer with an error code and no array, as a client in trouble might.
    void setListsFail(bool fail);
    // Arrays handed out by the two lists and not yet given back through freeMemory.
    std::size_t outstandingLists() const;

    // The directory handed out by getConfigPath; it must end in "/".
    void setConfigDirectory(const std::string& directory);
    std::string configDirectory() const;
    // Fills the whole buffer without a terminator, as a broken host might.
    void setConfigPathUnterminated(bool unterminated);

    // Runs `action` once, the next time the plug-in asks for this property of this client and
    // before it is answered: lets a test step into the plug-in while one of its calls waits on the host.
    void onNextRequest(uint64 connection, anyID clientID, std::size_t property, std::function<void()> action);

    // The server tab the user looks at, as getCurrentServerConnectionHandlerID answers (1 after reset).
    void setCurrentConnection(uint64 connection);
    // Runs on every requestInfoUpdate, outside the host's lock and before it returns, as the client
    // may draw the item (calling ts3plugin_infoData) at once.
    void onInfoUpdate(std::function<void(const InfoUpdate&)> action);
    std::vector<InfoUpdate> infoUpdates() const;

    std::vector<std::string> messages() const;
    // How often the plug-in asked for this property of this client.
    int requests(uint64 connection, anyID clientID, std::size_t property) const;
    int totalRequests() const;
    // Strings handed to the plug-in and not yet given back through freeMemory.
    std::size_t outstandingStrings() const;
    std::size_t releasedStrings() const;
    // freeMemory calls with a pointer that was never handed out or was released already.
    std::size_t invalidReleases() const;

private:
    Host() = default;

    static unsigned int freeMemory(void* pointer);
    static unsigned int getClientVariableAsString(uint64 connection, anyID clientID, std::size_t property,
                                                  char** result);
    static void getConfigPath(char* path, std::size_t maxLen);
    static void printMessageToCurrentTab(const char* message);
    static uint64 getCurrentServerConnectionHandlerID();
    static unsigned int requestInfoUpdate(uint64 connection, PluginItemType type, uint64 item);
    static unsigned int getClientID(uint64 connection, anyID* result);
    static unsigned int getClientList(uint64 connection, anyID** result);
    static unsigned int getServerConnectionHandlerList(uint64** result);
    // A 0-terminated copy of `values` in a block the plug-in must give back; null when out of memory.
    template <typename Value>
    Value* handOutList(const std::vector<Value>& values);

    using ClientKey = std::pair<uint64, anyID>;
    using RequestKey = std::pair<ClientKey, std::size_t>;

    mutable std::mutex mutex_;
    std::map<ClientKey, HostAnswer> nicknames_;
    std::map<ClientKey, HostAnswer> uniqueIdentifiers_;
    std::map<RequestKey, int> requests_;
    std::map<RequestKey, std::function<void()>> requestActions_;
    std::map<void*, std::string> outstanding_;
    std::set<void*> outstandingLists_;
    std::set<uint64> openTabs_;
    std::set<ClientKey> inSight_;
    std::map<uint64, anyID> ownClients_;
    bool listsFail_ = false;
    std::size_t released_ = 0;
    std::size_t invalidReleases_ = 0;
    std::vector<std::string> messages_;
    uint64 currentConnection_ = 1;
    std::vector<InfoUpdate> infoUpdates_;
    std::function<void(const InfoUpdate&)> infoUpdateAction_;
    std::string configDirectory_ = "/nonexistent/";
    bool configPathUnterminated_ = false;
};

}  // namespace hostsim

#include "plugin/clients_present.h"

#include <algorithm>
#include <vector>

#include "settings/client_identities.h"
#include "settings/client_uuid.h"
#include "ts3api/host_functions.h"
#include "ts3api/host_memory.h"

namespace {

// Hands every element of a 0-terminated array the host allocated to `use`; the array goes back to
// the host however `use` ends.
template <typename Value, typename Use>
void forEachListed(Value* list, Use&& use)
{
    if (list == nullptr) {
        return;
    }
    const HostMemory givenBack(list);
    for (const Value* element = list; *element != 0; ++element) {
        use(*element);
    }
}

// The clients of every open tab, each with the identifier the host names (empty when it cannot);
// none when the host cannot list them. Calls the host, so outside the store.
std::vector<NamedClient> clientsListed()
{
    std::vector<NamedClient> present;
    if (ts3Functions.getServerConnectionHandlerList == nullptr || ts3Functions.getClientList == nullptr) {
        return present;
    }
    uint64* connections = nullptr;
    if (ts3Functions.getServerConnectionHandlerList(&connections) != kHostOk) {
        connections = nullptr;
    }
    std::vector<uint64> tabs;
    forEachListed(connections, [&](uint64 connection) { tabs.push_back(connection); });
    for (const uint64 connection : tabs) {
        anyID* clients = nullptr;
        if (ts3Functions.getClientList(connection, &clients) != kHostOk) {
            clients = nullptr;
        }
        std::vector<anyID> ids;
        forEachListed(clients, [&](anyID client) { ids.push_back(client); });
        for (const anyID client : ids) {
            present.emplace_back(ClientKey{connection, client}, getClientUUID(connection, client));
        }
    }
    std::sort(present.begin(), present.end(),
              [](const NamedClient& a, const NamedClient& b) { return a.first < b.first; });
    return present;
}

}  // namespace

void recheckClientsPresent()
{
    std::vector<NamedClient> present;
    try {
        present = clientsListed();
    } catch (...) {
        // Out of memory: nobody can be shown to be whom their entries were kept for.
        present.clear();
    }
    StoreEdit edit;
    keepOnlyNamedClients(present);
}

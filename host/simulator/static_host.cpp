/*
 * Puts a fixed array of identifiers in front of the simulator's function table. functions() saves
 * the simulator's table and returns a copy with two entries replaced; it must run before the
 * plug-in calls either, since both forward to the saved table. Lookups return pointers into the
 * array, and freeMemory recognises those pointers and only counts them. The counters are atomic,
 * while the array is not, so it must be filled before the plug-in starts calling.
 */
#include "host/simulator/static_host.h"

#include <atomic>
#include <cstring>

#include "host/simulator/host_simulator.h"

namespace hostsim {
namespace static_host {

namespace {

struct Answer {
    uint64 connection = 0;
    anyID clientID = 0;
    bool used = false;
    char uuid[kMaxIdentifier] = {};
};

Answer answers[kMaxClients];
std::atomic<int> requests{0};
std::atomic<int> released{0};
TS3Functions simulator;

bool handedOut(const void* pointer)
{
    for (const Answer& answer : answers) {
        // Only the exact start of an entry's text counts as handed out.
        if (answer.used && pointer == answer.uuid) {
            return true;
        }
    }
    return false;
}

unsigned int freeMemory(void* pointer)
{
    if (handedOut(pointer)) {
        // The entry stays in use, so the same pointer can be handed out and counted again.
        ++released;
        return 0;
    }
    // Strings of other properties come from the simulator.
    return simulator.freeMemory(pointer);
}

unsigned int getClientVariableAsString(uint64 connection, anyID clientID, std::size_t property, char** result)
{
    if (property != CLIENT_UNIQUE_IDENTIFIER) {
        return simulator.getClientVariableAsString(connection, clientID, property, result);
    }
    // Counted before the search, so lookups that find no client are included.
    ++requests;
    for (Answer& answer : answers) {
        if (answer.used && answer.connection == connection && answer.clientID == clientID) {
            *result = answer.uuid;
            return 0;
        }
    }
    return 1;
}

}  // namespace

void reset()
{
    for (Answer& answer : answers) {
        answer = Answer{};
    }
    requests = 0;
    released = 0;
}

void setIdentifier(uint64 connection, anyID clientID, const char* uuid)
{
    // An existing entry for the client wins over a free slot, so setting an identifier twice
    // replaces it. With all 512 slots taken by others, the call changes nothing.
    Answer* free = nullptr;
    for (Answer& answer : answers) {
        if (answer.used && answer.connection == connection && answer.clientID == clientID) {
            free = &answer;
            break;
        }
        if (!answer.used && free == nullptr) {
            free = &answer;
        }
    }
    if (free == nullptr) {
        return;
    }
    free->connection = connection;
    free->clientID = clientID;
    free->used = true;
    std::strncpy(free->uuid, uuid, kMaxIdentifier - 1);
    // strncpy writes no terminator when the text fills the 63 bytes it may use.
    free->uuid[kMaxIdentifier - 1] = '\0';
}

TS3Functions functions()
{
    simulator = Host::instance().functions();
    TS3Functions table = simulator;
    table.freeMemory = &freeMemory;
    table.getClientVariableAsString = &getClientVariableAsString;
    return table;
}

int identifierRequests()
{
    return requests.load();
}

int releases()
{
    return released.load();
}

int invalidReleases()
{
    return static_cast<int>(Host::instance().invalidReleases());
}

}  // namespace static_host
}  // namespace hostsim

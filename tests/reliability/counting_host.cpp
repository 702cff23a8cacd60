/*
 * Puts counting wrappers over four slots of the simulator's function table: each wrapper adds one
 * to a shared atomic counter, then forwards to the table saved in simulator. countingHostFunctions
 * has to run before a wrapper is called, since it fills that saved table. The count is not reset,
 * so a caller compares readings taken before and after.
 */
#include "tests/reliability/counting_host.h"

#include <atomic>

#include "host/simulator/host_simulator.h"

namespace reliability {

namespace {

std::atomic<int> calls{0};
TS3Functions simulator;

unsigned int freeMemory(void* pointer)
{
    ++calls;
    return simulator.freeMemory(pointer);
}

unsigned int getClientVariableAsString(uint64 connection, anyID clientID, std::size_t property, char** result)
{
    ++calls;
    return simulator.getClientVariableAsString(connection, clientID, property, result);
}

void getConfigPath(char* path, std::size_t maxLen)
{
    ++calls;
    simulator.getConfigPath(path, maxLen);
}

void printMessageToCurrentTab(const char* message)
{
    ++calls;
    simulator.printMessageToCurrentTab(message);
}

}  // namespace

TS3Functions countingHostFunctions()
{
    simulator = hostsim::Host::instance().functions();
    TS3Functions table = simulator;
    table.freeMemory = &freeMemory;
    table.getClientVariableAsString = &getClientVariableAsString;
    table.getConfigPath = &getConfigPath;
    table.printMessageToCurrentTab = &printMessageToCurrentTab;
    return table;
}

int hostCallCount()
{
    return calls.load();
}

}  // namespace reliability

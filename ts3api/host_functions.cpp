#include "ts3api/host_functions.h"

// Zero-initialised: all null until the host hands its table over.
TS3Functions ts3Functions;

namespace {
bool running = false;
}

bool hostFunctionsReceived()
{
    return ts3Functions.freeMemory != nullptr && ts3Functions.getClientVariableAsString != nullptr &&
           ts3Functions.getConfigPath != nullptr && ts3Functions.printMessageToCurrentTab != nullptr;
}

bool pluginRunning()
{
    return running && hostFunctionsReceived();
}

void setPluginRunning(bool isRunning)
{
    running = isRunning;
}

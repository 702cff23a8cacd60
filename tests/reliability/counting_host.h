// The simulator's function table with every call into the host counted on the way through.
#pragma once

#include "ts3api/ts3_sdk.h"

namespace reliability {

// Forwards to hostsim::Host; the other slots keep the simulator's traps.
TS3Functions countingHostFunctions();
int hostCallCount();

}  // namespace reliability

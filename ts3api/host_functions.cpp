#include "ts3api/host_functions.h"

// Zero-initialised: all null until the host hands its table over.
TS3Functions ts3Functions;

// The plug-in's copy of the host's function table; every call into the host goes through it.
#pragma once

#include "ts3api/ts3_sdk.h"

extern TS3Functions ts3Functions;

// The plug-in's copy of the host's function table; every call into the host goes through it.
#pragma once

#include "ts3api/ts3_sdk.h"

extern TS3Functions ts3Functions;

// Whether the host has handed its table over (every entry the plug-in calls is set); a hook that
// comes before does nothing, since it could not reach the host. Read without a lock by the voice
// hook: the host hands the table over before it calls any hook.
bool hostFunctionsReceived();

// From ts3plugin_init to ts3plugin_shutdown, with the host's table in place. Menu and hotkey events
// outside that time do nothing: no dialog, no file written. GUI thread.
bool pluginRunning();
void setPluginRunning(bool running);

// The user's own client on a connection: Calmvoice levels only what the user hears, never what
// they send, so nothing the plug-in does to a speaker applies to them. GUI thread.
#pragma once

#include "settings/client_key.h"

// Asks the host (getClientID); false when it cannot tell, as a host table without the call.
bool isOwnClient(ClientKey key);

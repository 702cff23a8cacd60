// The settings dialogs still on screen, so that stopping the plug-in, or a speaker leaving, can close them.
// One registry per platform, beside its view; GUI thread only.
#pragma once

#include "settings/client_key.h"

// Whether dialogs can be made, shown and destroyed now. On Linux that needs the client's Qt
// application: a widget left over once it is gone can be neither hidden nor destroyed safely.
bool widgetsUsable();

// Shows the most recently opened global settings dialog that is still open, in front and active;
// false when there is none.
bool bringGlobalDialogForward();

// Closes and destroys every settings dialog that is open; no button of ours runs afterwards. With the
// application gone or going down, touches no widget.
void closeOpenDialogs();

// The speaker left the server, or every speaker of the connection went with it: their client dialogs
// close, so that no button acts on whoever gets the client ID next. With the application gone or
// going down, touches no widget.
void closeSpeakerDialogs(ClientKey speaker);
void closeConnectionDialogs(uint64 connection);

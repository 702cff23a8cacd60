// The settings dialogs still on screen, so that stopping the plug-in, or a speaker leaving, can close them.
#pragma once

#include <optional>

#include "settings/client_key.h"

class QDialog;

// Whether an application is there to show, hide and destroy widgets. Without one a widget cannot be
// made, and one left over can be neither hidden nor destroyed safely; no event will reach it again.
bool widgetsUsable();

// Remembers a dialog until it is destroyed, with the speaker a client dialog was opened for; GUI thread only.
void trackOpenDialog(QDialog* dialog, std::optional<ClientKey> speaker);

// Closes and destroys every settings dialog that is open; no button of ours runs afterwards. With the
// application gone or going down, touches no widget.
void closeOpenDialogs();

// The speaker left the server, or every speaker of the connection went with it: their client dialogs
// close, so that no button acts on whoever gets the client ID next. With the application gone or
// going down, touches no widget.
void closeSpeakerDialogs(ClientKey speaker);
void closeConnectionDialogs(uint64 connection);

// False once the speaker `dialog` was opened for has gone, or the dialog was closed by shutdown, while
// one of its handlers may still be running.
bool speakerStillThere(const QDialog* dialog);

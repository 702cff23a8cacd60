// The settings dialogs still on screen, so that stopping the plug-in, or a speaker leaving, can close them.
#pragma once

#include <optional>
#include <string>

#include "settings/client_key.h"

class QDialog;
template <typename T>
class QPointer;

// Whether an application is there to show, hide and destroy widgets. Without one a widget cannot be
// made, and one left over can be neither hidden nor destroyed safely; no event will reach it again.
bool widgetsUsable();

// Remembers a dialog until it is destroyed, with the speaker a client dialog was opened for and the
// identifier the host named for it then (empty when it could not tell); GUI thread only.
void trackOpenDialog(QDialog* dialog, std::optional<ClientKey> speaker, const std::string& uuid = {});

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

// Whether a client dialog's button may act, asked once the host has named the client `uuid`: only
// while the dialog still exists, its speaker has not gone and the host names the identifier the
// dialog was opened for. False once the dialog is destroyed (a host call may run deferred deletions).
bool speakerStillThere(const QPointer<QDialog>& dialog, const std::string& uuid);

// "Calmvoice Client Settings: <nickname>": a speaker's own target level and boost.
#pragma once

#include <string>

#include "settings/client_key.h"
#include "ts3api/ts3_sdk.h"

class QDialog;

// Builds the dialog with its texts copied from the nickname (null when the host gave none),
// ready for showSettingsDialog; the nickname is not referred to afterwards. Its buttons act only
// while the host names the client by the identifier the dialog is shown for.
QDialog* buildClientSettingsDialog(uint64 serverConnectionHandlerID, anyID clientID, const char* nickname);

// Builds the dialog and shows it, remembered with the speaker and the identifier it was opened for.
void openClientSettingsDialog(ClientKey speaker, const char* nickname, const std::string& uuid);

// "Calmvoice Client Settings: <nickname>": a speaker's own target level and boost.
#pragma once

#include "ts3api/ts3_sdk.h"

class QDialog;

// Builds the dialog with its texts copied from the nickname (null when the host gave none),
// ready for showSettingsDialog; the nickname is not referred to afterwards. Its buttons act only
// while the host names the client by the identifier the dialog is shown for.
QDialog* buildClientSettingsDialog(uint64 serverConnectionHandlerID, anyID clientID, const char* nickname);

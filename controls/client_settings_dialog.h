// "Calmvoice Client Settings: <nickname>": a speaker's own target level and boost.
#pragma once

#include "ts3api/ts3_sdk.h"

class QDialog;

// Builds the dialog with its texts copied from the nickname (null when the host gave none),
// ready for showSettingsDialog; the nickname is not referred to afterwards.
QDialog* buildClientSettingsDialog(uint64 serverConnectionHandlerID, anyID clientID, const char* nickname);

// Builds the dialog and shows it, remembered with the speaker it was opened for.
void openClientSettingsDialog(uint64 serverConnectionHandlerID, anyID clientID, const char* nickname);

// The settings dialogs still on screen, so that stopping the plug-in can close them.
#pragma once

class QDialog;

// Remembers a dialog until it is destroyed; GUI thread only.
void trackOpenDialog(QDialog* dialog);

// Closes and destroys every settings dialog that is open; no button of ours runs afterwards.
void closeOpenDialogs();

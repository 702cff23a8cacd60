// The settings dialogs still on screen, so that stopping the plug-in can close them.
#pragma once

// Closes and destroys every settings dialog that is open; no button of ours runs afterwards.
void closeOpenDialogs();

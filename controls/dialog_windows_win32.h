// What the Win32 view and its registry of open dialogs share (Windows only).
#pragma once

#include <windows.h>

#include <optional>

#include "settings/client_key.h"

// Remembers a dialog window until it is destroyed; the keyboard hook serves it from now on. `global`:
// a global settings dialog, which its hotkey brings forward. Once every dialog is closed at shutdown,
// `releaseResources` gives back what the view holds for them.
void trackDialogWindow(HWND window, std::optional<ClientKey> speaker, bool global, void (*releaseResources)());
void untrackDialogWindow(HWND window);

// Whether the window is still one of the open dialogs and, for a client dialog, its speaker has not
// gone. False once it is destroyed (a host call may lead to a shutdown).
bool dialogWindowStillOpen(HWND window);

// How many times the plug-in has stopped in this process; any thread. A window opened before the
// latest stop outlived its shutdown (its thread was blocked) and belongs to no running plug-in.
unsigned pluginStops();

// What the Win32 view and its registry of open dialogs share (Windows only).
#pragma once

#include <windows.h>

#include <optional>

#include "settings/client_key.h"

// Remembers a dialog window until it is destroyed; the keyboard hook serves it from now on.
void trackDialogWindow(HWND window, std::optional<ClientKey> speaker);
void untrackDialogWindow(HWND window);

// Whether the window is still one of the open dialogs and, for a client dialog, its speaker has not
// gone. False once it is destroyed (a host call may lead to a shutdown).
bool dialogWindowStillOpen(HWND window);

// The window class, fonts and visual style the view holds; released once no dialog is open, at shutdown.
void releaseDialogResources();

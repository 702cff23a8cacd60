// Keeps this DLL mapped for the rest of the process (Windows only).
#pragma once

// For a window or timer of ours that only another thread can end: the client may unload the DLL
// once shutdown returns, and that thread would then call into unmapped code. Any thread.
void keepThisLibraryMapped();

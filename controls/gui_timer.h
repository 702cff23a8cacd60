// A timer on the GUI thread, for work that must come back a little later although the plug-in has
// no thread of its own: Qt's on Linux (gui_timer_qt.cpp), a Win32 thread timer, which the thread's
// message loop dispatches, on Windows (gui_timer_win32.cpp). GUI thread only.
#pragma once

struct GuiTimer {
    // Calls `tick` on this thread every `intervalMs` until stopped, in place of what it called
    // before; false where this thread has no event loop to run it.
    bool (*start)(int intervalMs, void (*tick)());
    void (*stop)();
    // Stops it and frees what it holds: before the library is unloaded, never from within `tick`.
    void (*release)();
};

// This platform's timer.
extern const GuiTimer platformGuiTimer;

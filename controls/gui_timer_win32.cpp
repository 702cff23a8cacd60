#include "controls/gui_timer.h"

#include <windows.h>

#include <atomic>

#include "controls/library_pin_win32.h"

namespace {

// A thread timer (no window): WM_TIMER reaches the message loop of the thread that set it, which
// calls onTimer from DispatchMessage. Only that thread can kill it; a stop from another thread
// leaves it to kill itself when it next fires, so these are read there.
std::atomic<UINT_PTR> timerId{0};
std::atomic<DWORD> timerThread{0};
std::atomic<void (*)()> onTick{nullptr};

VOID CALLBACK onTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    // Not the timer that is running now (stopped from another thread, the plug-in stopped, or a
    // later start elsewhere): it ends itself, calling nothing of the plug-in.
    void (*tick)() = onTick.load();
    if (id != timerId.load() || GetCurrentThreadId() != timerThread.load() || tick == nullptr) {
        KillTimer(nullptr, id);
        return;
    }
    tick();
}

bool start(int intervalMs, void (*tick)())
{
    onTick.store(tick);
    // The thread first: a timer that sees this id then sees its thread too.
    const DWORD thread = GetCurrentThreadId();
    const UINT_PTR running = thread == timerThread.load() ? timerId.load() : 0;
    timerThread.store(thread);
    const UINT_PTR made = SetTimer(nullptr, running, static_cast<UINT>(intervalMs), onTimer);
    timerId.store(made);
    return made != 0;
}

void stop()
{
    if (const UINT_PTR id = timerId.exchange(0); id != 0 && !KillTimer(nullptr, id)) {
        // Another thread's timer: it ends itself on its thread, in this DLL, which must stay mapped.
        keepThisLibraryMapped();
    }
}

void release()
{
    stop();
    onTick.store(nullptr);
}

}  // namespace

const GuiTimer platformGuiTimer{start, stop, release};

#include "controls/gui_timer.h"

#include <windows.h>

namespace {

// A thread timer (no window): WM_TIMER reaches the message loop of the thread that set it, which
// calls onTimer from DispatchMessage.
UINT_PTR timerId = 0;
void (*onTick)() = nullptr;

VOID CALLBACK onTimer(HWND, UINT, UINT_PTR, DWORD)
{
    if (onTick != nullptr) {
        onTick();
    }
}

bool start(int intervalMs, void (*tick)())
{
    onTick = tick;
    timerId = SetTimer(nullptr, timerId, static_cast<UINT>(intervalMs), onTimer);
    return timerId != 0;
}

void stop()
{
    if (timerId != 0) {
        KillTimer(nullptr, timerId);
        timerId = 0;
    }
}

void release()
{
    stop();
    onTick = nullptr;
}

}  // namespace

const GuiTimer platformGuiTimer{start, stop, release};

// The open dialogs as native windows, and the keyboard they are driven by. The client's message loop
// never calls IsDialogMessage for a window of ours, so a hook on each dialog thread's message queue
// hands the keys meant for a dialog to it: Tab and Shift+Tab between its controls, Enter, Esc.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "controls/dialog_windows_win32.h"
#include "controls/library_pin_win32.h"
#include "controls/open_dialogs.h"

namespace {

// How long a shutdown waits, in all, for other threads to close their dialogs.
constexpr ULONGLONG kOtherThreadsCloseMs = 2000;

struct OpenDialog {
    HWND window = nullptr;
    std::optional<ClientKey> speaker;
    bool global = false;
    bool speakerGone = false;
};

struct ThreadHook {
    DWORD thread = 0;
    HHOOK hook = nullptr;
};

// GUI thread only: the client calls the menu hook, its events and shutdown there.
std::vector<OpenDialog> openDialogs;
std::vector<ThreadHook> keyboardHooks;
void (*releaseViewResources)() = nullptr;

// Written at shutdown, read by each dialog's thread.
std::atomic<unsigned> stops{0};

bool isOpenDialog(HWND window)
{
    return std::any_of(openDialogs.begin(), openDialogs.end(),
                       [window](const OpenDialog& open) { return open.window == window; });
}

LRESULT CALLBACK keyboardHook(int code, WPARAM removal, LPARAM message)
{
    if (code == HC_ACTION && removal == PM_REMOVE) {
        auto* msg = reinterpret_cast<MSG*>(message);
        if (msg->hwnd != nullptr && msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) {
            HWND root = GetAncestor(msg->hwnd, GA_ROOT);
            // Handled: the client's loop then translates and dispatches nothing.
            if (isOpenDialog(root) && IsDialogMessageW(root, msg)) {
                msg->message = WM_NULL;
                msg->wParam = 0;
                msg->lParam = 0;
            }
        }
    }
    return CallNextHookEx(nullptr, code, removal, message);
}

void hookThisThread()
{
    const DWORD thread = GetCurrentThreadId();
    if (std::any_of(keyboardHooks.begin(), keyboardHooks.end(),
                    [thread](const ThreadHook& hooked) { return hooked.thread == thread; })) {
        return;
    }
    if (HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, keyboardHook, nullptr, thread); hook != nullptr) {
        keyboardHooks.push_back(ThreadHook{thread, hook});
    }
}

void unhookAll()
{
    for (const ThreadHook& hooked : keyboardHooks) {
        UnhookWindowsHookEx(hooked.hook);
    }
    keyboardHooks.clear();
}

// Closed, not destroyed: a leave may arrive while one of the dialog's own buttons waits on the host.
template <typename Belongs>
void closeDialogsOf(Belongs belongs)
{
    for (OpenDialog& open : openDialogs) {
        if (open.speaker && belongs(*open.speaker)) {
            open.speakerGone = true;
            PostMessageW(open.window, WM_CLOSE, 0, 0);
        }
    }
}

}  // namespace

void trackDialogWindow(HWND window, std::optional<ClientKey> speaker, bool global, void (*releaseResources)())
{
    releaseViewResources = releaseResources;
    hookThisThread();
    openDialogs.push_back(OpenDialog{window, speaker, global});
}

void untrackDialogWindow(HWND window)
{
    openDialogs.erase(std::remove_if(openDialogs.begin(), openDialogs.end(),
                                     [window](const OpenDialog& open) { return open.window == window; }),
                      openDialogs.end());
}

bool dialogWindowStillOpen(HWND window)
{
    return std::any_of(openDialogs.begin(), openDialogs.end(),
                       [window](const OpenDialog& open) { return open.window == window && !open.speakerGone; });
}

unsigned pluginStops()
{
    return stops.load();
}

bool widgetsUsable()
{
    return true;
}

bool bringGlobalDialogForward()
{
    for (auto open = openDialogs.rbegin(); open != openDialogs.rend(); ++open) {
        if (open->global && IsWindowVisible(open->window)) {
            if (IsIconic(open->window)) {
                ShowWindow(open->window, SW_RESTORE);
            }
            SetForegroundWindow(open->window);
            return true;
        }
    }
    return false;
}

void closeOpenDialogs()
{
    // Destroyed now, with everything of ours the system could still call: the client may unload the
    // DLL as soon as shutdown returns, and a window or hook left behind would call into nothing.
    std::vector<OpenDialog> dialogs;
    dialogs.swap(openDialogs);
    // From here on each window's procedure, on its own thread, only lets itself be destroyed.
    stops.fetch_add(1);
    const ULONGLONG deadline = GetTickCount64() + kOtherThreadsCloseMs;
    for (const OpenDialog& open : dialogs) {
        DWORD owner = GetWindowThreadProcessId(open.window, nullptr);
        if (owner == GetCurrentThreadId()) {
            DestroyWindow(open.window);
        } else if (owner != 0) {
            // Only its own thread may destroy a window; that thread runs the client's event loop. A
            // thread that does not come to it in time keeps its window: better than a client that
            // never quits.
            const ULONGLONG now = GetTickCount64();
            const UINT wait = now < deadline ? static_cast<UINT>(deadline - now) : 0;
            DWORD_PTR result = 0;
            SendMessageTimeoutW(open.window, WM_CLOSE, 0, 0, SMTO_NORMAL, wait, &result);
            // Left behind: its procedure must stay mapped until that thread destroys it.
            if (IsWindow(open.window)) {
                keepThisLibraryMapped();
            }
        }
    }
    unhookAll();
    if (releaseViewResources != nullptr) {
        releaseViewResources();
    }
}

void closeSpeakerDialogs(ClientKey speaker)
{
    closeDialogsOf([&](const ClientKey& key) { return key == speaker; });
}

void closeConnectionDialogs(uint64 connection)
{
    closeDialogsOf([&](const ClientKey& key) { return key.connection == connection; });
}

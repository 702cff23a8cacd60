// Renders both settings dialogs of calmvoice_win64.dll to PNG files as Wine shows them: the DLL is
// loaded through the host simulator, its menu items are clicked and each window's inside is copied
// off the screen as drawn (without the frame, as the Qt pictures are).
#include <windows.h>

#include <gdiplus.h>

#include <cstdio>
#include <string>

#include "controls/menu_items.h"
#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_library.h"

namespace {

constexpr uint64 kConnection = 1;
constexpr anyID kClientID = 7;
// image/png
constexpr CLSID kPngEncoder = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

// Runs this thread's message loop for about the given time, so that its windows can move, paint
// and handle posted messages. Each round empties the queue before it sleeps, so the wait can
// overrun slightly.
void pump(int milliseconds)
{
    const DWORD until = GetTickCount() + static_cast<DWORD>(milliseconds);
    while (GetTickCount() < until) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(10);
    }
}

// Finds the window by its exact title, copies its inside off the screen, writes the PNG and closes
// the window. False if there is no such window or the picture could not be written.
bool save(const wchar_t* title, const std::wstring& path)
{
    HWND window = FindWindowW(nullptr, title);
    if (window == nullptr) {
        std::fprintf(stderr, "render_dialogs_windows: no dialog \"%ls\"\n", title);
        return false;
    }
    // The pixels come from the screen, so whatever covers the window would be in the picture: it
    // is raised first. SWP_NOSIZE makes the two zeros for width and height count for nothing.
    SetWindowPos(window, HWND_TOP, 40, 40, 0, 0, SWP_NOSIZE);
    // The move and the repaint need messages handled before the copy.
    pump(500);
    RECT client{};
    // A client rectangle starts at 0,0, so its right and bottom are the width and height. Where it
    // lies on the screen comes from ClientToScreen: with a 3 pixel border and a 25 pixel caption,
    // a window at 40,40 has its inside at 43,68.
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    const int width = client.right;
    const int height = client.bottom;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    // Made to match the screen, not the memory context: a new memory context holds a monochrome
    // bitmap, and one made to match it would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    // GDI+ must not be given a bitmap that is still selected into a context, and DeleteObject
    // would fail on it.
    SelectObject(memory, previous);
    Gdiplus::GpBitmap* image = nullptr;
    // The file is written only if the image was made; otherwise image stays null and is not
    // disposed of.
    bool saved = Gdiplus::DllExports::GdipCreateBitmapFromHBITMAP(bitmap, nullptr, &image) == Gdiplus::Ok &&
                 Gdiplus::DllExports::GdipSaveImageToFile(image, path.c_str(), &kPngEncoder, nullptr) == Gdiplus::Ok;
    if (image != nullptr) {
        Gdiplus::DllExports::GdipDisposeImage(image);
    }
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // Posted, so the window closes while the pump below runs, before the caller opens the next
    // dialog. This happens even when the picture could not be written.
    PostMessageW(window, WM_CLOSE, 0, 0);
    pump(100);
    if (!saved) {
        std::fprintf(stderr, "render_dialogs_windows: cannot write %ls\n", path.c_str());
        return false;
    }
    std::printf("%ls\n", path.c_str());
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: render_dialogs_windows PLUGIN.dll OUTPUT_FOLDER\n");
        return 2;
    }
    const std::wstring output = argv[2];
    Gdiplus::GdiplusStartupInput startup;
    ULONG_PTR gdiplus = 0;
    if (Gdiplus::GdiplusStartup(&gdiplus, &startup, nullptr) != Gdiplus::Ok) {
        std::fprintf(stderr, "render_dialogs_windows: no GDI+\n");
        return 1;
    }

    // An empty configuration folder: the dialogs show the settings the plug-in starts with.
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // The process ID keeps the folders of two simultaneous runs apart.
    std::wstring wideFolder = std::wstring(temp) + L"calmvoice-render-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(wideFolder.c_str(), nullptr);
    hostsim::Host& host = hostsim::Host::instance();
    host.setConfigDirectory(std::string(wideFolder.begin(), wideFolder.end()));
    host.setClient(kConnection, kClientID, "Alice", "alice-uid=");

    std::string error;
    const std::wstring pluginPath = argv[1];
    auto library = hostsim::PluginLibrary::load(std::string(pluginPath.begin(), pluginPath.end()), false, error);
    if (!library || !library->missing().empty()) {
        std::fprintf(stderr, "render_dialogs_windows: %s\n", library ? "entry points missing" : error.c_str());
        return 1;
    }
    const hostsim::EntryPoints& plugin = library->entry();
    // The plug-in gets the host's functions before init, which may already call them.
    plugin.setFunctionPointers(host.functions());
    plugin.init();

    plugin.onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_GLOBAL_SETTINGS, 0);
    bool saved = save(L"Calmvoice Global Settings", output + L"\\global-settings-dialog-windows.png");
    plugin.onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_CLIENT_SETTINGS, kClientID);
    // The call stands left of && so that this dialog is still rendered when an earlier one failed;
    // one failure is enough for exit code 1.
    saved = save(L"Calmvoice Client Settings: Alice", output + L"\\client-settings-dialog-windows.png") && saved;
    plugin.configure(nullptr, nullptr);
    saved = save(L"Calmvoice Advanced Settings", output + L"\\advanced-settings-dialog-windows.png") && saved;

    // The plug-in shuts down while its library is still held; only then is the library let go.
    plugin.shutdown();
    library.reset();
    RemoveDirectoryW(wideFolder.c_str());
    Gdiplus::GdiplusShutdown(gdiplus);
    return saved ? 0 : 1;
}

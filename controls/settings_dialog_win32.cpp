// The settings dialogs as native windows: a parentless 350 x 200 window (taller without the level
// row; scaled for its monitor's DPI) with the rows top to bottom and the two buttons left to right in
// the last, drawn by common controls version 6 (the client's own manifest may not ask for them).
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <string>

#include "controls/dialog_view.h"
#include "controls/dialog_windows_win32.h"
#include "ts3api/without_exceptions.h"

namespace {

constexpr wchar_t kWindowClass[] = L"CalmvoiceSettingsDialog";
// Enter presses the control with IDOK, Esc sends IDCANCEL: "Apply & Close" is IDOK.
constexpr int kApplyId = IDOK;
constexpr int kResetId = 1001;
constexpr int kCheckBoxId = 1002;
constexpr int kCaptionId = 1003;
constexpr int kValueLabelId = 1004;
constexpr int kSliderId = 1005;
// The resource the linker puts the DLL's manifest under (ISOLATIONAWARE_MANIFEST_RESOURCE_ID).
constexpr WORD kManifestResource = 2;
constexpr UINT kDefaultDpi = 96;
constexpr int kSliderPageStep = 10;
// Posted to a window that outlived its plug-in's shutdown, to destroy it once its current message is done.
constexpr UINT kDestroyLeftWindow = WM_APP + 1;

// Geometry at 96 DPI, in the spirit of the Qt dialog's layout.
constexpr int kMargin = 11;
constexpr int kButtonGap = 6;
constexpr int kTextHeight = 17;
constexpr int kSliderHeight = 30;
constexpr int kButtonHeight = 25;

struct DialogWindow {
    SettingsDialog model;
    std::array<HWND, kDialogControls> controls{};
    HWND lastFocus = nullptr;
    UINT dpi = kDefaultDpi;
    // The system's message font at `dpi`, this window's own.
    HFONT font = nullptr;
    UINT fontDpi = 0;
    // The plug-in's stops when it opened; another count means it outlived its shutdown.
    unsigned stopsAtOpen = 0;
    bool destroyPosted = false;
};

// What all dialogs share; made with the first, released at shutdown.
struct Resources {
    HMODULE module = nullptr;
    ATOM windowClass = 0;
    HANDLE style = INVALID_HANDLE_VALUE;
};
Resources resources;

HWND& control(DialogWindow& dialog, DialogControl which)
{
    return dialog.controls[static_cast<std::size_t>(which)];
}

std::wstring wide(const std::string& utf8)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

// A button label shown exactly as written: a single "&" would underline the character after it.
std::wstring literalButtonText(DialogButton button)
{
    std::wstring text;
    for (const char* c = buttonLabel(button); *c != '\0'; ++c) {
        text += static_cast<wchar_t>(*c);
        if (*c == '&') {
            text += L'&';
        }
    }
    return text;
}

HMODULE thisModule()
{
    if (resources.module == nullptr) {
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&thisModule), &resources.module);
    }
    return resources.module;
}

// The common controls version 6, named by the manifest inside this DLL.
HANDLE visualStyle()
{
    if (resources.style == INVALID_HANDLE_VALUE) {
        std::wstring path(32768, L'\0');
        path.resize(GetModuleFileNameW(thisModule(), path.data(), static_cast<DWORD>(path.size())));
        ACTCTXW context{};
        context.cbSize = sizeof(context);
        context.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
        context.lpSource = path.c_str();
        context.hModule = thisModule();
        context.lpResourceName = MAKEINTRESOURCEW(kManifestResource);
        resources.style = CreateActCtxW(&context);
    }
    return resources.style;
}

// The system's DPI, which the system's metrics (its fonts among them) are given for.
UINT systemDpi()
{
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : kDefaultDpi;
}

UINT dpiOf(HWND window)
{
    // Windows 10 1607 and later; before, the screen's DPI for every monitor.
    using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow != nullptr) {
        if (const UINT dpi = getDpiForWindow(window); dpi != 0) {
            return dpi;
        }
    }
    return systemDpi();
}

int scaled(int pixels, UINT dpi)
{
    return MulDiv(pixels, static_cast<int>(dpi), static_cast<int>(kDefaultDpi));
}

// The system's message font at the window's DPI, made again when its DPI changes.
void useFontFor(DialogWindow& dialog)
{
    if (dialog.font != nullptr && dialog.fontDpi == dialog.dpi) {
        return;
    }
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    LOGFONTW font{};
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
        font = metrics.lfMessageFont;
        font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dialog.dpi), static_cast<int>(systemDpi()));
    } else {
        font.lfHeight = -MulDiv(9, static_cast<int>(dialog.dpi), 72);
        wcscpy_s(font.lfFaceName, L"Segoe UI");
    }
    HFONT made = CreateFontIndirectW(&font);
    if (made == nullptr) {
        return;
    }
    for (HWND child : dialog.controls) {
        if (child != nullptr) {
            SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(made), TRUE);
        }
    }
    if (dialog.font != nullptr) {
        DeleteObject(dialog.font);
    }
    dialog.font = made;
    dialog.fontDpi = dialog.dpi;
}

void layOutButtons(DialogWindow& dialog, int margin, int y, int width, int height)
{
    const int buttonGap = scaled(kButtonGap, dialog.dpi);
    const int buttonWidth = (width - buttonGap) / 2;
    MoveWindow(control(dialog, DialogControl::LeftButton), margin, y, buttonWidth, height, TRUE);
    MoveWindow(control(dialog, DialogControl::RightButton), margin + buttonWidth + buttonGap, y,
               width - buttonWidth - buttonGap, height, TRUE);
}

// Without the level row: the check box, the caption wrapped in all the room down to the buttons.
void layOutWithoutLevel(HWND window, DialogWindow& dialog)
{
    RECT client{};
    GetClientRect(window, &client);
    const UINT dpi = dialog.dpi;
    const int margin = scaled(kMargin, dpi);
    const int gap = scaled(kButtonGap, dpi);
    const int width = client.right - 2 * margin;
    const int buttonTop = client.bottom - margin - scaled(kButtonHeight, dpi);
    MoveWindow(control(dialog, DialogControl::CheckBox), margin, margin, width, scaled(kTextHeight, dpi), TRUE);
    const int captionTop = margin + scaled(kTextHeight, dpi) + gap;
    MoveWindow(control(dialog, DialogControl::Caption), margin, captionTop, width,
               std::max(0, buttonTop - gap - captionTop), TRUE);
    layOutButtons(dialog, margin, buttonTop, width, scaled(kButtonHeight, dpi));
    useFontFor(dialog);
}

// The rows top to bottom with the room to spare shared between them; the buttons share the width.
void layOut(HWND window, DialogWindow& dialog)
{
    if (!dialog.model.levelRow) {
        layOutWithoutLevel(window, dialog);
        return;
    }
    RECT client{};
    GetClientRect(window, &client);
    const UINT dpi = dialog.dpi;
    const int margin = scaled(kMargin, dpi);
    const int width = client.right - 2 * margin;
    const int heights[] = {scaled(kTextHeight, dpi), scaled(kTextHeight, dpi), scaled(kSliderHeight, dpi),
                           scaled(kTextHeight, dpi), scaled(kButtonHeight, dpi)};
    int used = 2 * margin;
    for (const int height : heights) {
        used += height;
    }
    const int gap = std::max(scaled(kButtonGap, dpi), static_cast<int>((client.bottom - used) / 4));
    const HWND rows[] = {control(dialog, DialogControl::CheckBox), control(dialog, DialogControl::Caption),
                         control(dialog, DialogControl::Slider), control(dialog, DialogControl::ValueLabel)};
    int y = margin;
    for (int row = 0; row < 4; ++row) {
        MoveWindow(rows[row], margin, y, width, heights[row], TRUE);
        y += heights[row] + gap;
    }
    layOutButtons(dialog, margin, y, width, heights[4]);
    useFontFor(dialog);
}

// The window's outer size for the model's client area (350 x 200 with the level row) at its DPI.
SIZE windowSize(HWND window, UINT dpi, int height)
{
    RECT rect{0, 0, scaled(kDialogWidth, dpi), scaled(height, dpi)};
    AdjustWindowRectEx(&rect, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

HWND createControl(HWND window, const wchar_t* windowClass, const std::wstring& text, DWORD style, int id)
{
    return CreateWindowExW(0, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), thisModule(), nullptr);
}

int buttonId(DialogButton button)
{
    // Cancel is what Esc and the window's close button do: nothing but close.
    return button == DialogButton::ApplyAndClose ? kApplyId : button == DialogButton::Cancel ? IDCANCEL : kResetId;
}

// The dialog's other button: "Reset All to Defaults" or "Reset to Global".
DialogButton resetButton(const SettingsDialog& model)
{
    return model.leftButton == DialogButton::ApplyAndClose ? model.rightButton : model.leftButton;
}

// Made in the model's focus order: a window's tab order is the order of its children.
void createControls(HWND window, DialogWindow& dialog)
{
    const SettingsDialog& model = dialog.model;
    for (DialogControl which : model.focusOrder) {
        if (!model.levelRow && (which == DialogControl::Slider || which == DialogControl::ValueLabel)) {
            continue;
        }
        HWND& made = control(dialog, which);
        switch (which) {
        case DialogControl::CheckBox:
            made = createControl(window, WC_BUTTONW, wide(model.checkBoxText), BS_AUTOCHECKBOX | WS_TABSTOP,
                                 kCheckBoxId);
            SendMessageW(made, BM_SETCHECK, model.checked ? BST_CHECKED : BST_UNCHECKED, 0);
            break;
        case DialogControl::Caption:
            // A nickname is shown as written: no "&" turns into an underline.
            // One line cut short beside the level row; wrapped over its own room without one.
            made = createControl(window, WC_STATICW, wide(model.caption),
                                 SS_LEFT | SS_NOPREFIX | (model.levelRow ? SS_ENDELLIPSIS : 0), kCaptionId);
            break;
        case DialogControl::ValueLabel:
            made = createControl(window, WC_STATICW, L"", SS_CENTER | SS_NOPREFIX, kValueLabelId);
            break;
        case DialogControl::Slider:
            made = createControl(window, TRACKBAR_CLASSW, L"", TBS_HORZ | TBS_NOTICKS | WS_TABSTOP, kSliderId);
            SendMessageW(made, TBM_SETRANGEMIN, FALSE, kMinLevelDB);
            SendMessageW(made, TBM_SETRANGEMAX, FALSE, kMaxLevelDB);
            SendMessageW(made, TBM_SETPAGESIZE, 0, kSliderPageStep);
            break;
        case DialogControl::LeftButton:
        case DialogControl::RightButton: {
            const DialogButton button = which == DialogControl::LeftButton ? model.leftButton : model.rightButton;
            const int id = buttonId(button);
            made = createControl(window, WC_BUTTONW, literalButtonText(button),
                                 (id == kApplyId ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP, id);
            break;
        }
        }
    }
}

int sliderValue(DialogWindow& dialog)
{
    HWND slider = control(dialog, DialogControl::Slider);
    return slider != nullptr ? static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0)) : 0;
}

void showValue(DialogWindow& dialog)
{
    SetWindowTextW(control(dialog, DialogControl::ValueLabel), wide(valueLabelText(sliderValue(dialog))).c_str());
}

DialogWindow* dialogOf(HWND window)
{
    return reinterpret_cast<DialogWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void press(HWND window, DialogWindow& dialog, DialogButton button)
{
    // Copied: shutdown, reached while the host is called, destroys the window and what it holds.
    const SettingsDialog model = dialog.model;
    const DialogInput input{sliderValue(dialog),
                            SendMessageW(control(dialog, DialogControl::CheckBox), BM_GETCHECK, 0, 0) == BST_CHECKED};
    withoutExceptions(
        [&] { pressDialogButton(model, button, input, [window] { return dialogWindowStillOpen(window); }); });
    if (IsWindow(window)) {
        DestroyWindow(window);
    }
}

void focusFirstControl(DialogWindow& dialog)
{
    if (dialog.lastFocus != nullptr && IsWindow(dialog.lastFocus)) {
        SetFocus(dialog.lastFocus);
        return;
    }
    for (DialogControl which : dialog.model.focusOrder) {
        HWND child = control(dialog, which);
        if ((GetWindowLongPtrW(child, GWL_STYLE) & WS_TABSTOP) != 0) {
            SetFocus(child);
            return;
        }
    }
}

LRESULT handle(HWND window, DialogWindow& dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kApplyId:
            press(window, dialog, DialogButton::ApplyAndClose);
            return 0;
        case kResetId:
            press(window, dialog, resetButton(dialog.model));
            return 0;
        case IDCANCEL:
            // Closing without a button changes nothing.
            DestroyWindow(window);
            return 0;
        default:
            break;
        }
        break;
    case DM_GETDEFID: {
        // Enter presses the push button that has the focus, as in every Windows dialog; anywhere
        // else, "Apply & Close".
        HWND focus = GetFocus();
        const bool button = focus == control(dialog, DialogControl::LeftButton) ||
                            focus == control(dialog, DialogControl::RightButton);
        return MAKELRESULT(button ? GetDlgCtrlID(focus) : kApplyId, DC_HASDEFID);
    }
    case WM_HSCROLL:
        // The label follows the thumb while it is dragged; moving it changes nothing else.
        if (reinterpret_cast<HWND>(lParam) == control(dialog, DialogControl::Slider)) {
            showValue(dialog);
            return 0;
        }
        break;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            if (HWND focus = GetFocus(); focus != nullptr && IsChild(window, focus)) {
                dialog.lastFocus = focus;
            }
        } else {
            focusFirstControl(dialog);
        }
        return 0;
    case WM_SIZE:
        layOut(window, dialog);
        return 0;
    case WM_DPICHANGED: {
        dialog.dpi = HIWORD(wParam);
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        layOut(window, dialog);
        return 0;
    }
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCDESTROY) {
        DialogWindow* dialog = dialogOf(window);
        // A window left by a shutdown is in no registry any more; a running plug-in's may be again.
        if (dialog == nullptr || dialog->stopsAtOpen == pluginStops()) {
            untrackDialogWindow(window);
        }
        if (dialog != nullptr) {
            if (dialog->font != nullptr) {
                DeleteObject(dialog->font);
            }
            delete dialog;
        }
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        return DefWindowProcW(window, message, wParam, lParam);
    }
    DialogWindow* dialog = dialogOf(window);
    if (dialog == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (dialog->stopsAtOpen != pluginStops()) {
        // The plug-in stopped while this thread could not destroy the window: nothing of the
        // plug-in is called any more, and the window goes (posted: it may be mid-destruction now).
        if (message == kDestroyLeftWindow) {
            DestroyWindow(window);
            return 0;
        }
        if (!dialog->destroyPosted) {
            dialog->destroyPosted = PostMessageW(window, kDestroyLeftWindow, 0, 0) != FALSE;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    LRESULT result = 0;
    withoutExceptions([&] { result = handle(window, *dialog, message, wParam, lParam); });
    return result;
}

// The window class and visual style, given back at shutdown once every dialog is gone.
void releaseResources()
{
    if (resources.windowClass != 0 && UnregisterClassW(kWindowClass, thisModule())) {
        resources.windowClass = 0;
    }
    if (resources.style != INVALID_HANDLE_VALUE) {
        ReleaseActCtx(resources.style);
        resources.style = INVALID_HANDLE_VALUE;
    }
}

bool registerWindowClass()
{
    if (resources.windowClass != 0) {
        return true;
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = dialogProc;
    windowClass.hInstance = thisModule();
    // IDC_ARROW, spelt wide: the narrow macro is all mingw gives without UNICODE.
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    resources.windowClass = RegisterClassExW(&windowClass);
    // Left by an earlier load of this library whose shutdown had to leave a blocked thread's window
    // behind: once that window is gone, the class can be made anew with this load's procedure.
    if (resources.windowClass == 0 && GetLastError() == ERROR_CLASS_ALREADY_EXISTS &&
        UnregisterClassW(kWindowClass, thisModule())) {
        resources.windowClass = RegisterClassExW(&windowClass);
    }
    return resources.windowClass != 0;
}

}  // namespace

// The host's widget belongs to a Qt this library cannot call; the window stands on its own.
void showSettingsDialog(const SettingsDialog& model, void* /*hostParent*/)
{
    ULONG_PTR activation = 0;
    const HANDLE style = visualStyle();
    const bool activated = style != INVALID_HANDLE_VALUE && ActivateActCtx(style, &activation);
    INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&classes);

    if (registerWindowClass()) {
        // No parent and no owner: a window of its own in the taskbar, tied to none of the client's.
        HWND window = CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, wide(model.title).c_str(),
                                      WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME,
                                      CW_USEDEFAULT, CW_USEDEFAULT, kDialogWidth, model.height, nullptr, nullptr,
                                      thisModule(), nullptr);
        if (window != nullptr) {
            auto* dialog = new DialogWindow{model};
            dialog->stopsAtOpen = pluginStops();
            dialog->dpi = dpiOf(window);
            createControls(window, *dialog);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dialog));
            if (model.levelRow) {
                SendMessageW(control(*dialog, DialogControl::Slider), TBM_SETPOS, TRUE, model.sliderStart);
                // The label shows what the slider really holds.
                showValue(*dialog);
            }
            trackDialogWindow(window, model.speaker ? std::optional<ClientKey>(model.speaker->key) : std::nullopt,
                              model.kind == DialogKind::Global, releaseResources);
            const SIZE size = windowSize(window, dialog->dpi, model.height);
            SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            layOut(window, *dialog);
            ShowWindow(window, SW_SHOW);
            SetForegroundWindow(window);
        }
    }
    if (activated) {
        DeactivateActCtx(0, activation);
    }
}

// Both settings dialogs of calmvoice_win64.dll as native windows under Wine (on Xvfb): found by their
// titles, driven through their controls and the keyboard, with the Qt dialogs' expectations. The
// test's message loop is the client's: it never calls IsDialogMessage.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "controls/menu_items.h"
#include "host/simulator/client_events.h"
#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_library.h"
#include "tests/windows/text_files.h"

namespace {

using hostsim::Host;
using hostsim::HostAnswer;
using windows_testing::readText;
using windows_testing::wide;

constexpr uint64 kConnection = 1;
constexpr anyID kAlice = 7;
constexpr wchar_t kGlobalTitle[] = L"Calmvoice Global Settings";
constexpr wchar_t kAliceTitle[] = L"Calmvoice Client Settings: Alice";
constexpr wchar_t kAdvancedTitle[] = L"Calmvoice Advanced Settings";

std::wstring textOf(HWND window)
{
    // One character more than the text, for the null that GetWindowTextW writes: "-10 dB" takes a
    // buffer of 7 and is cut back to the 6 characters copied.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring classOf(HWND window)
{
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

// A button's label as the user reads it: "&&" shows as "&".
std::wstring shownText(HWND button)
{
    std::wstring text = textOf(button);
    // The search goes on behind the "&" that was kept, so "&&&&" becomes "&&"; starting at the
    // same place again would shrink it to a single "&".
    for (std::size_t at = text.find(L"&&"); at != std::wstring::npos; at = text.find(L"&&", at + 1)) {
        text.erase(at, 1);
    }
    return text;
}

// The client's loop: translate and dispatch, and nothing else.
void pump()
{
    // Three rounds with a short sleep between them also take messages that arrive just after the
    // queue ran empty.
    for (int round = 0; round < 3; ++round) {
        MSG message;
        // Serves the windows of the calling thread only; a dialog made on another thread needs a
        // loop there.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(1);
    }
}

// Carries the search into collectTitled and its results out, through the single LPARAM that
// EnumWindows passes on.
struct TitledWindows {
    std::wstring title;
    std::vector<HWND> found;
};

BOOL CALLBACK collectTitled(HWND window, LPARAM search)
{
    auto* titled = reinterpret_cast<TitledWindows*>(search);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // The process check keeps out a window of the same title that belongs to another running test
    // program. A minimized window still counts as visible.
    if (process == GetCurrentProcessId() && IsWindowVisible(window) && textOf(window) == titled->title) {
        titled->found.push_back(window);
    }
    // TRUE continues the enumeration, so a second window of the same title is found as well; the
    // tests that count dialogs depend on it.
    return TRUE;
}

std::vector<HWND> windowsTitled(const std::wstring& title)
{
    TitledWindows titled{title, {}};
    EnumWindows(collectTitled, reinterpret_cast<LPARAM>(&titled));
    return titled.found;
}

// The controls of one dialog, in the order of its children (its tab order).
struct DialogControls {
    // Each handle stays null when controlsOf finds no such child. The values remain after the
    // dialog is destroyed, which is how the tests can ask IsWindow whether it has gone.
    HWND window = nullptr;
    std::vector<HWND> children;
    HWND checkBox = nullptr;
    HWND caption = nullptr;
    HWND valueLabel = nullptr;
    HWND slider = nullptr;
    HWND applyButton = nullptr;
    HWND resetButton = nullptr;
};

// Tells the controls apart by class, then by style, and the two push buttons by label.
DialogControls controlsOf(HWND window)
{
    DialogControls c;
    c.window = window;
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        c.children.push_back(child);
        const std::wstring name = classOf(child);
        // The low style bits mean something different in each class, SS_ values for a Static and
        // BS_ values for a button, so they are compared only after the class is known.
        const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
        // Window class names are not case-sensitive, hence the comparison without case.
        if (_wcsicmp(name.c_str(), TRACKBAR_CLASSW) == 0) {
            c.slider = child;
        } else if (_wcsicmp(name.c_str(), L"Static") == 0) {
            ((style & SS_TYPEMASK) == SS_CENTER ? c.valueLabel : c.caption) = child;
        } else if ((style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
            c.checkBox = child;
        } else if (shownText(child) == L"Apply & Close") {
            c.applyButton = child;
        } else {
            // The reset button is what remains, because its label differs between the dialogs. An
            // unexpected extra button would land here too; the frame test's count of six children
            // would show it.
            c.resetButton = child;
        }
    }
    return c;
}

// Where a window's procedure lives: common controls version 6 draw their buttons in comctl32.dll,
// the classic ones are user32.dll's.
std::wstring procedureModule(HWND window)
{
    HMODULE module = nullptr;
    // FROM_ADDRESS makes the second argument an address inside the wanted module instead of a
    // name. UNCHANGED_REFCOUNT takes no reference, so there is nothing to free and the DLL can
    // still be unloaded.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(GetWindowLongPtrW(window, GWLP_WNDPROC)), &module);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring name = path;
    // Keeps what follows the last backslash. Without one, npos + 1 wraps to 0 and the whole name
    // stays.
    name.erase(0, name.find_last_of(L'\\') + 1);
    CharLowerW(name.data());
    return name;
}

// Types a key into the focused window. The messages are posted, not sent, so that they pass
// through the client's loop in pump() as a typed key does.
void pressKey(WORD key, bool shift = false)
{
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    // A posted key message says nothing about Shift; code that handles it asks the thread's key
    // state, where the bit 0x80 means held down.
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(keys);
    HWND focus = GetFocus();
    ASSERT_NE(focus, nullptr) << "nothing has the keyboard focus";
    PostMessageW(focus, WM_KEYDOWN, key, 1);
    // The top two bits mark a key that was down and is being released, the low 1 is the repeat
    // count.
    PostMessageW(focus, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
    pump();
    // Shift is let go only after the pump, because the state must hold while the key is handled.
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
}

// TBM_SETPOS moves the thumb without telling the parent, so the WM_HSCROLL that a dragged thumb
// would cause is sent after it. The message carries the position as asked for, even where the
// slider itself stops at the end of its range.
void moveSlider(HWND slider, int position)
{
    SendMessageW(slider, TBM_SETPOS, TRUE, position);
    SendMessageW(GetParent(slider), WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, position), reinterpret_cast<LPARAM>(slider));
}

int screenDpi()
{
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

enum class Kind { Global, Client };

// Gives each test a loaded DLL with init already run, an empty configuration folder and the client
// Alice on the simulated host. The tests act through plugin() and window messages, and judge the
// result by the windows that exist and by the text of the saved file.
class WindowsDialogsTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        library_ = hostsim::PluginLibrary::load(CALMVOICE_PLUGIN_FILE, false, error);
        ASSERT_NE(library_, nullptr) << error;
        wchar_t buffer[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, buffer);
        std::wstring folder = std::wstring(buffer) + L"calmvoice-dialogs-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(counter_++) + L"\\";
        CreateDirectoryW(folder.c_str(), nullptr);
        folder_.assign(folder.begin(), folder.end());
        Host& host = Host::instance();
        host.reset();
        // The folder has to be known before init, which reads the configuration. No file is there
        // yet, so the dialogs start at -10 dB with the check box set.
        host.setConfigDirectory(folder_);
        host.setClient(kConnection, kAlice, "Alice", "alice=");
        plugin().setFunctionPointers(host.functions());
        ASSERT_EQ(plugin().init(), 0);
        // Stays false when an assertion above ends SetUp early, and TearDown then skips the
        // shutdown. A test that calls shutdown itself clears it for the same reason.
        running_ = true;
    }

    void TearDown() override
    {
        if (running_) {
            plugin().shutdown();
        }
        // Leftover messages are handled while the DLL is still loaded: library_ is let go only
        // with the fixture, after TearDown.
        pump();
        // RemoveDirectoryW takes only an empty folder, so the file has to go first.
        DeleteFileW(wide(file()).c_str());
        RemoveDirectoryW(wide(folder_).c_str());
    }

    const hostsim::EntryPoints& plugin() const { return library_->entry(); }
    std::string file() const { return folder_ + "Calmvoice.ini"; }

    // Opens a dialog through its menu item, as the user does. It expects exactly one window of
    // that title, so an earlier one of the same kind must be closed first. When none appears it
    // returns null handles, which is why callers assert on c.window.
    DialogControls open(Kind kind)
    {
        if (kind == Kind::Global) {
            plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_GLOBAL_SETTINGS, 0);
        } else {
            plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_CLIENT_SETTINGS, kAlice);
        }
        pump();
        const std::vector<HWND> found = windowsTitled(kind == Kind::Global ? kGlobalTitle : kAliceTitle);
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? DialogControls{} : controlsOf(found.back());
    }

    std::unique_ptr<hostsim::PluginLibrary> library_;
    std::string folder_;
    bool running_ = false;
    static inline int counter_ = 0;
};

// What differs between the two dialogs, so that one test body can check both.
struct FrameCase {
    const char* name;
    Kind kind;
    const wchar_t* title;
    const wchar_t* checkBox;
    const wchar_t* caption;
    const wchar_t* leftButton;
    const wchar_t* rightButton;
    // Whether Tab reaches "Apply & Close" before the reset button. On screen it is the right-hand
    // button in both dialogs, so the tab order does not follow from the layout.
    bool applyFirstInFocus;
};

// Button labels are compared through shownText and therefore written with a single "&".
const FrameCase kFrames[] = {
    {"Global", Kind::Global, kGlobalTitle, L"Enable Normalization (Boost volume)",
     L"Select Calmvoice Target Limiter Level (dB):", L"Reset All to Defaults", L"Apply & Close", false},
    {"Client", Kind::Client, kAliceTitle, L"Enable Normalization for Client",
     L"Select Limit/Target Volume for Alice (dB):", L"Reset to Global", L"Apply & Close", true},
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the bytes of the structure.
void PrintTo(const FrameCase& frame, std::ostream* os)
{
    *os << frame.name;
}

class WindowsDialogFrame : public WindowsDialogsTest, public testing::WithParamInterface<FrameCase> {};

TEST_P(WindowsDialogFrame, IsAParentlessWindowWithItsControlsInTabOrder)
{
    const FrameCase& frame = GetParam();
    const DialogControls c = open(frame.kind);
    ASSERT_NE(c.window, nullptr);
    ASSERT_TRUE(c.checkBox && c.caption && c.valueLabel && c.slider && c.applyButton && c.resetButton);
    EXPECT_EQ(c.children.size(), 6u);

    EXPECT_EQ(GetParent(c.window), nullptr);
    // GetParent reports an owner only for popup windows; this query covers the other top-level
    // styles.
    EXPECT_EQ(GetWindow(c.window, GW_OWNER), nullptr);
    RECT client{};
    GetClientRect(c.window, &client);
    const int dpi = screenDpi();
    // The client area is 350 by 200 at 96 DPI and scales with the screen: at 144 DPI it has to be
    // 525 by 300.
    EXPECT_EQ(client.right, MulDiv(350, dpi, 96));
    EXPECT_EQ(client.bottom, MulDiv(200, dpi, 96));

    EXPECT_EQ(textOf(c.checkBox), frame.checkBox);
    EXPECT_EQ(SendMessageW(c.checkBox, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(textOf(c.caption), frame.caption);
    EXPECT_EQ(SendMessageW(c.slider, TBM_GETRANGEMIN, 0, 0), -30);
    EXPECT_EQ(SendMessageW(c.slider, TBM_GETRANGEMAX, 0, 0), 30);
    EXPECT_EQ(SendMessageW(c.slider, TBM_GETPOS, 0, 0), -10);
    EXPECT_EQ(GetWindowLongPtrW(c.slider, GWL_STYLE) & TBS_VERT, 0);
    EXPECT_EQ(textOf(c.valueLabel), L"-10 dB");

    // Rows top to bottom, the two buttons left to right in the last.
    auto top = [](HWND window) {
        RECT rect{};
        GetWindowRect(window, &rect);
        return rect;
    };
    EXPECT_LT(top(c.checkBox).bottom, top(c.caption).bottom);
    EXPECT_LT(top(c.caption).bottom, top(c.slider).bottom);
    EXPECT_LT(top(c.slider).bottom, top(c.valueLabel).bottom);
    EXPECT_LT(top(c.valueLabel).bottom, top(c.applyButton).bottom);
    EXPECT_EQ(top(c.applyButton).top, top(c.resetButton).top);
    // Left and right are decided by position alone, so the labels are checked independently of the
    // tab order.
    HWND left = top(c.applyButton).left < top(c.resetButton).left ? c.applyButton : c.resetButton;
    HWND right = left == c.applyButton ? c.resetButton : c.applyButton;
    EXPECT_EQ(shownText(left), frame.leftButton);
    EXPECT_EQ(shownText(right), frame.rightButton);

    // Made in focus order: the children's order is the tab order.
    const std::vector<HWND> expected =
        frame.applyFirstInFocus
            ? std::vector<HWND>{c.checkBox, c.caption, c.valueLabel, c.slider, c.applyButton, c.resetButton}
            : std::vector<HWND>{c.checkBox, c.caption, c.valueLabel, c.slider, c.resetButton, c.applyButton};
    // The two labels have their place among the children although Tab passes over them.
    EXPECT_EQ(c.children, expected);

    // Common controls version 6, from the DLL's own manifest: this test program asks for none.
    EXPECT_EQ(procedureModule(c.applyButton), L"comctl32.dll");
    EXPECT_EQ(procedureModule(c.checkBox), L"comctl32.dll");
    EXPECT_EQ(readText(file()), "<none>") << "opening a dialog saves nothing";
}

// Moved to a monitor of twice the DPI, the dialog takes the size Windows suggests and lays its
// controls out at twice the size.
TEST_P(WindowsDialogFrame, FollowsItsMonitorsDpi)
{
    const DialogControls c = open(GetParam().kind);
    ASSERT_NE(c.window, nullptr);
    auto sizeOf = [](HWND window) {
        RECT rect{};
        GetWindowRect(window, &rect);
        return SIZE{rect.right - rect.left, rect.bottom - rect.top};
    };
    const SIZE button = sizeOf(c.applyButton);
    const SIZE checkBox = sizeOf(c.checkBox);
    RECT before{};
    GetWindowRect(c.window, &before);
    RECT suggested{before.left, before.top, before.left + 2 * (before.right - before.left),
                   before.top + 2 * (before.bottom - before.top)};
    const int dpi = 2 * screenDpi();
    // What the dialog asks for, seen as it asks: the size the window ends up with is the X server's
    // and Wine's to settle, later and differently on a busy machine, and may pass the screen's edge.
    static HWND watched;
    static std::vector<SIZE> asked;
    watched = c.window;
    asked.clear();
    HHOOK hook = SetWindowsHookExW(
        WH_CALLWNDPROC,
        [](int code, WPARAM wParam, LPARAM lParam) -> LRESULT {
            const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
            if (code == HC_ACTION && call->hwnd == watched && call->message == WM_WINDOWPOSCHANGING) {
                const auto* position = reinterpret_cast<const WINDOWPOS*>(call->lParam);
                if ((position->flags & SWP_NOSIZE) == 0) {
                    asked.push_back(SIZE{position->cx, position->cy});
                }
            }
            return CallNextHookEx(nullptr, code, wParam, lParam);
        },
        nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    SendMessageW(c.window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    UnhookWindowsHookEx(hook);
    ASSERT_FALSE(asked.empty()) << "the dialog kept its size";
    EXPECT_EQ(asked.front().cx, suggested.right - suggested.left);
    EXPECT_EQ(asked.front().cy, suggested.bottom - suggested.top);
    // Each size is rounded to whole pixels at either DPI.
    EXPECT_NEAR(sizeOf(c.applyButton).cy, 2 * button.cy, 1);
    EXPECT_NEAR(sizeOf(c.checkBox).cy, 2 * checkBox.cy, 1);
    EXPECT_GT(sizeOf(c.applyButton).cx, button.cx);
    // The font grows with it: the label's text needs more room.
    HDC dc = GetDC(c.valueLabel);
    HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(c.valueLabel, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, previous);
    ReleaseDC(c.valueLabel, dc);
    EXPECT_GE(metrics.tmHeight, MulDiv(2 * 12, dpi, 2 * 96));
}

TEST_P(WindowsDialogFrame, ValueLabelFollowsTheThumbAndNothingElseChanges)
{
    const DialogControls c = open(GetParam().kind);
    ASSERT_NE(c.slider, nullptr);
    // The last two positions lie outside the range of -30 to 30. The thumb stops at the end while
    // the scroll message still carries 45 or -31, so the label has to show where the thumb is.
    const struct {
        int set;
        const wchar_t* shown;
    } moves[] = {{5, L"5 dB"}, {-20, L"-20 dB"}, {0, L"0 dB"}, {45, L"30 dB"}, {-31, L"-30 dB"}};
    for (const auto& move : moves) {
        SCOPED_TRACE(move.set);
        moveSlider(c.slider, move.set);
        EXPECT_EQ(textOf(c.valueLabel), move.shown);
    }
    EXPECT_EQ(readText(file()), "<none>");
}

TEST_P(WindowsDialogFrame, ClosingWithoutAButtonChangesNothing)
{
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Esc" : "WM_CLOSE");
        const DialogControls c = open(GetParam().kind);
        ASSERT_NE(c.window, nullptr);
        // Both widgets are changed first, so that a close which stored them would leave a file.
        moveSlider(c.slider, 17);
        // BM_CLICK does what a mouse click does: it toggles the box and notifies the dialog.
        SendMessageW(c.checkBox, BM_CLICK, 0, 0);
        if (escape) {
            pressKey(VK_ESCAPE);
        } else {
            PostMessageW(c.window, WM_CLOSE, 0, 0);
            pump();
        }
        EXPECT_FALSE(IsWindow(c.window));
    }
    EXPECT_EQ(readText(file()), "<none>");
    // Closing this way prints no message to the user either.
    EXPECT_TRUE(Host::instance().messages().empty());
}

TEST_P(WindowsDialogFrame, TabAndShiftTabGoRoundTheControlsInOrder)
{
    const FrameCase& frame = GetParam();
    const DialogControls c = open(frame.kind);
    ASSERT_NE(c.window, nullptr);
    EXPECT_EQ(GetFocus(), c.checkBox) << "the first control has the focus";
    // Only the controls that can take the focus; the two labels are left out.
    const std::vector<HWND> stops = frame.applyFirstInFocus
                                        ? std::vector<HWND>{c.checkBox, c.slider, c.applyButton, c.resetButton}
                                        : std::vector<HWND>{c.checkBox, c.slider, c.resetButton, c.applyButton};
    // One press for each stop, so the last has to wrap round: with 4 stops, step 4 gives index 4 %
    // 4 = 0, the check box.
    for (std::size_t step = 1; step <= stops.size(); ++step) {
        pressKey(VK_TAB);
        EXPECT_EQ(GetFocus(), stops[step % stops.size()]) << "Tab " << step;
    }
    // Starts at the check box again and runs backwards: step 1 gives (4 - 1) % 4 = 3, the last
    // button, and step 4 gives 0.
    for (std::size_t step = 1; step <= stops.size(); ++step) {
        pressKey(VK_TAB, true);
        EXPECT_EQ(GetFocus(), stops[(stops.size() - step) % stops.size()]) << "Shift+Tab " << step;
    }
    EXPECT_TRUE(IsWindow(c.window));
    EXPECT_EQ(readText(file()), "<none>");
}

// The suffix makes the tests appear as Global and Client instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Dialogs, WindowsDialogFrame, testing::ValuesIn(kFrames),
                         [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST_F(WindowsDialogsTest, GlobalButtonsApplyOrResetEverythingAndClose)
{
    // Puts an entry for Alice in the ignore list, which Apply has to keep and the reset has to
    // remove.
    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, kAlice);
    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
    // Taken after the two toggles, so that only a notice from a dialog button could change the
    // count.
    const std::size_t notices = Host::instance().messages().size();

    DialogControls c = open(Kind::Global);
    ASSERT_NE(c.window, nullptr);
    moveSlider(c.slider, 17);
    SendMessageW(c.checkBox, BM_CLICK, 0, 0);
    // Sent, not posted: the dialog has handled the click when the call returns, so window and file
    // can be checked without a pump.
    SendMessageW(c.applyButton, BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindow(c.window));
    // The ignore key ends in the identifier "alice=", and "=1" follows it, hence the two equals
    // signs.
    EXPECT_EQ(readText(file()), "pluginEnabled=0\nglobalNormalize=0\ntargetLevelDB=17\nignore_alice==1\n");

    // The reset disregards whatever the widgets hold.
    c = open(Kind::Global);
    ASSERT_NE(c.window, nullptr);
    moveSlider(c.slider, 25);
    SendMessageW(c.resetButton, BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindow(c.window));
    // A reset stores -20, not the -10 that applies when there is no file, and drops the ignore
    // entry. The slider's 25 appears nowhere.
    EXPECT_EQ(readText(file()), "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-20\n");
    EXPECT_EQ(Host::instance().messages().size(), notices) << "no button prints a notice";
}

TEST_F(WindowsDialogsTest, ClientButtonsApplyOrResetToGlobalAndClose)
{
    DialogControls c = open(Kind::Client);
    ASSERT_NE(c.window, nullptr);
    moveSlider(c.slider, -7);
    SendMessageW(c.checkBox, BM_CLICK, 0, 0);
    SendMessageW(c.applyButton, BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindow(c.window));
    const std::string applied = readText(file());
    // Looks only for the identifier and the level, so the exact form of a client's lines is left
    // open here.
    EXPECT_NE(applied.find("alice="), std::string::npos) << applied;
    EXPECT_NE(applied.find("-7"), std::string::npos) << applied;

    c = open(Kind::Client);
    ASSERT_NE(c.window, nullptr);
    // The dialog is filled from the stored client values each time it opens, not from the global
    // ones.
    EXPECT_EQ(SendMessageW(c.slider, TBM_GETPOS, 0, 0), -7) << "the dialog shows the client's own level";
    EXPECT_EQ(SendMessageW(c.checkBox, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    SendMessageW(c.resetButton, BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindow(c.window));
    // The client's lines are gone, and the global level is still -10 because the client dialog
    // never changed it.
    EXPECT_EQ(readText(file()), "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-10\n");
    EXPECT_TRUE(Host::instance().messages().empty());
}

TEST_F(WindowsDialogsTest, EnterPressesApplyAndCloseAndSpacePressesTheFocusedButton)
{
    // Enter on the slider, reached by Tab, presses "Apply & Close". A push button with the focus is
    // pressed by Enter, as in every Windows dialog; Space presses it too.
    const struct {
        const char* name;
        int level;
        HWND DialogControls::*focused;  // null: Tab moves the focus to the slider
        WORD key;
        const char* saved;
    } cases[] = {
        {"Enter on the slider", 12, nullptr, VK_RETURN, "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=12\n"},
        {"Enter on Reset", 5, &DialogControls::resetButton, VK_RETURN,
         "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-20\n"},
        {"Space on Apply", 8, &DialogControls::applyButton, VK_SPACE,
         "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=8\n"},
    };
    // All rounds share one running plug-in, so each begins with what the round before saved; every
    // round therefore sets its own level. In the Reset round the 5 must not reach the file.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const DialogControls c = open(Kind::Global);
        ASSERT_NE(c.window, nullptr);
        moveSlider(c.slider, k.level);
        if (k.focused == nullptr) {
            // The check box has the focus when the dialog opens, so a single Tab reaches the
            // slider.
            pressKey(VK_TAB);
            ASSERT_EQ(GetFocus(), c.slider);
        } else {
            SetFocus(c.*k.focused);
        }
        // A button reacts to Space when the key is released, so the key-up that pressKey posts is
        // needed here.
        pressKey(k.key);
        EXPECT_FALSE(IsWindow(c.window));
        EXPECT_EQ(readText(file()), k.saved);
    }
}

TEST_F(WindowsDialogsTest, ClientDialogKeepsItsChoiceForWhomItWasOpenedForAndClosesWhenTheyLeave)
{
    DialogControls c = open(Kind::Client);
    ASSERT_NE(c.window, nullptr);
    // Alice left unseen and Bob holds her client ID now: her choice is kept under her identifier.
    Host::instance().setUniqueIdentifier(kConnection, kAlice, HostAnswer::of("bob="));
    SendMessageW(c.applyButton, BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindow(c.window));
    EXPECT_EQ(readText(file()), "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-10\ntarget_alice==-10\nnorm_alice==1\n");
    DeleteFileW(wide(file()).c_str());

    Host::instance().setClient(kConnection, kAlice, "Alice", "alice=");
    c = open(Kind::Client);
    ASSERT_NE(c.window, nullptr);
    hostsim::sendClientLeft(plugin(), kConnection, kAlice, hostsim::Leave::Disconnect);
    pump();
    EXPECT_FALSE(IsWindow(c.window));
    EXPECT_EQ(readText(file()), "<none>");
}

// A nickname with a right-to-left override is isolated and closed in the title, the caption and
// the notice, as on Linux, so that it cannot turn the plug-in's words around.
TEST_F(WindowsDialogsTest, NicknameWithDirectionControlsIsIsolatedInTheTitleCaptionAndNotice)
{
    Host::instance().setClient(kConnection, kAlice, "\xE2\x80\xAE" "evil", "alice=");
    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_CLIENT_SETTINGS, kAlice);
    pump();
    const std::vector<HWND> found = windowsTitled(L"Calmvoice Client Settings: \u2068\u202E" L"evil\u202C\u2069");
    ASSERT_EQ(found.size(), 1u);
    const DialogControls c = controlsOf(found.back());
    ASSERT_NE(c.caption, nullptr);
    EXPECT_EQ(textOf(c.caption), L"Select Limit/Target Volume for \u2068\u202E" L"evil\u202C\u2069 (dB):");
    SendMessageW(c.window, WM_CLOSE, 0, 0);
    pump();

    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, kAlice);
    ASSERT_FALSE(Host::instance().messages().empty());
    EXPECT_EQ(Host::instance().messages().back(),
              "Client '\xE2\x81\xA8\xE2\x80\xAE" "evil\xE2\x80\xAC\xE2\x81\xA9' is now IGNORED by Calmvoice.");
}

TEST_F(WindowsDialogsTest, GlobalHotkeyBringsTheOpenDialogBackInsteadOfASecond)
{
    const DialogControls c = open(Kind::Global);
    ASSERT_NE(c.window, nullptr);
    // Minimized first, so that restoring the window can be told from merely leaving it open.
    ShowWindow(c.window, SW_MINIMIZE);
    pump();
    ASSERT_TRUE(IsIconic(c.window));
    plugin().onHotkeyEvent("calmvoice_global_settings");
    pump();
    EXPECT_FALSE(IsIconic(c.window));
    EXPECT_EQ(windowsTitled(kGlobalTitle).size(), 1u);

    // A new dialog per menu click.
    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_GLOBAL_SETTINGS, 0);
    pump();
    EXPECT_EQ(windowsTitled(kGlobalTitle).size(), 2u);
}

// The "Settings" button of the client's plug-in list: the advanced settings dialog, on the GUI thread.
TEST_F(WindowsDialogsTest, AdvancedDialogFromThePluginListKeepsWhatItShows)
{
    EXPECT_EQ(plugin().offersConfigure(), 2);
    const auto openAdvanced = [this] {
        plugin().configure(nullptr, nullptr);
        pump();
        const std::vector<HWND> found = windowsTitled(kAdvancedTitle);
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? DialogControls{} : controlsOf(found.back());
    };
    DialogControls c = openAdvanced();
    ASSERT_TRUE(c.window && c.checkBox && c.caption && c.applyButton && c.resetButton);
    EXPECT_EQ(c.children, (std::vector<HWND>{c.checkBox, c.caption, c.resetButton, c.applyButton}));
    EXPECT_EQ(GetParent(c.window), nullptr);
    RECT client{};
    GetClientRect(c.window, &client);
    const int dpi = screenDpi();
    EXPECT_EQ(client.right, MulDiv(350, dpi, 96));
    EXPECT_EQ(client.bottom, MulDiv(260, dpi, 96));
    EXPECT_EQ(textOf(c.checkBox), L"Quiet pauses");
    EXPECT_EQ(SendMessageW(c.checkBox, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(textOf(c.caption),
              L"On: the hiss and background noise of someone who pauses stay about as quiet as they were sent, and "
              L"every voice is brought to about the same loudness. Off: each voice is levelled by its peaks, and the "
              L"noise in a long pause grows louder. Either way, ignored speakers pass untouched.");
    EXPECT_EQ(shownText(c.resetButton), L"Cancel");
    // The explanation wraps over the room between the check box and the buttons.
    RECT box{}, caption{}, apply{}, cancel{};
    GetWindowRect(c.checkBox, &box);
    GetWindowRect(c.caption, &caption);
    GetWindowRect(c.applyButton, &apply);
    GetWindowRect(c.resetButton, &cancel);
    EXPECT_LE(box.bottom, caption.top);
    EXPECT_LE(caption.bottom, apply.top);
    EXPECT_GE(caption.bottom - caption.top, MulDiv(4 * 17, dpi, 96));
    EXPECT_EQ(GetWindowLongPtrW(c.caption, GWL_STYLE) & SS_ENDELLIPSIS, 0);
    EXPECT_LT(cancel.left, apply.left);
    EXPECT_EQ(readText(file()), "<none>") << "opening it saves nothing";

    // The global settings key opens a global dialog; this one is none.
    plugin().onHotkeyEvent("calmvoice_global_settings");
    pump();
    const std::vector<HWND> global = windowsTitled(kGlobalTitle);
    ASSERT_EQ(global.size(), 1u);
    DestroyWindow(global.front());

    const std::string off = "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-10\n";
    SendMessageW(c.checkBox, BM_CLICK, 0, 0);
    SendMessageW(c.applyButton, BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindow(c.window));
    EXPECT_EQ(readText(file()), off + "quietPauses=1\n");

    c = openAdvanced();
    ASSERT_NE(c.window, nullptr);
    EXPECT_EQ(SendMessageW(c.checkBox, BM_GETCHECK, 0, 0), BST_CHECKED) << "shows what applies";
    SendMessageW(c.checkBox, BM_CLICK, 0, 0);
    SendMessageW(c.resetButton, BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindow(c.window));
    EXPECT_EQ(readText(file()), off + "quietPauses=1\n") << "Cancel keeps nothing";

    c = openAdvanced();
    ASSERT_NE(c.window, nullptr);
    EXPECT_EQ(SendMessageW(c.checkBox, BM_GETCHECK, 0, 0), BST_CHECKED);
    SendMessageW(c.checkBox, BM_CLICK, 0, 0);
    SetFocus(c.checkBox);
    pressKey(VK_RETURN);
    EXPECT_FALSE(IsWindow(c.window)) << "Enter presses \"Apply & Close\"";
    EXPECT_EQ(readText(file()), off);
    EXPECT_TRUE(Host::instance().messages().empty());
}

TEST_F(WindowsDialogsTest, ShutdownClosesEveryDialogSoThatTheDllCanBeUnloaded)
{
    const DialogControls global = open(Kind::Global);
    const DialogControls client = open(Kind::Client);
    ASSERT_TRUE(global.window && client.window);
    plugin().configure(nullptr, nullptr);
    pump();
    const std::vector<HWND> advanced = windowsTitled(kAdvancedTitle);
    ASSERT_EQ(advanced.size(), 1u);
    plugin().shutdown();
    running_ = false;
    EXPECT_FALSE(IsWindow(global.window));
    EXPECT_FALSE(IsWindow(client.window));
    EXPECT_FALSE(IsWindow(advanced.front()));
    WNDCLASSEXW registered{};
    registered.cbSize = sizeof(registered);
    EXPECT_FALSE(GetClassInfoExW(GetModuleHandleW(L"calmvoice_win64.dll"), L"CalmvoiceSettingsDialog", &registered))
        << "the window class is unregistered";

    // Unloaded: a key pressed in a window of the client's reaches no hook of the DLL.
    library_.reset();
    HWND own = CreateWindowExW(0, L"Static", L"client", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                               nullptr, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    SetFocus(own);
    PostMessageW(own, WM_KEYDOWN, VK_TAB, 1);
    pump();
    // A hook or window procedure left behind would have been called in unmapped memory by now.
    DestroyWindow(own);
}

// While a button waits on the host for the identifier, the host may run its own events: the speaker
// leaves and another takes the client ID, or the plug-in is stopped. The press then writes nothing,
// and touches neither the destroyed window nor what it held.
TEST_F(WindowsDialogsTest, ClientButtonWaitingOnTheHostWritesNothingWhenItsSpeakerGoesOrThePluginStops)
{
    // Four rounds: the speaker leaves or the plug-in stops, each with either button.
    for (const bool stop : {false, true}) {
        for (const bool apply : {true, false}) {
            SCOPED_TRACE(std::string(stop ? "stopped" : "left") + (apply ? ", Apply & Close" : ", Reset to Global"));
            // A round that stopped the plug-in leaves it loaded but shut down, so the next one
            // starts it again in the same library.
            if (!running_) {
                plugin().setFunctionPointers(Host::instance().functions());
                ASSERT_EQ(plugin().init(), 0);
                running_ = true;
            }
            // An earlier round may have handed this client ID to someone else.
            Host::instance().setClient(kConnection, kAlice, "Alice", "alice=");
            const DialogControls c = open(Kind::Client);
            ASSERT_NE(c.window, nullptr);
            moveSlider(c.slider, 21);
            // Registered only now, because opening the dialog asks the host for the identifier too
            // and would use the callback up. It runs inside the button's own request, between the
            // press and the write.
            Host::instance().onNextRequest(kConnection, kAlice, CLIENT_UNIQUE_IDENTIFIER, [&] {
                if (stop) {
                    plugin().shutdown();
                    running_ = false;
                } else {
                    hostsim::sendClientLeft(plugin(), kConnection, kAlice, hostsim::Leave::Disconnect);
                    Host::instance().setClient(kConnection, kAlice, "Mallory", "mallory=");
                    // A loop nested in the button's handler: the dialog can be destroyed while
                    // that handler is still waiting for its answer.
                    pump();
                }
            });
            SendMessageW(apply ? c.applyButton : c.resetButton, BM_CLICK, 0, 0);
            pump();
            EXPECT_FALSE(IsWindow(c.window));
            EXPECT_EQ(readText(file()), "<none>");
        }
    }
}

// The plug-in stopped while "Calmvoice Config" waits on the host: no window opens, since it would
// outlive the DLL.
TEST_F(WindowsDialogsTest, NoneOpensWhenStoppedWhileTheMenuAsksTheHost)
{
    // The menu item asks for both properties before a window opens, so the stop is tried during
    // either request.
    for (const std::size_t property : {std::size_t{CLIENT_NICKNAME}, std::size_t{CLIENT_UNIQUE_IDENTIFIER}}) {
        SCOPED_TRACE(property == CLIENT_NICKNAME ? "nickname" : "identifier");
        Host::instance().onNextRequest(kConnection, kAlice, property, [&] {
            plugin().shutdown();
            running_ = false;
        });
        plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_CLIENT_SETTINGS, kAlice);
        pump();
        EXPECT_TRUE(windowsTitled(kAliceTitle).empty()) << "a dialog opened for the stopped plug-in";
        // A string handed out by the interrupted request still has to be given back after the
        // stop.
        EXPECT_EQ(Host::instance().outstandingStrings(), 0u);
        // Started again so that the second round, and then TearDown, find a running plug-in.
        plugin().setFunctionPointers(Host::instance().functions());
        ASSERT_EQ(plugin().init(), 0);
        running_ = true;
    }
}

// A dialog opened on another thread than the one that stops the plug-in: only its own thread may
// destroy it, and shutdown still returns with it gone.
TEST_F(WindowsDialogsTest, ShutdownFromAnotherThreadStillClosesADialogBeforeReturning)
{
    // Handed to the new thread as its one argument. Both events are manual-reset and begin unset:
    // `opened` says that the menu call has returned, `stop` ends the thread's loop.
    struct Shared {
        const hostsim::EntryPoints* plugin;
        HANDLE opened;
        HANDLE stop;
    } shared{&plugin(), CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE gui = CreateThread(
        nullptr, 0,
        [](void* argument) -> DWORD {
            auto* shared = static_cast<Shared*>(argument);
            shared->plugin->onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_GLOBAL_SETTINGS, 0);
            SetEvent(shared->opened);
            // This thread's message loop, as the client's GUI thread runs one.
            while (MsgWaitForMultipleObjects(1, &shared->stop, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
                MSG message;
                // Empties the queue before the next wait, because MsgWaitForMultipleObjects wakes
                // only for input that is new since the last look.
                while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
            }
            return 0;
        },
        &shared, 0, nullptr);
    ASSERT_NE(gui, nullptr);
    // A time limit turns a dialog that never opens into a failure instead of a hang.
    ASSERT_EQ(WaitForSingleObject(shared.opened, 10000), WAIT_OBJECT_0);
    // EnumWindows covers the windows of every thread, so the dialog is found from here although
    // this thread did not make it.
    const std::vector<HWND> found = windowsTitled(kGlobalTitle);
    ASSERT_EQ(found.size(), 1u);

    // The other thread is still running its loop and must be: shutdown depends on it to destroy
    // the window. `stop` is therefore set only afterwards.
    plugin().shutdown();
    running_ = false;
    EXPECT_FALSE(IsWindow(found[0]));
    WNDCLASSEXW registered{};
    registered.cbSize = sizeof(registered);
    EXPECT_FALSE(GetClassInfoExW(GetModuleHandleW(L"calmvoice_win64.dll"), L"CalmvoiceSettingsDialog", &registered));
    SetEvent(shared.stop);
    // `shared` lives on this thread's stack and the other thread reads it until its loop ends, so
    // its end is awaited before the handles are closed.
    WaitForSingleObject(gui, 10000);
    CloseHandle(gui);
    CloseHandle(shared.opened);
    CloseHandle(shared.stop);
}

// The dialog's thread blocked (not pumping its messages) while another thread stops the plug-in:
// shutdown returns within its bound, leaving the window and the thread's save retry timer (the file
// is held) behind, rather than hanging the client. The client may then unload the DLL; when the
// thread comes back to its messages, neither the window nor the timer (their procedures in the DLL)
// may crash the process or stay, and a later load still works.
TEST_F(WindowsDialogsTest, ShutdownFromAnotherThreadReturnsWhileTheDialogsThreadIsBlocked)
{
    // Saved once, then held by an editor without sharing it until the end.
    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
    const std::string saved = readText(file());
    HANDLE held = CreateFileW(wide(file()).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    struct Shared {
        const hostsim::EntryPoints* plugin;
        HANDLE opened;
        HANDLE stop;
        std::vector<HWND> found;
        bool destroyed = false;
        int timerMessages = 0;
    } shared{&plugin(), CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr), {}};
    HANDLE gui = CreateThread(
        nullptr, 0,
        [](void* argument) -> DWORD {
            auto* shared = static_cast<Shared*>(argument);
            shared->plugin->onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_GLOBAL_SETTINGS, 0);
            // Looked for here: asking a blocked thread's window for its title would block too.
            shared->found = windowsTitled(kGlobalTitle);
            // Meets the held file: retried from this thread's timer.
            shared->plugin->onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
            SetEvent(shared->opened);
            // Busy elsewhere: no message of this thread is handled until it is let go.
            WaitForSingleObject(shared->stop, INFINITE);
            // Back to the client's loop, with a message for the window besides what was queued, for
            // more than two of the timer's 250 ms periods.
            if (!shared->found.empty()) {
                PostMessageW(shared->found[0], WM_NULL, 0, 0);
            }
            for (int round = 0; round < 60; ++round) {
                MSG message;
                while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                    shared->timerMessages += message.message == WM_TIMER ? 1 : 0;
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
                Sleep(10);
            }
            // Asked on its own thread, before the thread's end destroys what it still has.
            shared->destroyed = shared->found.empty() || !IsWindow(shared->found[0]);
            return 0;
        },
        &shared, 0, nullptr);
    ASSERT_NE(gui, nullptr);
    ASSERT_EQ(WaitForSingleObject(shared.opened, 10000), WAIT_OBJECT_0);
    ASSERT_EQ(shared.found.size(), 1u);

    HANDLE stopping = CreateThread(
        nullptr, 0,
        [](void* argument) -> DWORD {
            static_cast<Shared*>(argument)->plugin->shutdown();
            return 0;
        },
        &shared, 0, nullptr);
    ASSERT_NE(stopping, nullptr);
    // Far beyond the bound; without one, shutdown waits for the blocked thread for ever.
    EXPECT_EQ(WaitForSingleObject(stopping, 20000), WAIT_OBJECT_0) << "shutdown hung on the blocked thread";
    WaitForSingleObject(stopping, INFINITE);
    running_ = false;
    // Unloaded as the client would once shutdown returns; a procedure of an unmapped DLL crashes the
    // process when the thread dispatches to it.
    library_.reset();
    SetEvent(shared.stop);
    ASSERT_EQ(WaitForSingleObject(gui, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(shared.destroyed) << "the window left behind outlives the stopped plug-in";
    EXPECT_FALSE(IsWindow(shared.found[0]));
    // The one that was due on its return, and then no more.
    EXPECT_LE(shared.timerMessages, 1) << "the retry timer left behind went on firing";
    CloseHandle(held);
    EXPECT_EQ(readText(file()), saved) << "the held file was written";
    CloseHandle(stopping);
    CloseHandle(gui);
    CloseHandle(shared.opened);
    CloseHandle(shared.stop);

    // Loaded again: its dialogs open and close as before.
    std::string error;
    library_ = hostsim::PluginLibrary::load(CALMVOICE_PLUGIN_FILE, false, error);
    ASSERT_NE(library_, nullptr) << error;
    plugin().setFunctionPointers(Host::instance().functions());
    ASSERT_EQ(plugin().init(), 0);
    running_ = true;
    const DialogControls again = open(Kind::Global);
    ASSERT_NE(again.window, nullptr);
    plugin().shutdown();
    running_ = false;
    EXPECT_FALSE(IsWindow(again.window));
}

}  // namespace

// calmvoice_win64.dll loaded as the client loads it (LoadLibraryW), under Wine: what it exports and
// imports, a quiet speaker levelled, the menus and notices, and its settings file the Windows way.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "controls/menu_items.h"
#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_library.h"
#include "tests/windows/pe_file.h"
#include "tests/windows/text_files.h"

namespace {

using windows_testing::longForm;
using windows_testing::readText;
using windows_testing::wide;

// These ids are arbitrary, but a client registered with setClient is found again only if the
// voice, menu and info calls pass the same connection and speaker.
constexpr uint64 kConnection = 1;
constexpr anyID kSpeaker = 5;
constexpr int kSampleRate = 48000;
// DLLs every Windows has; nothing of mingw's runtime may be needed beside the plug-in.
const std::vector<std::string> kSystemDlls = {"KERNEL32.dll", "msvcrt.dll", "USER32.dll", "ADVAPI32.dll",
                                              "GDI32.dll",    "COMCTL32.dll"};

std::string currentFolder()
{
    wchar_t buffer[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, buffer);
    const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, -1, nullptr, 0, nullptr, nullptr);
    // The size from the first call counts the terminating null, so a path of 4 ASCII characters
    // gives 5 and the string gets 4. The second call then writes its null onto the string's own
    // terminator.
    std::string text(static_cast<std::size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer, -1, text.data(), size, nullptr, nullptr);
    return text;
}

void writeText(const std::string& path, const std::string& text)
{
    // Share mode 0 locks everyone else out while the handle is open, so it is closed before
    // returning; otherwise the plug-in could not open the file. A failed open ends only this
    // helper, not the calling test, because an ASSERT just returns from the function it stands in.
    HANDLE file = CreateFileW(longForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// The client's message loop goes on until `file` reads `text`, or for 20 s: far beyond the 5 s
// that a held-back save is tried again.
void runMessageLoopUntilFileReads(const std::string& file, const std::string& text)
{
    for (int look = 0; look < 4000 && readText(file) != text; ++look) {
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    }
}

// Every name in the folder; a save leaves no temporary file behind.
std::vector<std::string> folderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    // The folder has to end in a backslash, since the wildcard is appended directly. A folder that
    // cannot be searched gives an empty list, the same result as an empty folder.
    HANDLE search = FindFirstFileW((longForm(folder) + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            // Each UTF-16 unit is narrowed to one char without conversion, so names compared or
            // deleted through this list have to be ASCII.
            names.emplace_back(name.begin(), name.end());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// A 220 Hz sine with a peak of 300 out of 32767, about -41 dB of full scale and far below the -10
// dB default target. One second holds 220 whole cycles, so its RMS is close to 300 / sqrt(2), or
// 212.
std::vector<short> quietTone(int samples)
{
    std::vector<short> buffer(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        buffer[static_cast<std::size_t>(i)] = static_cast<short>(300.0 * std::sin(2.0 * 3.14159265 * 220.0 * i / kSampleRate));
    }
    return buffer;
}

// The buffer must not be empty, or the division yields NaN. The sum is a double because one second
// of even the quiet tone adds up to about 48000 * 45000 = 2.16 billion, more than a 32-bit int
// holds.
double rms(const std::vector<short>& buffer)
{
    double sum = 0.0;
    for (const short sample : buffer) {
        sum += static_cast<double>(sample) * sample;
    }
    return std::sqrt(sum / static_cast<double>(buffer.size()));
}

// Gives each test its own settings folder and a freshly reset simulated host. A test puts any
// existing settings file in place first, then calls start(), acts through the plug-in's entry
// points and reads the folder back.
class WindowsPluginTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        library_ = hostsim::PluginLibrary::load(CALMVOICE_PLUGIN_FILE, false, error);
        ASSERT_NE(library_, nullptr) << error;
        // The process id keeps test processes running side by side apart, and the counter
        // separates tests within one process. The trailing backslash matters: the tests append
        // file names directly.
        folder_ = currentFolder() + "\\calmvoice-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(counter_++) + "\\";
        ASSERT_TRUE(CreateDirectoryW(longForm(folder_).c_str(), nullptr)) << folder_;
        hostsim::Host::instance().reset();
        hostsim::Host::instance().setConfigDirectory(folder_);
    }

    void TearDown() override
    {
        // Shutdown comes before the clean-up so the plug-in is finished with its files, and only
        // if init succeeded. The check also keeps plugin() from using a null library_, because
        // gtest runs TearDown even after a fatal failure in SetUp.
        if (running_) {
            plugin().shutdown();
        }
        for (const std::string& name : folderEntries(folder_)) {
            const std::wstring path = longForm(folder_ + name);
            // DeleteFileW refuses a read-only file, and one test leaves such a file behind.
            // RemoveDirectoryW below would then fail too, as it removes only empty folders.
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
        RemoveDirectoryW(longForm(folder_).c_str());
    }

    const hostsim::EntryPoints& plugin() const { return library_->entry(); }

    // Follows the client's order: the function pointers are handed over before init, and the
    // config folder is set before both so that init can already ask for it. running_ stays false
    // if init fails, because the ASSERT returns first.
    void start(const std::string& folder)
    {
        hostsim::Host::instance().setConfigDirectory(folder);
        plugin().setFunctionPointers(hostsim::Host::instance().functions());
        ASSERT_EQ(plugin().init(), 0);
        running_ = true;
    }

    // Takes the route of a click in the global menu, where no item is selected, hence the 0. Each
    // call flips the switch in memory and tries to save, even when the file cannot be written.
    void toggleAGC() { plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0); }

    // Released only when the fixture is destroyed, after TearDown, so shutdown() can still be
    // called there.
    std::unique_ptr<hostsim::PluginLibrary> library_;
    std::string folder_;
    bool running_ = false;
    static inline int counter_ = 0;
};

TEST_F(WindowsPluginTest, ExportsTheEntryPointsOnlyAndImportsSystemDllsOnly)
{
    EXPECT_TRUE(library_->missing().empty());
    EXPECT_NE(plugin().infoData, nullptr);
    EXPECT_NE(plugin().initHotkeys, nullptr);
    testing_support::PeLinks links;
    ASSERT_TRUE(testing_support::readPeLinks(CALMVOICE_PLUGIN_FILE, links));
    std::vector<std::string> expected = hostsim::entryPointNames();
    std::sort(expected.begin(), expected.end());
    std::sort(links.exportedNames.begin(), links.exportedNames.end());
    EXPECT_EQ(links.exportedNames, expected);
    std::string imports;
    for (const std::string& dll : links.importedDlls) {
        imports += dll + " ";
        EXPECT_NE(std::find(kSystemDlls.begin(), kSystemDlls.end(), dll), kSystemDlls.end()) << dll;
    }
    std::printf("calmvoice_win64.dll imports: %s\n", imports.c_str());
    EXPECT_FALSE(links.importedDlls.empty());
    // Stripped: the client needs the exports, not the symbols of everything linked in.
    EXPECT_EQ(links.symbolCount, 0u);
}

TEST_F(WindowsPluginTest, LevelsAQuietSpeakerAndTogglesWithANoticeSavingTheFile)
{
    hostsim::Host::instance().setClient(kConnection, kSpeaker, "Quiet", "quiet=");
    start(folder_);
    const std::vector<short> input = quietTone(kSampleRate);
    std::vector<short> output = input;
    // Blocks of 960 samples are 20 ms at 48 kHz. 48000 / 960 is exactly 50, so the last call ends
    // at the end of the buffer; a length that is no multiple of 960 would run past it.
    for (std::size_t at = 0; at < output.size(); at += 960) {
        plugin().onEditPlaybackVoiceDataEvent(kConnection, kSpeaker, output.data() + at, 960, 1);
    }
    // More than 10 dB means an RMS over 3.16 times the input's, so above about 670 from 212. It is
    // measured over the whole second, including any time the gain takes to rise.
    EXPECT_GT(20.0 * std::log10(rms(output) / rms(input)), 10.0);

    toggleAGC();
    EXPECT_FALSE(hostsim::Host::instance().messages().empty());
    EXPECT_EQ(readText(folder_ + "Calmvoice.ini"), "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-10\n");
    EXPECT_EQ(folderEntries(folder_), std::vector<std::string>{"Calmvoice.ini"});
}

// The menus, hotkeys and info frame as the client collects and shows them; the dialogs' items print
// and save nothing and release the nickname they asked for (the dialogs: windows_dialogs_test).
TEST_F(WindowsPluginTest, MenusHotkeysAndInfoFrameWorkAndTheDialogItemsSaveNothing)
{
    hostsim::Host& host = hostsim::Host::instance();
    host.setClient(kConnection, kSpeaker, "Quiet", "quiet=");
    start(folder_);
    hostsim::collectAndReleaseMenus(plugin());
    // One record collects the hand-over faults of both the hotkeys and the info text, and is
    // checked once after both calls.
    hostsim::HandOverFaults faults;
    const auto hotkeys = hostsim::collectAndReleaseHotkeys(plugin(), &faults);
    ASSERT_EQ(hotkeys.size(), 2u);
    EXPECT_EQ(hotkeys[0].keyword, "calmvoice_toggle_agc");
    EXPECT_EQ(hotkeys[1].keyword, "calmvoice_global_settings");
    std::string info;
    ASSERT_TRUE(hostsim::takeInfoData(plugin(), kConnection, kConnection, PLUGIN_SERVER, info, &faults));
    EXPECT_NE(info.find("AGC on, target -10 dB, boost on"), std::string::npos) << info;
    EXPECT_FALSE(faults.hotkeysUnterminated || faults.hotkeysNotAllocated || faults.infoNotAllocated);

    plugin().onHotkeyEvent("calmvoice_toggle_agc");
    ASSERT_FALSE(host.messages().empty());
    EXPECT_EQ(host.messages().back(), "Calmvoice AGC is now DISABLED.");
    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, kSpeaker);
    EXPECT_NE(host.messages().back().find("is now IGNORED by Calmvoice."), std::string::npos);
    ASSERT_TRUE(hostsim::takeInfoData(plugin(), kConnection, kSpeaker, PLUGIN_CLIENT, info));
    EXPECT_NE(info.find("AGC is off"), std::string::npos) << info;

    // Taken after the notices above, so that any message printed by the three ways into the
    // dialogs shows up as a higher count.
    const std::size_t messages = host.messages().size();
    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_GLOBAL_SETTINGS, 0);
    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_CLIENT_SETTINGS, kSpeaker);
    plugin().onHotkeyEvent("calmvoice_global_settings");
    EXPECT_EQ(host.messages().size(), messages);
    // Strings the host handed out must all have been given back by now, and none released that the
    // host did not hand out.
    EXPECT_EQ(host.outstandingStrings(), 0u);
    EXPECT_EQ(host.invalidReleases(), 0u);
    // The last key is ignore_ followed by the client's identifier, which itself ends in an equals
    // sign. So quiet= with the value 1 is written as ignore_quiet==1.
    EXPECT_EQ(readText(folder_ + "Calmvoice.ini"),
              "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-10\nignore_quiet==1\n");
}

// Quiet is remembered as ignored and is there at start on two tabs: both lines say so before he
// speaks, and his toggle on one tab releases him on both. After a restart that hands his client ID on
// the first tab to Loud, Loud's voice is levelled, not passed as Quiet's.
TEST_F(WindowsPluginTest, RememberedChoicesShowBeforeTheFirstBufferOnEveryTabAndStayWithTheirHolder)
{
    constexpr uint64 kOtherTab = 2;
    constexpr anyID kThere = 9;
    hostsim::Host& host = hostsim::Host::instance();
    host.setClient(kConnection, kSpeaker, "Quiet", "quiet=");
    host.setClient(kOtherTab, kThere, "Quiet", "quiet=");
    host.setInSight(kConnection, kSpeaker, true);
    host.setInSight(kOtherTab, kThere, true);
    writeText(folder_ + "Calmvoice.ini", "ignore_quiet==1\n");
    start(folder_);
    const auto line = [&](uint64 connection, anyID client) {
        std::string info;
        EXPECT_TRUE(hostsim::takeInfoData(plugin(), connection, client, PLUGIN_CLIENT, info));
        return info;
    };
    const auto untouched = [&](uint64 connection, anyID client) {
        std::vector<short> buffer(960, 1000);
        plugin().onEditPlaybackVoiceDataEvent(connection, client, buffer.data(), 960, 1);
        return buffer == std::vector<short>(960, 1000);
    };
    EXPECT_EQ(line(kConnection, kSpeaker), "Ignored: this speaker's voice passes untouched.");
    EXPECT_EQ(line(kOtherTab, kThere), "Ignored: this speaker's voice passes untouched.");
    EXPECT_TRUE(untouched(kOtherTab, kThere));

    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, kSpeaker);
    EXPECT_EQ(host.messages().back(), "Client 'Quiet' is no longer ignored by Calmvoice.");
    EXPECT_FALSE(untouched(kOtherTab, kThere));
    plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, kSpeaker);
    EXPECT_TRUE(untouched(kConnection, kSpeaker));

    plugin().shutdown();
    running_ = false;
    host.setClient(kConnection, kSpeaker, "Loud", "loud=");
    start(folder_);
    EXPECT_FALSE(untouched(kConnection, kSpeaker));
    EXPECT_TRUE(untouched(kOtherTab, kThere));
    EXPECT_EQ(host.outstandingLists(), 0u);
    EXPECT_EQ(host.outstandingStrings(), 0u);
}

TEST_F(WindowsPluginTest, ReadOnlyFileIsNeverChanged)
{
    const std::string file = folder_ + "Calmvoice.ini";
    writeText(file, "targetLevelDB=-20\n");
    ASSERT_TRUE(SetFileAttributesW(longForm(file).c_str(), FILE_ATTRIBUTE_READONLY));
    start(folder_);
    toggleAGC();
    toggleAGC();
    EXPECT_EQ(readText(file), "targetLevelDB=-20\n");
    EXPECT_EQ(folderEntries(folder_), std::vector<std::string>{"Calmvoice.ini"});
    // Said once, as on Linux.
    EXPECT_EQ(hostsim::Host::instance().messages(),
              (std::vector<std::string>{
                  "Calmvoice AGC is now DISABLED.",
                  "Calmvoice could not save this change to its settings file, Calmvoice.ini in the client's "
                  "configuration folder: it holds only until the client quits. Make sure that folder and file can "
                  "be written; every change tries again.",
                  "Calmvoice AGC is now ENABLED."}));
}

TEST_F(WindowsPluginTest, FileUnreadableAtStartIsNeverSavedOverAndSaysSoOnce)
{
    const std::string file = folder_ + "Calmvoice.ini";
    writeText(file, std::string(8192, '\0'));
    start(folder_);
    toggleAGC();
    toggleAGC();
    EXPECT_EQ(readText(file), std::string(8192, '\0'));
    EXPECT_EQ(hostsim::Host::instance().messages(),
              (std::vector<std::string>{
                  "Calmvoice AGC is now DISABLED.",
                  "Calmvoice could not read its settings file, Calmvoice.ini in the client's configuration folder, "
                  "and does not save over it: this change holds only until the client quits. Move that file away, "
                  "and your next change is saved.",
                  "Calmvoice AGC is now ENABLED."}));
}

// A person who hid the file keeps it hidden: the replace carries the old file's attributes over.
TEST_F(WindowsPluginTest, HiddenSystemFileIsSavedAndKeepsItsAttributes)
{
    const std::string file = folder_ + "Calmvoice.ini";
    writeText(file, "targetLevelDB=-20\n");
    constexpr DWORD kHiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    ASSERT_TRUE(SetFileAttributesW(longForm(file).c_str(), kHiddenSystem));
    start(folder_);
    toggleAGC();
    EXPECT_EQ(readText(file), "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-20\n");
    // The temporary attribute is in the mask so that the comparison also fails if the replacing
    // file brings it along. Other bits, such as the archive flag, are masked out and may change.
    EXPECT_EQ(GetFileAttributesW(longForm(file).c_str()) & (kHiddenSystem | FILE_ATTRIBUTE_TEMPORARY), kHiddenSystem);
    EXPECT_EQ(folderEntries(folder_), std::vector<std::string>{"Calmvoice.ini"});
}

// An editor holding the file without sharing it: the old file stays whole, no temporary file is
// left, and the change is saved again from the client's message loop once the editor lets go.
TEST_F(WindowsPluginTest, FileHeldOpenByAnotherProgramIsSavedOnceItIsLetGo)
{
    const std::string file = folder_ + "Calmvoice.ini";
    writeText(file, "targetLevelDB=-20\n");
    start(folder_);
    // An editor holding the file without sharing it.
    HANDLE held = CreateFileW(longForm(file).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    toggleAGC();
    CloseHandle(held);
    EXPECT_EQ(readText(file), "targetLevelDB=-20\n");
    EXPECT_EQ(folderEntries(folder_), std::vector<std::string>{"Calmvoice.ini"});
    // The change is saved soon after the editor lets go, with nothing said.
    const std::string saved = "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-20\n";
    runMessageLoopUntilFileReads(file, saved);
    EXPECT_EQ(readText(file), saved);
    EXPECT_EQ(hostsim::Host::instance().messages(), std::vector<std::string>{"Calmvoice AGC is now DISABLED."});
    EXPECT_EQ(folderEntries(folder_), std::vector<std::string>{"Calmvoice.ini"});
}

// The mutex another client's save holds while it reads, writes and replaces the file in this
// folder, named as docs/windows.md says: FNV-1a of the folder's long form in lower case.
std::wstring saveTurnName(const std::string& file)
{
    std::wstring folder = longForm(file);
    folder.resize(folder.find_last_of(L'\\'));
    CharLowerBuffW(folder.data(), static_cast<DWORD>(folder.size()));
    unsigned long long hash = 0xcbf29ce484222325ull;
    for (const wchar_t unit : folder) {
        hash = (hash ^ static_cast<unsigned short>(unit)) * 0x100000001b3ull;
    }
    wchar_t digits[17];
    swprintf(digits, 17, L"%016llx", hash);
    return L"Local\\Calmvoice-save-" + std::wstring(digits);
}

struct HeldTurn {
    std::wstring name;
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

// Another client in the middle of its save: it holds the folder's turn, from a thread of its own
// (a mutex is its owner thread's), until it is let go. A save meanwhile writes nothing, and is
// saved again from the message loop once the turn is free.
TEST_F(WindowsPluginTest, SaveWaitsForAnotherClientsTurnAndIsSavedAfterIt)
{
    const std::string file = folder_ + "Calmvoice.ini";
    writeText(file, "targetLevelDB=-20\n");
    start(folder_);
    HeldTurn turn{saveTurnName(file)};
    HANDLE holder = CreateThread(nullptr, 0, [](void* argument) -> DWORD {
        auto* held = static_cast<HeldTurn*>(argument);
        HANDLE mutex = CreateMutexW(nullptr, TRUE, held->name.c_str());
        SetEvent(held->taken);
        WaitForSingleObject(held->letGo, INFINITE);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        return 0;
    }, &turn, 0, nullptr);
    ASSERT_NE(holder, nullptr);
    WaitForSingleObject(turn.taken, INFINITE);
    toggleAGC();
    EXPECT_EQ(readText(file), "targetLevelDB=-20\n") << "saved during another client's save";
    SetEvent(turn.letGo);
    WaitForSingleObject(holder, INFINITE);
    CloseHandle(holder);
    const std::string saved = "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-20\n";
    runMessageLoopUntilFileReads(file, saved);
    EXPECT_EQ(readText(file), saved);
    CloseHandle(turn.taken);
    CloseHandle(turn.letGo);
}

// A program that keeps the file open but lets it be replaced (FILE_SHARE_DELETE, as virus scanners
// do) holds the old file under the backup name after the first save, where it cannot be removed:
// the saves after it still reach the file, each at once.
TEST_F(WindowsPluginTest, FileHeldWithSharingByAnotherProgramHoldsBackNoSave)
{
    const std::string file = folder_ + "Calmvoice.ini";
    writeText(file, "targetLevelDB=-20\n");
    start(folder_);
    HANDLE held = CreateFileW(longForm(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    toggleAGC();
    EXPECT_EQ(readText(file), "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-20\n");
    toggleAGC();
    EXPECT_EQ(readText(file), "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-20\n");
    toggleAGC();
    EXPECT_EQ(readText(file), "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-20\n");
    CloseHandle(held);
    toggleAGC();
    EXPECT_EQ(readText(file), "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-20\n");
    EXPECT_EQ(folderEntries(folder_), std::vector<std::string>{"Calmvoice.ini"});
}

// Held with no sharing while the client starts, the file is not read: the first save after it is
// let go reads it first and loses nothing of it.
TEST_F(WindowsPluginTest, FileHeldOpenWhileReadIsReadAgainBeforeTheNextSave)
{
    const std::string file = folder_ + "Calmvoice.ini";
    writeText(file, "targetLevelDB=-20\nignore_quiet==1\n");
    HANDLE held = CreateFileW(longForm(file).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    start(folder_);
    toggleAGC();
    // The text readText gives for a file it cannot open, which shows that the lock really was in
    // force during start and the first toggle.
    EXPECT_EQ(readText(file), "<none>");
    CloseHandle(held);
    EXPECT_EQ(readText(file), "targetLevelDB=-20\nignore_quiet==1\n");
    toggleAGC();
    EXPECT_EQ(readText(file), "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-20\nignore_quiet==1\n");
    EXPECT_EQ(folderEntries(folder_), std::vector<std::string>{"Calmvoice.ini"});
}

// Only the left-overs of our own ended saves are removed: files a person named alike are theirs.
TEST_F(WindowsPluginTest, SavesRemoveNoFileThatIsNotAKilledSavesTemporary)
{
    const std::string file = folder_ + "Calmvoice.ini";
    writeText(file, "targetLevelDB=-20\n");
    // Each name comes close to two positive numbers joined by a hyphen, but breaks that form in
    // one way: a word, a zero, a sign, a space, text after the second number, or no second number.
    const std::vector<std::string> theirs = {
        "Calmvoice.ini.calmvoice-draft.tmp", "Calmvoice.ini.calmvoice-0-1.tmp", "Calmvoice.ini.calmvoice--5-1.tmp",
        "Calmvoice.ini.calmvoice-+4-1.tmp", "Calmvoice.ini.calmvoice- 4-1.tmp", "Calmvoice.ini.calmvoice-4-1 copy.tmp",
        "Calmvoice.ini.calmvoice-4.tmp"};
    for (const std::string& name : theirs) {
        writeText(folder_ + name, "mine\n");
    }
    start(folder_);
    toggleAGC();
    EXPECT_EQ(readText(file), "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-20\n");
    for (const std::string& name : theirs) {
        EXPECT_EQ(readText(folder_ + name), "mine\n") << name;
    }
    EXPECT_EQ(folderEntries(folder_).size(), theirs.size() + 1);
}

TEST_F(WindowsPluginTest, NonAsciiAndLongFoldersWork)
{
    const std::string nonAscii = folder_ + "K\xC3\xA4se \xE5\xA3\xB0\\";
    ASSERT_TRUE(CreateDirectoryW(longForm(nonAscii).c_str(), nullptr));
    std::string deep = folder_;
    // Each round adds 61 characters until the path has at least 300, past the 260 of MAX_PATH. The
    // levels are created one by one because CreateDirectoryW makes only the last part of a path.
    while (deep.size() < 300) {
        deep += std::string(60, 'd') + "\\";
        ASSERT_TRUE(CreateDirectoryW(longForm(deep).c_str(), nullptr)) << deep.size();
    }
    for (const std::string& folder : {nonAscii, deep}) {
        SCOPED_TRACE(folder);
        writeText(folder + "Calmvoice.ini", "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-20\n");
        start(folder);
        toggleAGC();
        EXPECT_EQ(readText(folder + "Calmvoice.ini"), "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-20\n");
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"Calmvoice.ini"});
        plugin().shutdown();
        // Cleared because the plug-in is already shut down here; TearDown would otherwise shut it
        // down a second time.
        running_ = false;
        DeleteFileW(longForm(folder + "Calmvoice.ini").c_str());
    }
    for (std::string folder = deep; folder.size() > folder_.size();) {
        RemoveDirectoryW(longForm(folder).c_str());
        folder.erase(folder.find_last_of('\\', folder.size() - 2) + 1);
    }
    RemoveDirectoryW(longForm(nonAscii).c_str());
}

// The folder as the client may spell it: Win32 makes the same folder of each, so the file there is
// read and saved, and nothing lands anywhere else.
TEST_F(WindowsPluginTest, FolderSpelledAsWin32NormalisesItIsReadAndSaved)
{
    const std::string file = folder_ + "Calmvoice.ini";
    ASSERT_TRUE(CreateDirectoryW(longForm(folder_ + "x").c_str(), nullptr));
    const std::string spellings[] = {folder_ + "x\\..\\", folder_ + ".\\", folder_ + "\\",
                                     "\\\\.\\" + folder_, folder_ + "x/../"};
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        writeText(file, "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-20\nignore_quiet==1\n");
        start(spelling);
        toggleAGC();  // on again from the file's off; off, had the file not been read
        EXPECT_EQ(readText(file), "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-20\nignore_quiet==1\n");
        EXPECT_EQ(folderEntries(folder_), (std::vector<std::string>{"Calmvoice.ini", "x"}));
        EXPECT_EQ(folderEntries(folder_ + "x\\"), std::vector<std::string>{});
        plugin().shutdown();
        running_ = false;
        // A library loaded afresh: nothing of this start is left for the next.
        library_.reset();
        std::string error;
        library_ = hostsim::PluginLibrary::load(CALMVOICE_PLUGIN_FILE, false, error);
        ASSERT_NE(library_, nullptr) << error;
    }
    RemoveDirectoryW(longForm(folder_ + "x").c_str());
}

TEST_F(WindowsPluginTest, AFolderAtTheFilesPathCannotBeReadAndIsNeverWritten)
{
    ASSERT_TRUE(CreateDirectoryW(longForm(folder_ + "Calmvoice.ini").c_str(), nullptr));
    start(folder_);
    toggleAGC();
    const DWORD attributes = GetFileAttributesW(longForm(folder_ + "Calmvoice.ini").c_str());
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // Also proves that the folder is still there, since GetFileAttributesW returns all bits set
    // for a missing path.
    EXPECT_EQ(folderEntries(folder_), std::vector<std::string>{"Calmvoice.ini"});
    // Removed here because TearDown deletes the entries as files, which does not work on a folder.
    RemoveDirectoryW(longForm(folder_ + "Calmvoice.ini").c_str());
}

// A save terminated at many points (TerminateProcess: no cleanup runs) leaves the old or the new
// file whole; the next save writes everything and removes what the killed one left.
class KilledSaveTest : public WindowsPluginTest {
protected:
    // Starts the helper without waiting for it.
    PROCESS_INFORMATION startHelper(const std::string& mode, int saves)
    {
        std::wstring command = L"save_loop_helper.exe \"" + wide(folder_) + L"\\\" " + wide(mode) + L" " +
                               std::to_wstring(saves);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process));
        return process;
    }

    // Waits for a helper (or ends it first) and gives its exit code.
    static DWORD finish(PROCESS_INFORMATION& process, bool terminate = false)
    {
        if (terminate) {
            TerminateProcess(process.hProcess, 0);
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD exitCode = 0;
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return exitCode;
    }

    // Runs the helper; with `killAfterMs`, terminates it that long after it started.
    void runHelper(const std::string& mode, int saves, int killAfterMs = -1)
    {
        // folder_ ends in a backslash, and a single backslash before the closing quote would be
        // parsed as an escaped quote. Doubling it makes the helper receive the path with one
        // backslash and keeps the mode and count as separate arguments.
        std::wstring command = L"save_loop_helper.exe \"" + wide(folder_) + L"\\\" " + wide(mode) + L" " +
                               std::to_wstring(saves);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // CreateProcessW may write into the command line, so it gets the string's own modifiable
        // buffer.
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process));
        if (killAfterMs >= 0) {
            Sleep(static_cast<DWORD>(killAfterMs));
            TerminateProcess(process.hProcess, 9);
        }
        // TerminateProcess only starts the termination. Without this wait the folder could be read
        // while the helper still has files open.
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD exitCode = 0;
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        // Only a run left to finish has to report success. A delay of 0 still counts as a kill,
        // which is why the default is -1.
        if (killAfterMs < 0) {
            ASSERT_EQ(exitCode, 0u);
        }
    }
};

TEST_F(KilledSaveTest, FileIsOldOrNewAfterEveryKillAndTheNextSaveCleansUp)
{
    const std::string file = folder_ + "Calmvoice.ini";
    runHelper("new", 1);
    const std::string newText = readText(file);
    runHelper("old", 1);
    const std::string oldText = readText(file);
    // Guarantees that the two texts differ, so the checks below can tell which save the file came
    // from.
    ASSERT_GT(newText.size(), oldText.size());
    int killedPartWay = 0;
    // Delays from 0 to 400 ms in steps of 20 make 21 kills, from before the helper has saved
    // anything to well into its loop.
    for (int killAfterMs = 0; killAfterMs <= 400; killAfterMs += 20) {
        SCOPED_TRACE("killed after " + std::to_string(killAfterMs) + " ms");
        // The count is meant to be far more than the helper gets through in 400 ms, so the kill
        // lands while it is still saving.
        runHelper("alternate", 100000, killAfterMs);
        // Killed between ReplaceFileW's two renames, the old file waits under the backup name.
        const std::string now = readText(file) == "<none>" ? readText(file + ".calmvoice-old") : readText(file);
        EXPECT_TRUE(now == oldText || now == newText) << "the file holds " << now.size() << " bytes";
        killedPartWay += folderEntries(folder_).size() > 1 ? 1 : 0;
        // What the next start reads, and saves again unchanged.
        runHelper("keep", 1);
        // Holds even if the kill left the content only under the backup name: the helper has to
        // find it there and put it back under the real name.
        EXPECT_EQ(readText(file), now);
        runHelper("new", 1);
        EXPECT_EQ(readText(file), newText);
        EXPECT_EQ(folderEntries(folder_), std::vector<std::string>{"Calmvoice.ini"});
        // Puts the old text back so that every round starts from the same state.
        runHelper("old", 1);
    }
    std::printf("%d of 21 kills left a save's temporary or backup file for the next save to remove\n",
                killedPartWay);
}

// Another client saving back to back: between ReplaceFileW's two renames there is no file, and a
// start may find it, then not. None of the starts beside it comes up without the settings: the
// speaker whom the file has ignored passes untouched every time.
TEST_F(KilledSaveTest, StartsBesideAClientSavingBackToBackAlwaysReadTheFile)
{
    constexpr int kStarts = 300;
    std::string text = "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-10\nignore_quiet==1\n";
    for (int i = 0; i < 50; ++i) {
        text += "target_speaker-" + std::to_string(100 + i) + "=5\n";
    }
    writeText(folder_ + "Calmvoice.ini", text);
    PROCESS_INFORMATION saver = startHelper("keep", 100000000);
    const std::vector<short> input = quietTone(9600);
    int levelled = 0;
    for (int round = 0; round < kStarts; ++round) {
        // A library loaded afresh: nothing of the last start's tables is left.
        library_.reset();
        std::string error;
        library_ = hostsim::PluginLibrary::load(CALMVOICE_PLUGIN_FILE, false, error);
        ASSERT_NE(library_, nullptr) << error;
        hostsim::Host::instance().setClient(kConnection, kSpeaker, "Quiet", "quiet=");
        start(folder_);
        std::vector<short> output = input;
        for (std::size_t at = 0; at < output.size(); at += 960) {
            plugin().onEditPlaybackVoiceDataEvent(kConnection, kSpeaker, output.data() + at, 960, 1);
        }
        levelled += output != input ? 1 : 0;
        plugin().shutdown();
        running_ = false;
    }
    finish(saver, true);
    EXPECT_EQ(levelled, 0) << "of " << kStarts << " starts came up without the file's settings";
}

// Two clients saving back to back: one may find the file gone between the other's two renames, or
// put its own there meanwhile (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2). Every save reaches the file.
TEST_F(KilledSaveTest, TwoClientsSavingBackToBackLoseNoSave)
{
    constexpr int kSaves = 400;
    runHelper("old", 1);
    PROCESS_INFORMATION first = startHelper("alternate", kSaves);
    PROCESS_INFORMATION second = startHelper("alternate", kSaves);
    EXPECT_EQ(finish(first), 0u) << "saves of the first client that never reached the file";
    EXPECT_EQ(finish(second), 0u) << "saves of the second client that never reached the file";
    EXPECT_EQ(folderEntries(folder_), std::vector<std::string>{"Calmvoice.ini"});
}

}  // namespace

// Reading and writing "Calmvoice.ini" in a real temporary directory.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <new>
#include <string_view>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/simulator/host_simulator.h"
#include "ts3api/entry_points.h"
#include "ts3api/host_functions.h"
#include "controls/settings_actions.h"
#include "settings_file/config_file.h"
#include "settings_file/config_text.h"
#include "settings/settings.h"
#include "tests/support/directory_entries.h"
#include "tests/support/temp_dir.h"

// ---- Faults in libc's file calls, armed by a test and otherwise passed through ----

namespace {

enum class Fault {
    None,
    WriteFails,            // every write reports EIO
    WriteStopsPartWay,     // the first write stores a few bytes, the next reports ENOSPC
    WriteInterruptedOnce,  // the first write is interrupted by a signal before storing anything
    WriteShortEachTime,    // each write stores at most 7 bytes
    FsyncFails,
    RenameFails,    // EIO
    RenameRefused,  // EXDEV, as for a file that is a mount point of another file system
    ReadFailsAfterFirstChunk,  // the first read succeeds, the next reports EIO
    ReadInterruptedOnce,       // the first read is interrupted before delivering anything
    RecordOnly,                // nothing fails; the file calls are logged in order
    NotWritable,               // access reports the file read-only, as it would to a user
    OpenRunsOutOfDescriptors,  // opening "Calmvoice.ini" reports EMFILE
    OpenDenied,                // ... EACCES
    OpenIoError,               // ... EIO
    AllocationFailsAfterOpen,  // the first allocation after "Calmvoice.ini" is opened fails
    AllocationFailsAtItsEnd,   // the first allocation after its last byte is read fails
    NoUnnamedFiles,            // O_TMPFILE is refused, as on a file system without it
    ExitAtRename,              // the process ends at the rename over "Calmvoice.ini", as if killed
    NoUnnamedFilesExitAtRename,
    NothingCanGo,  // renames refused (EPERM) and no name can be removed, as in a folder that keeps them
    NothingCanGoNoUnnamedFiles,
    // O_TMPFILE is refused, and as it is the folder is moved away and a link to another folder
    // put in its place (folderMoves), before the save makes a named temporary file
    FolderSwappedForNamedFile,
};

std::atomic<Fault> armedFault{Fault::None};
std::atomic<int> faultsTriggered{0};
std::atomic<int> writeCalls{0};
std::atomic<int> readCalls{0};
// What a save did, in order: "fsync file", "fsync directory", "rename".
std::vector<std::string> recordedCalls;

// Set by open, taken by the next operator new.
std::atomic<bool> failNextAllocation{false};

bool isConfigFile(const char* path)
{
    constexpr std::string_view name = "/Calmvoice.ini";
    const std::string_view whole(path);
    return whole.size() >= name.size() && whole.substr(whole.size() - name.size()) == name;
}

template <typename Function>
Function nextDefinition(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The standard streams stay untouched so the test's own output is never disturbed.
bool faultApplies(int fd)
{
    return fd > STDERR_FILENO && armedFault.load() != Fault::None;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    static const auto real = nextDefinition<ssize_t (*)(int, const void*, size_t)>("write");
    if (faultApplies(fd)) {
        const int call = writeCalls++;
        switch (armedFault.load()) {
        case Fault::WriteFails:
            ++faultsTriggered;
            errno = EIO;
            return -1;
        case Fault::WriteStopsPartWay:
            if (call == 0) {
                return real(fd, data, size < 10 ? size : 10);
            }
            ++faultsTriggered;
            errno = ENOSPC;
            return -1;
        case Fault::WriteInterruptedOnce:
            if (call == 0) {
                ++faultsTriggered;
                errno = EINTR;
                return -1;
            }
            break;
        case Fault::WriteShortEachTime:
            ++faultsTriggered;
            return real(fd, data, size < 7 ? size : 7);
        default:
            break;
        }
    }
    return real(fd, data, size);
}

extern "C" ssize_t read(int fd, void* data, size_t size)
{
    static const auto real = nextDefinition<ssize_t (*)(int, void*, size_t)>("read");
    if (faultApplies(fd)) {
        const int call = readCalls++;
        if (armedFault.load() == Fault::ReadFailsAfterFirstChunk && call > 0) {
            ++faultsTriggered;
            errno = EIO;
            return -1;
        }
        if (armedFault.load() == Fault::ReadInterruptedOnce && call == 0) {
            ++faultsTriggered;
            errno = EINTR;
            return -1;
        }
        const ssize_t got = real(fd, data, size);
        if (got == 0 && armedFault.exchange(Fault::None) == Fault::AllocationFailsAtItsEnd) {
            ++faultsTriggered;
            failNextAllocation = true;
        }
        return got;
    }
    return real(fd, data, size);
}

extern "C" int open(const char* path, int flags, ...)
{
    static const auto real = nextDefinition<int (*)(const char*, int, ...)>("open");
    va_list arguments;
    va_start(arguments, flags);
    const auto mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
    const Fault fault = armedFault.load();
    if (isConfigFile(path)) {
        const int error = fault == Fault::OpenRunsOutOfDescriptors ? EMFILE
                          : fault == Fault::OpenDenied             ? EACCES
                          : fault == Fault::OpenIoError            ? EIO
                                                                   : 0;
        if (error != 0) {
            ++faultsTriggered;
            errno = error;
            return -1;
        }
    }
    const int fd = real(path, flags, mode);
    if (fd >= 0 && fault == Fault::AllocationFailsAfterOpen && isConfigFile(path)) {
        ++faultsTriggered;
        failNextAllocation = true;
    }
    return fd;
}

namespace {
// The folder of a save, where it moves to and what the link in its place leads to.
struct FolderMove {
    std::string folder;
    std::string movedTo;
    std::string linkTarget;
};
FolderMove folderMoves;
}  // namespace

extern "C" int openat(int directory, const char* path, int flags, ...)
{
    static const auto real = nextDefinition<int (*)(int, const char*, int, ...)>("openat");
    va_list arguments;
    va_start(arguments, flags);
    const auto mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
    const Fault fault = armedFault.load();
    if ((flags & O_TMPFILE) == O_TMPFILE && (fault == Fault::NoUnnamedFiles || fault == Fault::NoUnnamedFilesExitAtRename ||
                                             fault == Fault::NothingCanGoNoUnnamedFiles ||
                                             fault == Fault::FolderSwappedForNamedFile)) {
        ++faultsTriggered;
        if (fault == Fault::FolderSwappedForNamedFile) {
            std::rename(folderMoves.folder.c_str(), folderMoves.movedTo.c_str());
            symlink(folderMoves.linkTarget.c_str(), folderMoves.folder.c_str());
        }
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(directory, path, flags, mode);
}

extern "C" int unlinkat(int directory, const char* path, int flags) noexcept
{
    static const auto real = nextDefinition<int (*)(int, const char*, int)>("unlinkat");
    if (armedFault.load() == Fault::NothingCanGo || armedFault.load() == Fault::NothingCanGoNoUnnamedFiles) {
        ++faultsTriggered;
        errno = EPERM;
        return -1;
    }
    return real(directory, path, flags);
}

extern "C" int fsync(int fd)
{
    static const auto real = nextDefinition<int (*)(int)>("fsync");
    if (faultApplies(fd) && armedFault.load() == Fault::RecordOnly) {
        struct stat info {};
        fstat(fd, &info);
        recordedCalls.push_back(S_ISDIR(info.st_mode) ? "fsync directory" : "fsync file");
    }
    if (faultApplies(fd) && armedFault.load() == Fault::FsyncFails) {
        ++faultsTriggered;
        errno = EIO;
        return -1;
    }
    return real(fd);
}

extern "C" int access(const char* path, int mode) noexcept
{
    static const auto real = nextDefinition<int (*)(const char*, int)>("access");
    if (armedFault.load() == Fault::NotWritable && (mode & W_OK) != 0) {
        ++faultsTriggered;
        errno = EACCES;
        return -1;
    }
    return real(path, mode);
}

extern "C" int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) noexcept
{
    static const auto real = nextDefinition<int (*)(int, const char*, int, const char*)>("renameat");
    if (armedFault.load() == Fault::RecordOnly) {
        recordedCalls.push_back("rename");
    }
    if ((armedFault.load() == Fault::ExitAtRename || armedFault.load() == Fault::NoUnnamedFilesExitAtRename) &&
        isConfigFile((std::string("/") + to).c_str())) {
        _exit(0);
    }
    if (armedFault.load() == Fault::NothingCanGo || armedFault.load() == Fault::NothingCanGoNoUnnamedFiles) {
        ++faultsTriggered;
        errno = EPERM;
        return -1;
    }
    if (armedFault.load() == Fault::RenameFails || armedFault.load() == Fault::RenameRefused) {
        ++faultsTriggered;
        errno = armedFault.load() == Fault::RenameFails ? EIO : EXDEV;
        return -1;
    }
    return real(fromDirectory, from, toDirectory, to);
}

// A sanitizer's runtime owns operator new; there the allocation failure cannot be injected.
#ifndef CALMVOICE_SANITIZED
constexpr bool kAllocationFailuresInjectable = true;

void* operator new(std::size_t size)
{
    if (failNextAllocation.exchange(false)) {
        throw std::bad_alloc();
    }
    if (void* pointer = std::malloc(size == 0 ? 1 : size)) {
        return pointer;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* pointer) noexcept
{
    std::free(pointer);
}

void operator delete[](void* pointer) noexcept
{
    std::free(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept
{
    std::free(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept
{
    std::free(pointer);
}
#else
constexpr bool kAllocationFailuresInjectable = false;
#endif

namespace {

using namespace std::string_literals;
using testing_support::directoryEntries;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

ConfigState currentState()
{
    return copyConfigToSave();
}

// As a fresh library holds it: no file is remembered as unread either.
void setState(const ConfigState& state)
{
    discardUnreadConfig();
    StoreEdit edit;
    pluginEnabled = state.pluginEnabled;
    globalNormalize = state.globalNormalize;
    targetLevelDB = state.targetLevelDB;
    quietPauses = state.quietPauses;
    persistentIgnored = state.persistentIgnored;
    persistentTargetDBs = state.persistentTargetDBs;
    persistentClientNormalizeOverrides = state.persistentClientNormalizeOverrides;
    forgetAllAgcStates();
    forgetConnection(1);
}

// Levels are compared by their bits, so -0 and 0 are told apart.
std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

void expectSameState(const ConfigState& actual, const ConfigState& expected)
{
    EXPECT_EQ(actual.pluginEnabled, expected.pluginEnabled);
    EXPECT_EQ(actual.globalNormalize, expected.globalNormalize);
    EXPECT_EQ(bitsOf(actual.targetLevelDB), bitsOf(expected.targetLevelDB))
        << actual.targetLevelDB << " vs " << expected.targetLevelDB;
    EXPECT_EQ(actual.quietPauses, expected.quietPauses);
    EXPECT_EQ(actual.persistentIgnored, expected.persistentIgnored);
    EXPECT_EQ(actual.persistentClientNormalizeOverrides, expected.persistentClientNormalizeOverrides);
    ASSERT_EQ(actual.persistentTargetDBs.size(), expected.persistentTargetDBs.size());
    for (auto a = actual.persistentTargetDBs.begin(), e = expected.persistentTargetDBs.begin();
         a != actual.persistentTargetDBs.end(); ++a, ++e) {
        EXPECT_EQ(a->first, e->first);
        EXPECT_EQ(bitsOf(a->second), bitsOf(e->second)) << "level of \"" << a->first << "\"";
    }
}

// The state a test starts from: the load values, with one remembered speaker of each kind.
ConfigState sampleState()
{
    ConfigState state;
    state.pluginEnabled = false;
    state.globalNormalize = false;
    state.targetLevelDB = -17.0f;
    state.persistentIgnored = {"quiet="};
    state.persistentTargetDBs = {{"loud=", -25.0f}};
    state.persistentClientNormalizeOverrides = {{"loud=", true}};
    return state;
}

const std::string kSampleText =
    "pluginEnabled=0\nglobalNormalize=0\ntargetLevelDB=-17\nignore_quiet==1\ntarget_loud==-25\nnorm_loud==1\n";

class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostsim::Host::instance().reset();
        hostsim::Host::instance().setConfigDirectory(dir_.path());
        ts3Functions = hostsim::Host::instance().functions();
        setState(ConfigState{});
    }

    void TearDown() override
    {
        armedFault = Fault::None;
        hostsim::Host::instance().setConfigPathUnterminated(false);
        setState(ConfigState{});
    }

    std::string file() const { return dir_.file("Calmvoice.ini"); }

    TempDir dir_;
};

TEST_F(ConfigFileTest, PathIsTheHostDirectoryFollowedByTheFileName)
{
    EXPECT_EQ(getConfigFilePath(), dir_.path() + "Calmvoice.ini");
    // No folder, a file's name beside one, or one relative to wherever the client was started:
    // nothing to read or write.
    for (const char* unusable : {"", "relative", "/home/me/.ts3client", "relative/", "./", "../x/", "~/cfg/"}) {
        hostsim::Host::instance().setConfigDirectory(unusable);
        EXPECT_EQ(getConfigFilePath(), "") << unusable;
    }
}

TEST_F(ConfigFileTest, PathFromAHostThatFillsTheBufferIsUnusable)
{
    hostsim::Host::instance().setConfigPathUnterminated(true);
    EXPECT_EQ(getConfigFilePath(), "");
    hostsim::Host::instance().setConfigPathUnterminated(false);
    hostsim::Host::instance().setConfigDirectory(std::string(PATH_MAX, '/'));
    EXPECT_EQ(getConfigFilePath(), "");
    hostsim::Host::instance().setConfigDirectory(std::string(PATH_MAX - 2, '/'));
    EXPECT_EQ(getConfigFilePath(), std::string(PATH_MAX - 2, '/') + "Calmvoice.ini");
}

TEST_F(ConfigFileTest, WritesExactlyTheDocumentedLines)
{
    struct Case {
        const char* name;
        ConfigState state;
        std::string expected;
    };
    ConfigState example;
    example.pluginEnabled = true;
    example.globalNormalize = false;
    example.targetLevelDB = -12.5f;
    example.persistentIgnored = {"abc="};
    example.persistentTargetDBs = {{"abc=", -20.0f}, {"xyz=", 5.0f}};
    example.persistentClientNormalizeOverrides = {{"xyz=", false}};

    ConfigState reset;
    reset.targetLevelDB = kResetTargetLevelDB;

    // Written only when on, after the other global settings.
    ConfigState quiet = reset;
    quiet.quietPauses = true;
    quiet.persistentIgnored = {"a"};

    // Upper before lower case, bytes from 0x80 after ASCII, a prefix before its extensions,
    // the empty identifier first.
    ConfigState ordering;
    ordering.persistentIgnored = {"b", "\x80", "ab", "a", "B", "~", "", "a b"};
    ordering.persistentTargetDBs = {{"\xff", 1.0f}, {"Z", 0.1f}, {"z", 1e6f}, {"zz", 1e-5f}};
    ordering.persistentClientNormalizeOverrides = {{"\xc3\xa9", true}, {"e", false}, {"E=", true}};

    const Case cases[] = {
        {"example", example,
         "pluginEnabled=1\nglobalNormalize=0\ntargetLevelDB=-12.5\nignore_abc==1\n"
         "target_abc==-20\ntarget_xyz==5\nnorm_xyz==0\n"},
        {"reset to defaults", reset, "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-20\n"},
        {"quiet pauses", quiet, "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-20\nquietPauses=1\nignore_a=1\n"},
        {"ordering", ordering,
         "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-10\n"
         "ignore_=1\nignore_B=1\nignore_a=1\nignore_a b=1\nignore_ab=1\nignore_b=1\nignore_~=1\nignore_\x80=1\n"
         "target_Z=0.1\ntarget_z=1e+06\ntarget_zz=1e-05\ntarget_\xff=1\n"
         "norm_E==1\nnorm_e=0\nnorm_\xc3\xa9=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setState(c.state);
        saveConfig();
        EXPECT_EQ(readFile(file()), c.expected);
        EXPECT_EQ(directoryEntries(dir_.path()), std::vector<std::string>{"Calmvoice.ini"});
    }
}

TEST_F(ConfigFileTest, SavedStateLoadsBackIntoEmptyTables)
{
    ConfigState saved;
    saved.pluginEnabled = false;
    saved.globalNormalize = true;
    saved.targetLevelDB = -0.0f;
    saved.quietPauses = true;
    saved.persistentIgnored = {"", "abc=", "with space", "tab\t", "nul\0byte"s, "\xe2\x82\xac"};
    saved.persistentTargetDBs = {{"a", -30.0f}, {"b", 30.0f}, {"c", 0.1f}, {"d", -12.5f},
                                 {"e", 123456.0f}, {"f", 1.5e-7f}, {"g=", 3e38f}, {"h", -3e38f}};
    saved.persistentClientNormalizeOverrides = {{"off", false}, {"on", true}, {"==", false}};
    setState(saved);
    saveConfig();
    const std::string text = readFile(file());

    setState(ConfigState{});
    loadConfig();
    expectSameState(currentState(), saved);

    saveConfig();
    EXPECT_EQ(readFile(file()), text);
}

// A level with more digits than six comes back as the very same float, FLT_MIN (whose six-digit
// form would read as a subnormal, refused) included; saved again, it keeps its text.
TEST_F(ConfigFileTest, LevelWithMoreDigitsComesBackExactlyAndRewritesTheSameText)
{
    ConfigState saved;
    saved.targetLevelDB = -12.3456789f;
    saved.persistentTargetDBs = {{"a", 3.14159265f}, {"b", 1234567.0f}, {"min", FLT_MIN}};
    setState(saved);
    saveConfig();
    const std::string text = readFile(file());
    EXPECT_EQ(text, "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-12.345679\ntarget_a=3.1415927\n"
                    "target_b=1234567\ntarget_min=1.1754944e-38\n");

    setState(ConfigState{});
    loadConfig();
    expectSameState(currentState(), saved);
    saveConfig();
    EXPECT_EQ(readFile(file()), text);
}


struct LoadCase {
    const char* name;
    std::string text;
    ConfigState expected;  // starting from the load values
};

void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

ConfigState with(void (*change)(ConfigState&))
{
    ConfigState state;
    change(state);
    return state;
}

class ConfigLoadTest : public ConfigFileTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ConfigLoadTest, ReadsTheFileIntoSettingsAndRememberedTables)
{
    writeFile(file(), GetParam().text);
    loadConfig();
    expectSameState(currentState(), GetParam().expected);
    EXPECT_EQ(readFile(file()), GetParam().text) << "loading must not write";
}

const LoadCase kLoadCases[] = {
    {"ExampleFile",
     "pluginEnabled=1\nglobalNormalize=0\ntargetLevelDB=-12.5\nignore_abc==1\n"
     "target_abc==-20\ntarget_xyz==5\nnorm_xyz==0\n",
     with([](ConfigState& s) {
         s.globalNormalize = false;
         s.targetLevelDB = -12.5f;
         s.persistentIgnored = {"abc="};
         s.persistentTargetDBs = {{"abc=", -20.0f}, {"xyz=", 5.0f}};
         s.persistentClientNormalizeOverrides = {{"xyz=", false}};
     })},
    {"CrLfLineEnds",
     "pluginEnabled=0\r\nglobalNormalize=0\r\ntargetLevelDB=-20\r\nignore_abc=1\r\n"
     "target_abc=5\r\nnorm_abc=1\r\nnorm_def=0\r\n",
     with([](ConfigState& s) {
         s.pluginEnabled = false;
         s.globalNormalize = false;
         s.targetLevelDB = -20.0f;
         s.persistentIgnored = {"abc"};
         s.persistentTargetDBs = {{"abc", 5.0f}};
         s.persistentClientNormalizeOverrides = {{"abc", true}, {"def", false}};
     })},
    // As old editors on a Mac save: a lone carriage return ends a line, as CR LF and LF do.
    {"LoneCarriageReturnsEndLines",
     "ignore_a\rb=1\r\nignore_c\r=1\r\nnorm_twice=1\r\r\nignore_lone=1\rnorm_x=1\n\r\ntargetLevelDB=3\r",
     with([](ConfigState& s) {
         s.targetLevelDB = 3.0f;
         s.persistentIgnored = {"lone"};
         s.persistentClientNormalizeOverrides = {{"twice", true}, {"x", true}};
     })},
    {"OnlyCarriageReturns", "pluginEnabled=0\rglobalNormalize=0\rtargetLevelDB=-3\rignore_a=1\rnorm_b=1\r",
     with([](ConfigState& s) {
         s.pluginEnabled = false;
         s.globalNormalize = false;
         s.targetLevelDB = -3.0f;
         s.persistentIgnored = {"a"};
         s.persistentClientNormalizeOverrides = {{"b", true}};
     })},
    // An editor's byte-order mark is no part of the first key.
    {"Utf8ByteOrderMark", "\xEF\xBB\xBFpluginEnabled=0\r\nignore_a=1\r\n",
     with([](ConfigState& s) {
         s.pluginEnabled = false;
         s.persistentIgnored = {"a"};
     })},
    // Saved by an editor as "Unicode": little- or big-endian, with a byte-order mark or without.
    {"Utf16LittleEndian", "\xFF\xFEp\0l\0u\0g\0i\0n\0E\0n\0a\0b\0l\0e\0d\0=\0000\0\r\0\n\0n\0o\0r\0m\0_\0\xAC\x20=\0001\0"s,
     with([](ConfigState& s) {
         s.pluginEnabled = false;
         s.persistentClientNormalizeOverrides = {{"\xE2\x82\xAC", true}};
     })},
    {"Utf16BigEndianWithoutMark", "\0i\0g\0n\0o\0r\0e\0_\xD8\x3D\xDE\x00\0=\0001\0\n\0g\0l\0o\0b\0a\0l\0N\0o\0r\0m\0a\0l\0i\0z\0e\0=\0000"s,
     with([](ConfigState& s) {
         s.globalNormalize = false;
         s.persistentIgnored = {"\xF0\x9F\x98\x80"};
     })},
    {"RepeatedKeysTakeTheLastLineButIgnoreOnceTrueStays",
     "pluginEnabled=0\npluginEnabled=true\ntargetLevelDB=3\ntargetLevelDB=4\ntargetLevelDB=junk\n"
     "ignore_a=1\nignore_a=0\nnorm_a=1\nnorm_a=0\ntarget_a=1\ntarget_a=2\ntarget_a=\n",
     with([](ConfigState& s) {
         s.targetLevelDB = 4.0f;
         s.persistentIgnored = {"a"};
         s.persistentTargetDBs = {{"a", 2.0f}};
         s.persistentClientNormalizeOverrides = {{"a", false}};
     })},
    {"PrefixAloneIsTheEmptyIdentifier", "ignore_=1\ntarget_=5\nnorm_=1\n",
     with([](ConfigState& s) {
         s.persistentIgnored = {""};
         s.persistentTargetDBs = {{"", 5.0f}};
         s.persistentClientNormalizeOverrides = {{"", true}};
     })},
    {"IdentifiersEndingInEqualsSigns", "ignore_abc==1\ntarget_x===-3\nnorm_a=b==1\n",
     with([](ConfigState& s) {
         s.persistentIgnored = {"abc="};
         s.persistentTargetDBs = {{"x==", -3.0f}};
         s.persistentClientNormalizeOverrides = {{"a=b=", true}};
     })},
    {"IdentifiersTakenByteForByte",
     "ignore_ a\t=1\ntarget_\xc3\xa9\x80\xff=1\nnorm_nul\0in=1\ntarget_ignore_x=7\n"s,
     with([](ConfigState& s) {
         s.persistentIgnored = {" a\t"};
         s.persistentTargetDBs = {{"\xc3\xa9\x80\xff", 1.0f}, {"ignore_x", 7.0f}};
         s.persistentClientNormalizeOverrides = {{"nul\0in"s, true}};
     })},
    {"TargetValues", "targetLevelDB=-12.5dB\ntarget_a= -7\ntarget_b=1e39\ntarget_c=abc\ntarget_d=0x1p-2\n",
     with([](ConfigState& s) {
         s.targetLevelDB = -12.5f;
         s.persistentTargetDBs = {{"a", -7.0f}, {"d", 0.25f}};
     })},
    {"OutOfRangeAndEmptyTargetsLeaveTheSetting", "targetLevelDB=1e39\ntargetLevelDB=\ntargetLevelDB=1e-50\n",
     ConfigState{}},
    // A hand-edited infinity or NaN is no level: as for a number out of range, the line is skipped.
    {"InfinitiesAndNotANumberAreNoLevels",
     "targetLevelDB=-5\ntargetLevelDB=nan\ntargetLevelDB=-inf\ntarget_a=inf\ntarget_b=-Infinity\ntarget_c=nan\n"
     "target_d=-nan(1)\ntarget_e=4\n",
     with([](ConfigState& s) {
         s.targetLevelDB = -5.0f;
         s.persistentTargetDBs = {{"e", 4.0f}};
     })},
    {"FlagValues", "pluginEnabled=\nglobalNormalize=TRUE\nnorm_a=yes\nnorm_b=true\nignore_c=true\nignore_d=2\n",
     with([](ConfigState& s) {
         s.pluginEnabled = false;
         s.globalNormalize = false;
         s.persistentIgnored = {"c"};
         s.persistentClientNormalizeOverrides = {{"a", false}, {"b", true}};
     })},
    {"LinesThatMatchNothing",
     "#pluginEnabled=0\n;globalNormalize=0\n #targetLevelDB=5\npluginEnabled = 0\nglobalNormalize =0\n"
     "=0\nPluginEnabled=0\nTARGETLEVELDB=3\nnoequals\n\n\r\nignore_a=0\nIgnore_b=1\nnorm=1\nunknown=1\n",
     ConfigState{}},
    {"QuietPausesOn", "quietPauses=1\r\n", with([](ConfigState& s) { s.quietPauses = true; })},
    {"QuietPausesReadAsAFlagLastLineWinning",
     "quietPauses=true\nquietPauses=TRUE\nquietPauses = 1\nQuietPauses=1\n#quietPauses=1\nquietPauses_x=1\n"
     "quietPauses=0\nquietPauses=true",
     with([](ConfigState& s) { s.quietPauses = true; })},
    {"LastLineWithoutLineFeed", "globalNormalize=0\ntargetLevelDB=3",
     with([](ConfigState& s) {
         s.globalNormalize = false;
         s.targetLevelDB = 3.0f;
     })},
};

INSTANTIATE_TEST_SUITE_P(Files, ConfigLoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

// A file a Windows editor saved: every setting comes back, and the next save writes LF only.
TEST_F(ConfigFileTest, CrLfFileKeepsEverySettingThroughASave)
{
    std::string crlf;
    for (char c : kSampleText) {
        crlf += c == '\n' ? "\r\n" : std::string(1, c);
    }
    // A line end split by the reader's chunks: the carriage return closes the first chunk.
    const std::string padding = "#" + std::string(64 * 1024 - 2 - crlf.size(), 'c');
    writeFile(file(), crlf + padding + "\r\nnorm_zz=1\r\n");
    loadConfig();
    ConfigState expected = sampleState();
    expected.persistentClientNormalizeOverrides["zz"] = true;
    expectSameState(currentState(), expected);

    saveConfig();
    EXPECT_EQ(readFile(file()), kSampleText + "norm_zz=1\n");
}

TEST_F(ConfigFileTest, LoadingMergesIntoWhatTheTablesAlreadyHold)
{
    setState(sampleState());
    writeFile(file(), "targetLevelDB=-3\nignore_other=1\nignore_quiet==0\ntarget_loud==-5\nnorm_new=0\n");
    loadConfig();

    ConfigState expected = sampleState();
    expected.targetLevelDB = -3.0f;
    expected.persistentIgnored.insert("other");
    expected.persistentTargetDBs["loud="] = -5.0f;
    expected.persistentClientNormalizeOverrides["new"] = false;
    expectSameState(currentState(), expected);
}

// A save writes no line while it is off, so a file read whole without one says off, as a line saying
// so does; read at a start, or at the first save after a start that could not read the file.
TEST_F(ConfigFileTest, QuietPausesIsWhatAWholeFileSaysWithOrWithoutItsLine)
{
    const struct {
        bool before;
        const char* text;
        bool after;
    } cases[] = {
        {true, "targetLevelDB=-3\n", false},
        {true, "", false},
        {true, "quietPauses=0\n", false},
        {true, "quietPauses=yes\n", false},
        {true, "quietPauses=1\n", true},
        {false, "quietPauses=1\n", true},
        {false, "", false},
    };
    for (const bool atASave : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(atASave ? "save, " : "start, ") + (c.before ? "on, " : "off, ") + c.text);
            ConfigState start;
            start.quietPauses = c.before;
            setState(start);
            if (atASave) {
                unlink(file().c_str());
                ASSERT_EQ(mkdir(file().c_str(), 0700), 0);
                loadConfig();
                ASSERT_EQ(rmdir(file().c_str()), 0);
            }
            writeFile(file(), c.text);
            if (atASave) {
                saveConfig();
                EXPECT_EQ(readFile(file()).find("quietPauses=1\n") != std::string::npos, c.after);
            } else {
                loadConfig();
            }
            EXPECT_EQ(currentState().quietPauses, c.after);
        }
    }
}

// A change whose save could not write the file holds until the client quits, as its notice says: a
// start of the plug-in meanwhile, which reads the file, keeps it, and the next save writes it.
TEST_F(ConfigFileTest, ChangeASaveCouldNotWriteOutlastsARestart)
{
    const std::string globals = "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-10\n";
    writeFile(file(), globals + "target_loud==-25\n");
    loadConfig();
    {
        StoreEdit edit;
        quietPauses = true;
        persistentTargetDBs["loud="] = -3.0f;
    }
    ASSERT_EQ(chmod(file().c_str(), 0444), 0);
    ASSERT_EQ(saveConfig(), SaveOutcome::NotWritten);
    ASSERT_EQ(chmod(file().c_str(), 0644), 0);
    loadConfig();
    EXPECT_TRUE(currentState().quietPauses);
    EXPECT_EQ(currentState().persistentTargetDBs.at("loud="), -3.0f);
    EXPECT_EQ(saveConfig(), SaveOutcome::Written);
    EXPECT_EQ(readFile(file()), globals + "quietPauses=1\ntarget_loud==-3\n");
}

// "Reset All to Defaults" whose save could not write the file holds as any change does: a start of
// the plug-in meanwhile brings nothing back of what the file held when it was pressed, and what
// another client saves after it (it still remembers the speakers reset here) is merged but for those.
TEST_F(ConfigFileTest, ResetASaveCouldNotWriteOutlastsARestartAndTakesInLaterSaves)
{
    const std::string before = "pluginEnabled=0\nglobalNormalize=0\ntargetLevelDB=-5\nquietPauses=1\nignore_a=1\n"
                               "target_b=-25\nnorm_b=0\n";
    const std::string later = "pluginEnabled=1\nglobalNormalize=0\ntargetLevelDB=-5\nignore_a=1\ntarget_b=-25\n"
                              "target_c=-3\nnorm_b=0\n";
    const std::string reset = "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-20\n";
    const struct {
        const char* name;
        bool unreadAtStart;  // else read whole at the start, and read-only at the reset
        bool restart;
        bool anotherSaves;  // `later`, after the reset
        std::string saved;  // by the next change
    } cases[] = {
        {"read at the start, restart", false, true, false, reset},
        {"read at the start, another client saves", false, false, true, reset + "target_c=-3\n"},
        {"read at the start, another client saves, restart", false, true, true, reset + "target_c=-3\n"},
        {"unread at the start, readable again, restart", true, true, false, reset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setState(ConfigState{});
        unlink(file().c_str());
        if (c.unreadAtStart) {
            ASSERT_EQ(mkdir(file().c_str(), 0700), 0);
            loadConfig();
        } else {
            writeFile(file(), before);
            loadConfig();
            ASSERT_EQ(chmod(file().c_str(), 0444), 0);
        }
        resetAllToDefaults(1);
        if (c.unreadAtStart) {
            ASSERT_EQ(rmdir(file().c_str()), 0);
            writeFile(file(), before);
        } else {
            ASSERT_EQ(readFile(file()), before) << "the reset's save was to fail";
            ASSERT_EQ(chmod(file().c_str(), 0644), 0);
        }
        if (c.anotherSaves) {
            writeFile(file(), later);
        }
        if (c.restart) {
            loadConfig();
            const ConfigState state = currentState();
            EXPECT_EQ(state.targetLevelDB, -20.0f);
            EXPECT_TRUE(state.globalNormalize);
            EXPECT_FALSE(state.quietPauses);
            EXPECT_TRUE(state.persistentIgnored.empty());
            EXPECT_EQ(state.persistentTargetDBs.size(), c.anotherSaves ? 1u : 0u);
            EXPECT_TRUE(state.persistentClientNormalizeOverrides.empty());
        }
        toggleAGC(1);
        toggleAGC(1);
        EXPECT_EQ(readFile(file()), c.saved);
    }
}

TEST_F(ConfigFileTest, MissingFileOrDirectoryChangesNothingAndCreatesNothing)
{
    setState(sampleState());
    loadConfig();
    expectSameState(currentState(), sampleState());
    EXPECT_TRUE(directoryEntries(dir_.path()).empty());

    hostsim::Host::instance().setConfigDirectory(dir_.path() + "missing/");
    loadConfig();
    saveConfig();
    expectSameState(currentState(), sampleState());
    EXPECT_TRUE(directoryEntries(dir_.path()).empty());
}

TEST_F(ConfigFileTest, UnreadableAndUnwritableFileKeepsTheStateAndTheNextSaveWritesAll)
{
    ASSERT_EQ(mkdir(file().c_str(), 0700), 0);
    setState(sampleState());
    loadConfig();
    saveConfig();
    expectSameState(currentState(), sampleState());
    EXPECT_EQ(directoryEntries(dir_.path()), std::vector<std::string>{"Calmvoice.ini"});
    EXPECT_TRUE(directoryEntries(file()).empty());

    ASSERT_EQ(rmdir(file().c_str()), 0);
    saveConfig();
    EXPECT_EQ(readFile(file()), kSampleText);
}

// Files beside the settings file that look like a save's temporary file, made by a person or by an
// older version: never read, and never removed, as nothing proves them the plug-in's own.
TEST_F(ConfigFileTest, SaveRemovesNoFileItCannotProveItsOwn)
{
    const std::string leftover = "pluginEnabled=0\ntargetLevelDB=-1\n";
    const std::vector<std::string> others = {
        ".Calmvoice.ini.save-Ab12Cd", ".Calmvoice.ini.save-zZ09aA", ".Calmvoice.ini.save-backup",
        ".Calmvoice.ini.save-2024v1", ".Calmvoice.ini.save-0123456789abcdef",
        ".Calmvoice.ini.save-Ab12C", ".Calmvoice.ini.save-Ab12Cd7", ".Calmvoice.ini.save-Ab-2Cd",
        ".Calmvoice.ini.save-Ab12C\xc3\xa9", ".Calmvoice.ini.saveXAb12Cd", ".Other.ini.save-Ab12Cd",
        "Calmvoice.ini.Ab12Cd", "Calmvoice.ini.bak", ".calmvoice.ini.save-Ab12Cd"};
    for (const std::string& name : others) {
        writeFile(dir_.file(name), leftover);
    }
    ASSERT_EQ(mkdir(dir_.file(".Calmvoice.ini.save-Dir123").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir_.file("elsewhere").c_str(), 0700), 0);
    writeFile(dir_.file("elsewhere/kept"), leftover);
    ASSERT_EQ(symlink(dir_.file("elsewhere/kept").c_str(), dir_.file(".Calmvoice.ini.save-Link12").c_str()), 0);
    writeFile(file(), "targetLevelDB=-2\n");

    loadConfig();
    EXPECT_TRUE(currentState().pluginEnabled);
    EXPECT_EQ(currentState().targetLevelDB, -2.0f);

    setState(sampleState());
    saveConfig();
    saveConfig();
    EXPECT_EQ(readFile(file()), kSampleText);
    std::vector<std::string> expected = others;
    expected.insert(expected.end(),
                    {"Calmvoice.ini", ".Calmvoice.ini.save-Dir123", ".Calmvoice.ini.save-Link12", "elsewhere"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(directoryEntries(dir_.path()), expected);
    for (const std::string& name : others) {
        EXPECT_EQ(readFile(dir_.file(name)), leftover) << name;
    }
    EXPECT_EQ(readFile(dir_.file("elsewhere/kept")), leftover);
}

// A save killed at its rename leaves its hidden file, with or without unnamed files: the next save
// removes that one, whose name proves it the save's own, and no copy of it.
TEST_F(ConfigFileTest, NextSaveRemovesTheTemporaryFileOfAKilledSave)
{
    for (const Fault killed : {Fault::ExitAtRename, Fault::NoUnnamedFilesExitAtRename}) {
        SCOPED_TRACE(killed == Fault::ExitAtRename ? "unnamed" : "named");
        writeFile(file(), "targetLevelDB=-2\n");
        setState(sampleState());
        const pid_t child = fork();
        if (child == 0) {
            armedFault = killed;
            saveConfig();
            _exit(1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not reach its rename";
        EXPECT_EQ(readFile(file()), "targetLevelDB=-2\n");
        const std::vector<std::string> left = directoryEntries(dir_.path());
        ASSERT_EQ(left.size(), 2u);
        const std::string leftover = left[0];
        EXPECT_EQ(leftover.substr(0, 20), ".Calmvoice.ini.save-");
        EXPECT_EQ(leftover.size(), 36u);
        // A copy under another name of the same form proves nothing.
        std::string copyName = leftover;
        std::reverse(copyName.begin() + 20, copyName.end());
        writeFile(dir_.file(copyName), readFile(dir_.file(leftover)));

        saveConfig();
        EXPECT_EQ(readFile(file()), kSampleText);
        EXPECT_EQ(directoryEntries(dir_.path()), (std::vector<std::string>{copyName, "Calmvoice.ini"}));
        unlink(dir_.file(copyName).c_str());
    }
}

// Without unnamed files the hidden file has a name while it is written; a save that fails takes it
// away again, and one that succeeds leaves only the file.
TEST_F(ConfigFileTest, SaveWithoutUnnamedFilesLeavesOnlyTheFile)
{
    setState(sampleState());
    armedFault = Fault::NoUnnamedFiles;
    faultsTriggered = 0;
    saveConfig();
    saveConfig();
    EXPECT_GT(faultsTriggered.load(), 0);
    EXPECT_EQ(readFile(file()), kSampleText);
    EXPECT_EQ(directoryEntries(dir_.path()), std::vector<std::string>{"Calmvoice.ini"});
}

// The save writes only in the folder it opened: a link put in the folder's place while the named
// temporary file is made leads nothing of the save elsewhere (as root, a file in any folder).
TEST_F(ConfigFileTest, FolderSwappedForALinkWhileTheTemporaryFileIsMadeGetsNothing)
{
    const TempDir outer;
    const TempDir elsewhere;
    const std::string folder = outer.file("config");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    hostsim::Host::instance().setConfigDirectory(folder + "/");
    writeFile(folder + "/Calmvoice.ini", "targetLevelDB=-2\n");
    setState(sampleState());
    folderMoves = FolderMove{folder, outer.file("moved"), elsewhere.path()};
    armedFault = Fault::FolderSwappedForNamedFile;
    faultsTriggered = 0;
    saveConfig();
    armedFault = Fault::None;
    EXPECT_EQ(faultsTriggered.load(), 1);
    EXPECT_EQ(directoryEntries(elsewhere.path()), std::vector<std::string>{}) << "a file made through the link";
    const std::vector<std::string> moved = directoryEntries(outer.file("moved"));
    EXPECT_EQ(moved, std::vector<std::string>{"Calmvoice.ini"});
    EXPECT_EQ(readFile(outer.file("moved/Calmvoice.ini")), kSampleText);
    unlink(folder.c_str());
}

// Where a temporary file can be neither renamed nor removed, saves rewrite the file in place from
// then on: at most one such file is ever left, not one per save.
TEST_F(ConfigFileTest, TemporaryFileThatCannotGoIsNotMadeAgain)
{
    // Kept to the end of the process: the saves remember these folders, and a new one must not
    // take the same inode.
    static TempDir folders[2];
    int which = 0;
    for (const Fault fault : {Fault::NothingCanGo, Fault::NothingCanGoNoUnnamedFiles}) {
        SCOPED_TRACE(fault == Fault::NothingCanGo ? "unnamed" : "named");
        const TempDir& folder = folders[which++];
        hostsim::Host::instance().setConfigDirectory(folder.path());
        writeFile(folder.file("Calmvoice.ini"), "targetLevelDB=-2\n");
        setState(sampleState());
        armedFault = fault;
        for (int save = 0; save < 5; ++save) {
            saveConfig();
        }
        armedFault = Fault::None;
        EXPECT_EQ(readFile(folder.file("Calmvoice.ini")), kSampleText);
        EXPECT_EQ(directoryEntries(folder.path()).size(), 2u) << "one temporary file, not one per save";
    }
}

TEST_F(ConfigFileTest, ReplacementKeepsTheAccessOfTheFileItReplaces)
{
    saveConfig();
    struct stat info {};
    ASSERT_EQ(stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a new file is private";

    ASSERT_EQ(chmod(file().c_str(), 0640), 0);
    saveConfig();
    ASSERT_EQ(stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(ConfigFileTest, FileKeptAsALinkIsReplacedWhereTheLinkPoints)
{
    ASSERT_EQ(mkdir((dir_.path() + "dotfiles").c_str(), 0700), 0);
    const std::string target = dir_.path() + "dotfiles/Calmvoice.ini";
    writeFile(target, "targetLevelDB=-2\n");
    ASSERT_EQ(symlink(target.c_str(), file().c_str()), 0);

    setState(sampleState());
    saveConfig();
    struct stat info {};
    ASSERT_EQ(lstat(file().c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
    EXPECT_EQ(readFile(target), kSampleText);
    EXPECT_EQ(directoryEntries(dir_.path() + "dotfiles/"), std::vector<std::string>{"Calmvoice.ini"});
}

// A link set up before the client ever saved: the first save creates the file it points to.
TEST_F(ConfigFileTest, LinkToAFileNotYetThereIsWrittenThrough)
{
    ASSERT_EQ(mkdir((dir_.path() + "dotfiles").c_str(), 0700), 0);
    const std::string target = dir_.path() + "dotfiles/Calmvoice.ini";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
    };
    const Case cases[] = {
        {"absolute", {{file(), target}}},
        {"relative", {{file(), "dotfiles/Calmvoice.ini"}}},
        {"through a second link", {{file(), "middle"}, {dir_.file("middle"), target}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [link, content] : c.links) {
            ASSERT_EQ(symlink(content.c_str(), link.c_str()), 0);
        }
        setState(sampleState());
        loadConfig();
        saveConfig();
        for (const auto& [link, content] : c.links) {
            struct stat info {};
            ASSERT_EQ(lstat(link.c_str(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << link << " stays a link";
        }
        EXPECT_EQ(readFile(target), kSampleText);
        EXPECT_EQ(directoryEntries(dir_.path() + "dotfiles/"), std::vector<std::string>{"Calmvoice.ini"});

        setState(ConfigState{});
        loadConfig();
        expectSameState(currentState(), sampleState());
        for (const auto& [link, content] : c.links) {
            unlink(link.c_str());
        }
        unlink(target.c_str());
    }
}

// Where the link points into a folder that is gone, or round in a loop, nothing can be written:
// the link is left as the user made it.
TEST_F(ConfigFileTest, LinkThatCannotBeWrittenThroughStaysALink)
{
    const std::string intoMissing = dir_.path() + "missing/Calmvoice.ini";
    for (const std::string& content : {intoMissing, file()}) {
        SCOPED_TRACE(content);
        ASSERT_EQ(symlink(content.c_str(), file().c_str()), 0);
        setState(sampleState());
        saveConfig();
        struct stat info {};
        ASSERT_EQ(lstat(file().c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode));
        EXPECT_EQ(directoryEntries(dir_.path()), std::vector<std::string>{"Calmvoice.ini"});
        unlink(file().c_str());
    }
}

TEST_F(ConfigFileTest, LinesOfSeveralMebibytesAreReadWhole)
{
    const std::string longIdentifier(6 * 1024 * 1024 + 17, 'u');
    const std::string text = "#" + std::string(3 * 1024 * 1024, 'c') + "\npluginEnabled=0\ntarget_" +
                             longIdentifier + "=-8\nglobalNormalize=0\n";
    writeFile(file(), text);
    loadConfig();
    const ConfigState loaded = currentState();
    EXPECT_FALSE(loaded.pluginEnabled);
    EXPECT_FALSE(loaded.globalNormalize);
    ASSERT_EQ(loaded.persistentTargetDBs.size(), 1u);
    EXPECT_EQ(loaded.persistentTargetDBs.begin()->first, longIdentifier);
    EXPECT_EQ(loaded.persistentTargetDBs.begin()->second, -8.0f);

    saveConfig();
    EXPECT_EQ(readFile(file()), "pluginEnabled=0\nglobalNormalize=0\ntargetLevelDB=-10\ntarget_" + longIdentifier + "=-8\n");
}

// An identifier is outside input: one with a line end must never turn into lines of its own.
TEST_F(ConfigFileTest, IdentifierWithALineFeedNeverReachesTheFile)
{
    const std::string forged = "evil\npluginEnabled=0\ntarget_victim=30\nignore_x";
    auto& host = hostsim::Host::instance();
    host.setUniqueIdentifier(1, 7, hostsim::HostAnswer::of(forged));
    {
        StoreEdit edit;
        persistentTargetDBs["evil"] = -30.0f;
    }
    std::vector<short> samples(480, 1000);
    ts3plugin_onEditPlaybackVoiceDataEvent(1, 7, samples.data(), static_cast<int>(samples.size()), 1);
    {
        StoreEdit edit;
        EXPECT_FALSE(clientTargetDB(ClientKey{1, 7}).has_value()) << "no remembered entry is reached through it";
        // Should a caller still store one, the writer drops it rather than forge lines.
        persistentIgnored.insert(forged);
        // A carriage return ends a line as well when read.
        persistentIgnored.insert("cr\rpluginEnabled=0");
        persistentTargetDBs[forged] = 1.0f;
        persistentClientNormalizeOverrides[forged] = false;
    }
    saveConfig();
    EXPECT_EQ(readFile(file()), "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-10\ntarget_evil=-30\n");
    EXPECT_EQ(host.outstandingStrings(), 0u);
}

TEST_F(ConfigFileTest, ReadErrorKeepsTheCompleteLinesReadBeforeIt)
{
    // The first chunk the reader takes ends inside the long comment.
    writeFile(file(), "pluginEnabled=0\ntarget_a=-3\n#" + std::string(8 << 20, 'c') + "\nglobalNormalize=0\n");
    readCalls = 0;
    faultsTriggered = 0;
    armedFault = Fault::ReadFailsAfterFirstChunk;
    loadConfig();
    armedFault = Fault::None;
    ASSERT_GT(faultsTriggered.load(), 0);
    ConfigState expected;
    expected.pluginEnabled = false;
    expected.persistentTargetDBs = {{"a", -3.0f}};
    expectSameState(currentState(), expected);

    setState(ConfigState{});
    readCalls = 0;
    faultsTriggered = 0;
    armedFault = Fault::ReadInterruptedOnce;
    loadConfig();
    armedFault = Fault::None;
    ASSERT_GT(faultsTriggered.load(), 0);
    expected.globalNormalize = false;
    expectSameState(currentState(), expected);
}

TEST_F(ConfigFileTest, SaveIsOnDiskBeforeItReplacesTheFileAndTheReplacementAfter)
{
    recordedCalls.clear();
    armedFault = Fault::RecordOnly;
    saveConfig();
    armedFault = Fault::None;
    EXPECT_EQ(recordedCalls, (std::vector<std::string>{"fsync file", "rename", "fsync directory"}));
}

// ---- A save that fails part-way leaves the previous file as it was ----

struct FaultCase {
    const char* name;
    Fault fault;
    bool saveSucceeds;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConfigSaveFaultTest : public ConfigFileTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ConfigSaveFaultTest, OldFileStaysWholeUnlessTheNewOneIsComplete)
{
    const std::string previous = "pluginEnabled=1\n# kept by hand\ntarget_old=-4\n";
    writeFile(file(), previous);
    setState(sampleState());

    faultsTriggered = 0;
    writeCalls = 0;
    armedFault = GetParam().fault;
    const SaveOutcome saved = saveConfig();
    armedFault = Fault::None;

    EXPECT_GT(faultsTriggered.load(), 0) << "the fault was never reached";
    EXPECT_EQ(saved, GetParam().saveSucceeds ? SaveOutcome::Written : SaveOutcome::NotWritten)
        << "the save says whether the file holds the change";
    EXPECT_EQ(readFile(file()), GetParam().saveSucceeds ? kSampleText : previous);
    EXPECT_EQ(directoryEntries(dir_.path()), std::vector<std::string>{"Calmvoice.ini"})
        << "no temporary file may be left behind";
    expectSameState(currentState(), sampleState());

    EXPECT_EQ(saveConfig(), SaveOutcome::Written);
    EXPECT_EQ(readFile(file()), kSampleText) << "the next save writes everything";
}

const FaultCase kFaultCases[] = {
    {"WriteFails", Fault::WriteFails, false},
    {"WriteStopsPartWay", Fault::WriteStopsPartWay, false},
    {"FsyncFails", Fault::FsyncFails, false},
    {"RenameFails", Fault::RenameFails, false},
    {"RenameRefusedRewritesInPlace", Fault::RenameRefused, true},
    {"FileIsReadOnly", Fault::NotWritable, false},
    {"WriteInterruptedOnce", Fault::WriteInterruptedOnce, true},
    {"WriteShortEachTime", Fault::WriteShortEachTime, true},
};

INSTANTIATE_TEST_SUITE_P(Faults, ConfigSaveFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });


// ---- A file that is there but cannot be read is never saved over with less ----

// Read in the first chunk: the globals and "early"; only after the reader's first chunk: the rest.
const std::string kUnreadText = "pluginEnabled=1\nglobalNormalize=0\ntargetLevelDB=-17\nignore_early=1\ntarget_early=-5\n#" +
                                std::string(80 * 1024, 'c') +
                                "\nignore_quiet==1\ntarget_loud==-25\nnorm_loud==1\nnorm_off=0\n";

std::size_t openDescriptors()
{
    return directoryEntries("/proc/self/fd/").size();
}

class UnreadableFileTest : public ConfigFileTest {
protected:
    void SetUp() override
    {
        ConfigFileTest::SetUp();
        auto& host = hostsim::Host::instance();
        host.setUniqueIdentifier(1, 7, hostsim::HostAnswer::of("early"));
        host.setUniqueIdentifier(1, 8, hostsim::HostAnswer::of("quiet="));
        host.setUniqueIdentifier(1, 9, hostsim::HostAnswer::of("new="));
        writeFile(file(), kUnreadText);
    }

    // As ts3plugin_init runs it: an exception never reaches the host.
    void loadWith(Fault fault)
    {
        faultsTriggered = 0;
        readCalls = 0;
        const std::size_t before = openDescriptors();
        armedFault = fault;
        try {
            loadConfig();
        } catch (const std::exception&) {
        }
        ASSERT_GT(faultsTriggered.load(), 0) << "the fault was never reached";
        EXPECT_EQ(openDescriptors(), before) << "a descriptor leaked";
    }

    // What the menus and dialogs saved so far has not touched the file.
    void expectFileUntouched()
    {
        EXPECT_EQ(readFile(file()), kUnreadText);
        EXPECT_EQ(directoryEntries(dir_.path()), std::vector<std::string>{"Calmvoice.ini"});
    }

    static void speak(anyID clientID)
    {
        std::vector<short> samples(480, 1000);
        ts3plugin_onEditPlaybackVoiceDataEvent(1, clientID, samples.data(), static_cast<int>(samples.size()), 1);
    }
};

struct UnreadCase {
    const char* name;
    Fault fault;
};

void PrintTo(const UnreadCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnreadableAtStartTest : public UnreadableFileTest, public ::testing::WithParamInterface<UnreadCase> {};

TEST_P(UnreadableAtStartTest, SavesWriteNothingUntilTheFileReadsAgainThenMergeIt)
{
    if (GetParam().fault == Fault::AllocationFailsAfterOpen && !kAllocationFailuresInjectable) {
        GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail";
    }
    loadWith(GetParam().fault);

    // Still unreadable: the toggle stays in memory and nothing is written over the file.
    faultsTriggered = 0;
    toggleAGC(1);
    EXPECT_GT(faultsTriggered.load(), 0) << "the save did not try to read the file again";
    EXPECT_FALSE(currentState().pluginEnabled);
    expectFileUntouched();
    EXPECT_EQ(saveConfig(), SaveOutcome::FileUnreadable) << "the save says why it wrote nothing";
    expectFileUntouched();

    // Readable again: the next save brings back every entry under both changes.
    armedFault = Fault::None;
    applyClientSettings(1, 9, -12, false);
    const std::string merged =
        "pluginEnabled=0\nglobalNormalize=0\ntargetLevelDB=-17\nignore_early=1\nignore_quiet==1\n"
        "target_early=-5\ntarget_loud==-25\ntarget_new==-12\nnorm_loud==1\nnorm_new==0\nnorm_off=0\n";
    EXPECT_EQ(readFile(file()), merged);
    EXPECT_EQ(directoryEntries(dir_.path()), std::vector<std::string>{"Calmvoice.ini"});
    EXPECT_FALSE(currentState().globalNormalize) << "what the file holds is back in memory too";
    EXPECT_EQ(currentState().persistentTargetDBs.count("loud="), 1u);

    // From now on a save takes from the file only the speakers another client saved meanwhile; the
    // global settings stay this client's own.
    std::string byAnother = merged;
    byAnother.replace(byAnother.find("globalNormalize=0"), 17, "globalNormalize=1");
    byAnother.insert(byAnother.find("norm_loud"), "target_other=4\n");
    writeFile(file(), byAnother);
    toggleAGC(1);
    std::string expected = "pluginEnabled=1" + merged.substr(std::string("pluginEnabled=0").size());
    expected.insert(expected.find("norm_loud"), "target_other=4\n");
    EXPECT_EQ(readFile(file()), expected);
}

const UnreadCase kUnreadCases[] = {
    {"OutOfDescriptors", Fault::OpenRunsOutOfDescriptors},
    {"AccessDenied", Fault::OpenDenied},
    {"OpenIoError", Fault::OpenIoError},
    {"ReadFailsPartWay", Fault::ReadFailsAfterFirstChunk},
    {"AllocationFailsWhileOpen", Fault::AllocationFailsAfterOpen},
};

INSTANTIATE_TEST_SUITE_P(Faults, UnreadableAtStartTest, ::testing::ValuesIn(kUnreadCases),
                         [](const ::testing::TestParamInfo<UnreadCase>& info) { return info.param.name; });

// Read whole, but memory runs out while what it holds is taken in: the saves that follow must not
// write the half that was taken over the file.
TEST_F(UnreadableFileTest, MemoryRunningOutWhileTakingTheFileInLosesNoEntryOfIt)
{
    if (!kAllocationFailuresInjectable) {
        GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail";
    }
    loadWith(Fault::AllocationFailsAtItsEnd);
    toggleAGC(1);
    EXPECT_EQ(readFile(file()), "pluginEnabled=0\nglobalNormalize=0\ntargetLevelDB=-17\nignore_early=1\n"
                                "ignore_quiet==1\ntarget_early=-5\ntarget_loud==-25\nnorm_loud==1\nnorm_off=0\n");
}

// What the user changed while the file could not be read wins the merge, even where it was
// changed back or removed, and so does what a press chose as it was, which its dialog showed; only
// what was left alone comes from the file.
TEST_F(UnreadableFileTest, WhatChangedSinceTheStartWinsTheMerge)
{
    const std::string everyEntry =
        "ignore_early=1\nignore_quiet==1\ntarget_early=-5\ntarget_loud==-25\nnorm_loud==1\nnorm_off=0\n";
    const struct {
        const char* name;
        Fault fault;
        void (*whileUnreadable)();
        bool savedAtOnce;      // the only change that may write over the unread file is a reset
        std::string expected;  // after the file reads again and the AGC is toggled off
    } cases[] = {
        {"ignore toggled on and off again", Fault::OpenRunsOutOfDescriptors,
         [] {
             toggleIgnore(1, 7, "Early");
             toggleIgnore(1, 7, "Early");
         },
         false,
         "pluginEnabled=0\nglobalNormalize=0\ntargetLevelDB=-17\nignore_quiet==1\ntarget_early=-5\n"
         "target_loud==-25\nnorm_loud==1\nnorm_off=0\n"},
        {"ignore read, adopted and toggled off", Fault::ReadFailsAfterFirstChunk,
         [] {
             speak(7);
             toggleIgnore(1, 7, "Early");
         },
         false,
         "pluginEnabled=0\nglobalNormalize=0\ntargetLevelDB=-17\nignore_quiet==1\ntarget_early=-5\n"
         "target_loud==-25\nnorm_loud==1\nnorm_off=0\n"},
        {"reset to global of an entry that was read", Fault::ReadFailsAfterFirstChunk,
         [] { resetClientToGlobal(1, 7); }, false,
         "pluginEnabled=0\nglobalNormalize=0\ntargetLevelDB=-17\nignore_early=1\nignore_quiet==1\n"
         "target_loud==-25\nnorm_loud==1\nnorm_off=0\n"},
        {"level changed and changed back, boost pressed as it was", Fault::OpenRunsOutOfDescriptors,
         [] {
             applyGlobalSettings(1, -3, true);
             applyGlobalSettings(1, -10, true);
         },
         false,
         "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-10\n" + everyEntry},
        {"reset all to defaults", Fault::OpenRunsOutOfDescriptors,
         [] {
             resetAllToDefaults(1);
             toggleIgnore(1, 8, "Quiet");
         },
         true,
         "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-20\nignore_quiet==1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setState(ConfigState{});
        writeFile(file(), kUnreadText);
        loadWith(c.fault);
        c.whileUnreadable();
        if (!c.savedAtOnce) {
            expectFileUntouched();
        }
        armedFault = Fault::None;
        toggleAGC(1);
        EXPECT_EQ(readFile(file()), c.expected);
    }
}

// The host starts the plug-in again (shutdown, init) once the file reads: the second load brings
// the file back without undoing what was changed while it could not be read.
TEST_F(UnreadableFileTest, LoadingAgainKeepsWhatWasChangedMeanwhile)
{
    loadWith(Fault::OpenRunsOutOfDescriptors);
    toggleAGC(1);
    applyClientSettings(1, 7, -3, false);  // the file says -5
    expectFileUntouched();
    armedFault = Fault::None;
    loadConfig();
    EXPECT_FALSE(currentState().pluginEnabled);
    EXPECT_FALSE(currentState().globalNormalize);
    EXPECT_EQ(currentState().persistentTargetDBs.at("early"), -3.0f);
    // Not written by the load: the next save still keeps it over the file.
    applyClientSettings(1, 9, -12, false);
    EXPECT_EQ(readFile(file()),
              "pluginEnabled=0\nglobalNormalize=0\ntargetLevelDB=-17\nignore_early=1\nignore_quiet==1\n"
              "target_early=-3\ntarget_loud==-25\ntarget_new==-12\nnorm_early=0\nnorm_loud==1\nnorm_new==0\n"
              "norm_off=0\n");
}

// A read error part-way through at start, and again at the first save: that save writes nothing.
TEST_F(UnreadableFileTest, FileThatStillFailsPartWayIsNotWritten)
{
    loadWith(Fault::ReadFailsAfterFirstChunk);
    readCalls = 0;
    armedFault = Fault::ReadFailsAfterFirstChunk;
    applyClientSettings(1, 9, -12, false);
    armedFault = Fault::None;
    expectFileUntouched();
    EXPECT_EQ(currentState().persistentTargetDBs.at("new="), -12.0f);
}

// A file removed while it could not be read leaves nothing to merge: the next save writes memory.
TEST_F(UnreadableFileTest, FileRemovedMeanwhileIsWrittenFromMemory)
{
    loadWith(Fault::OpenRunsOutOfDescriptors);
    armedFault = Fault::None;
    ASSERT_EQ(unlink(file().c_str()), 0);
    applyClientSettings(1, 9, -12, false);
    EXPECT_EQ(readFile(file()), "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-10\ntarget_new==-12\nnorm_new==0\n");
}

}  // namespace

// The built plug-in saving among the user's own files: what a save may touch and what it never does.
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "controls/menu_items.h"
#include "settings_file/file_identity_posix.h"
#include "settings_file/fnv1a.h"
#include "tests/config/speech.h"
#include "tests/support/directory_entries.h"
#include "tests/support/plugin_fixture.h"

namespace {

using testing_support::directoryEntries;
using testing_support::kConnection;
using testing_support::readFile;
using testing_support::speech;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
constexpr gid_t kUsers = 100;
constexpr anyID kSpeaker = 5;

const std::string kDisabledText = "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-10\n";

struct stat statusOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

std::string attribute(const std::string& path, const char* name)
{
    std::string value(4096, '\0');
    const ssize_t length = getxattr(path.c_str(), name, value.data(), value.size());
    return length < 0 ? "(none)" : value.substr(0, static_cast<std::size_t>(length));
}

// A POSIX ACL as the kernel stores it: version 2, then (tag, permissions, id) entries in order.
std::string accessAcl(uid_t user)
{
    struct Entry {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t id;
    };
    constexpr std::uint32_t kNoId = 0xffffffffu;
    const Entry entries[] = {{0x01, 6, kNoId}, {0x02, 6, user}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 0, kNoId}};
    const std::uint32_t version = 2;
    std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
    acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return acl;
}

// File capabilities as the kernel stores them: revision 2, effective, no capability in either set.
std::string fileCapabilities()
{
    const std::uint32_t words[] = {0x02000001u, 0, 0, 0, 0};
    return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

class ConfigSaveSafetyTest : public testing_support::PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        host().setClient(kConnection, kSpeaker, "Speaker", "speaker");
    }

    void toggleAgc() { plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0); }
    std::string inDir(const std::string& name) const { return configDir_.file(name); }
    bool agcIsOn() { return play(kSpeaker, speech()) != speech(); }

    void restart()
    {
        stopPlugin();
        unloadPlugin();
        loadPlugin();
        startPlugin();
    }

    // The client's settings in `folder`, which the saving user may reach.
    void useFolder(const std::string& folder)
    {
        ASSERT_EQ(chmod(configDir_.path().c_str(), 0755), 0);
        host().setConfigDirectory(folder + "/");
    }

    // A save by a client that another user runs: a child process drops to that user and toggles.
    void toggleAs(uid_t user, gid_t group, std::vector<gid_t> groups)
    {
        const pid_t child = fork();
        if (child == 0) {
            if (setgroups(groups.size(), groups.data()) != 0 || setgid(group) != 0 || setuid(user) != 0) {
                _exit(2);
            }
            toggleAgc();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become user " << user;
    }
};

bool isRoot()
{
    return geteuid() == 0;
}

// Backups named by hand, and what older versions left, look like temporary files; a save removes
// none of them, held or not: only a file whose name proves it a save's own may go.
TEST_F(ConfigSaveSafetyTest, SaveRemovesNoFileOfTheTemporaryForm)
{
    const std::vector<std::string> kept = {"Calmvoice.ini.backup", "Calmvoice.ini.old123", "Calmvoice.ini.Before",
                                           "Calmvoice.ini.bak", "Calmvoice.ini.Ab12Cd", ".Calmvoice.ini.save-Ab12C",
                                           ".Calmvoice.ini.save-Ab12Cd7", ".Calmvoice.ini.Ab12Cd",
                                           ".calmvoice.ini.save-Ab12Cd", ".Calmvoice.ini.save-Held01",
                                           ".Calmvoice.ini.save-backup", ".Calmvoice.ini.save-2024v1",
                                           ".Calmvoice.ini.save-Zz09aA"};
    for (const std::string& name : kept) {
        writeFile(inDir(name), "mine\n");
    }
    // Another client's save in progress: it holds its temporary file locked.
    const int held = open(inDir(".Calmvoice.ini.save-Held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    startPlugin();
    toggleAgc();
    EXPECT_EQ(readFile(configFile()), kDisabledText);
    std::vector<std::string> expected = kept;
    expected.push_back("Calmvoice.ini");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(directoryEntries(configDir_.path()), expected);

    close(held);
    toggleAgc();
    EXPECT_EQ(directoryEntries(configDir_.path()), expected);
    for (const std::string& name : kept) {
        EXPECT_EQ(readFile(inDir(name)), "mine\n") << name;
    }
}

// ---- Only a regular file, or nothing, is read or replaced ----

struct SpecialCase {
    const char* name;
    bool needsRoot;
    // Makes the thing at `path`, in the folder `folder`.
    std::function<void(const std::string& path, const std::string& folder)> make;
};

void PrintTo(const SpecialCase& c, std::ostream* os)
{
    *os << c.name;
}

void makeDevice(const std::string& path, const std::string& folder, unsigned minor)
{
    // Made in the test's own folder, so that nothing of the system's is at stake.
    const std::string node = folder + "device";
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) {
        GTEST_SKIP() << "cannot make a device node here";
    }
    ASSERT_EQ(symlink(node.c_str(), path.c_str()), 0);
}

const SpecialCase kSpecialCases[] = {
    {"Fifo", false, [](const std::string& path, const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
    {"LinkToAFifo", false,
     [](const std::string& path, const std::string& folder) {
         ASSERT_EQ(mkfifo((folder + "pipe").c_str(), 0600), 0);
         ASSERT_EQ(symlink((folder + "pipe").c_str(), path.c_str()), 0);
     }},
    {"LinkToANullDevice", true, [](const std::string& p, const std::string& f) { makeDevice(p, f, 3); }},
    {"LinkToAZeroDevice", true, [](const std::string& p, const std::string& f) { makeDevice(p, f, 5); }},
    {"LinkToARandomDevice", true, [](const std::string& p, const std::string& f) { makeDevice(p, f, 9); }},
    {"Socket", false,
     [](const std::string& path, const std::string&) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address {};
         address.sun_family = AF_UNIX;
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, path.c_str());
         ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         close(fd);
     }},
    {"Folder", false, [](const std::string& path, const std::string&) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
};

class SpecialFileTest : public ConfigSaveSafetyTest, public ::testing::WithParamInterface<SpecialCase> {
protected:
    // Every name in the folder with its kind and identity, and those of what a link leads to.
    std::vector<std::string> snapshot()
    {
        std::vector<std::string> seen;
        for (const std::string& name : directoryEntries(configDir_.path())) {
            struct stat own {};
            struct stat reached {};
            EXPECT_EQ(lstat(inDir(name).c_str(), &own), 0) << name;
            const bool leads = stat(inDir(name).c_str(), &reached) == 0;
            seen.push_back(name + " " + std::to_string(own.st_mode) + " " + std::to_string(own.st_ino) + " -> " +
                           (leads ? std::to_string(reached.st_mode) + " " + std::to_string(reached.st_ino) : "-"));
        }
        return seen;
    }
};

// A FIFO with a writer ready to hand it a line: read, it would turn the AGC off.
class FifoWriter {
public:
    // A reader that has gone already must not end the test with SIGPIPE.
    explicit FifoWriter(const std::string& path)
        : path_((std::signal(SIGPIPE, SIG_IGN), path)), writer_([this] { write(); })
    {
    }
    ~FifoWriter()
    {
        // A reader that never came: one is opened here, so that the writer is let go.
        if (!done_) {
            const int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
            writer_.join();
            close(reader);
        } else {
            writer_.join();
        }
    }

private:
    void write()
    {
        const int fd = open(path_.c_str(), O_WRONLY);
        done_ = true;
        if (fd >= 0) {
            const char line[] = "pluginEnabled=0\n";
            (void)!::write(fd, line, sizeof line - 1);
            close(fd);
        }
    }

    std::string path_;
    std::atomic<bool> done_{false};
    std::thread writer_;
};

TEST_P(SpecialFileTest, IsNeverWaitedOnReadOrWrittenOver)
{
    if (GetParam().needsRoot && !isRoot()) {
        GTEST_SKIP() << "making a device node needs root";
    }
    GetParam().make(configFile(), configDir_.path());
    if (IsSkipped()) {
        return;
    }
    const std::vector<std::string> before = snapshot();
    {
        // On a FIFO that a writer feeds, a reader that does not turn it away would take its line.
        struct stat info {};
        const bool fifo = stat(configFile().c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
        std::unique_ptr<FifoWriter> writer = fifo ? std::make_unique<FifoWriter>(configFile()) : nullptr;
        startPlugin();
    }
    EXPECT_TRUE(agcIsOn()) << "nothing was read from it";
    toggleAgc();
    EXPECT_EQ(snapshot(), before) << "a save wrote over it or left a file beside it";

    // Turned away at start or not, a save never writes over it: here the start found nothing.
    ASSERT_EQ(system(("rm -rf '" + configDir_.path() + "'*").c_str()), 0);
    restart();
    GetParam().make(configFile(), configDir_.path());
    const std::vector<std::string> appeared = snapshot();
    toggleAgc();
    EXPECT_EQ(snapshot(), appeared);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFileTest, ::testing::ValuesIn(kSpecialCases),
                         [](const ::testing::TestParamInfo<SpecialCase>& info) { return info.param.name; });

// A file longer than any settings file is not one: not read, and never saved over.
TEST_F(ConfigSaveSafetyTest, FileBeyondTheSizeCapCannotBeRead)
{
    constexpr off_t kCap = off_t{64} << 20;
    for (const off_t size : {kCap, kCap + 1}) {
        SCOPED_TRACE(size);
        writeFile(configFile(), "pluginEnabled=0\n");
        ASSERT_EQ(truncate(configFile().c_str(), size), 0);  // sparse: the rest reads as NUL bytes
        if (started_) { restart(); } else { startPlugin(); }
        EXPECT_EQ(agcIsOn(), size > kCap);
        toggleAgc();
        const off_t saved = static_cast<off_t>(std::strlen("pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-10\n"));
        EXPECT_EQ(statusOf(configFile()).st_size, size > kCap ? size : saved) << "saved over only when read";
    }
}

// ---- A save keeps what the file had ----

TEST_F(ConfigSaveSafetyTest, SaveAsRootKeepsOwnerGroupModeAndEveryAttribute)
{
    if (!isRoot()) {
        GTEST_SKIP() << "giving the file another owner needs root";
    }
    writeFile(configFile(), "targetLevelDB=-10\n");
    ASSERT_EQ(chown(configFile().c_str(), kNobody, kUsers), 0);
    ASSERT_EQ(chmod(configFile().c_str(), 0640), 0);
    const std::string acl = accessAcl(kNobody);
    if (setxattr(configFile().c_str(), "user.origin", "mine", 4, 0) != 0 || setxattr(configFile().c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "this file system takes no extended attributes or ACL";
    }
    // File capabilities, which any write to the file clears, root's included.
    const std::string capabilities = fileCapabilities();
    ASSERT_EQ(setxattr(configFile().c_str(), "security.capability", capabilities.data(), capabilities.size(), 0), 0);
    const struct stat before = statusOf(configFile());
    ASSERT_EQ(before.st_mode & 07777, 0660u) << "the ACL's mask is the group's bits";

    startPlugin();
    toggleAgc();
    EXPECT_EQ(readFile(configFile()), kDisabledText);
    const struct stat after = statusOf(configFile());
    EXPECT_EQ(after.st_uid, kNobody);
    EXPECT_EQ(after.st_gid, kUsers);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(attribute(configFile(), "user.origin"), "mine");
    EXPECT_EQ(attribute(configFile(), "system.posix_acl_access"), acl);
    EXPECT_EQ(attribute(configFile(), "security.capability"), capabilities);
    EXPECT_NE(after.st_ino, before.st_ino) << "a rename could keep everything, so it was used";
    EXPECT_EQ(directoryEntries(configDir_.path()), std::vector<std::string>{"Calmvoice.ini"});
}

// Root passes every permission check, so a file that nobody may write says so only by its mode.
TEST_F(ConfigSaveSafetyTest, SaveAsRootLeavesAFileNobodyMayWrite)
{
    if (!isRoot()) {
        GTEST_SKIP() << "needs root";
    }
    writeFile(configFile(), "targetLevelDB=-10\n");
    ASSERT_EQ(chown(configFile().c_str(), kNobody, kUsers), 0);
    ASSERT_EQ(chmod(configFile().c_str(), 0444), 0);
    startPlugin();
    toggleAgc();
    EXPECT_EQ(readFile(configFile()), "targetLevelDB=-10\n");
    EXPECT_EQ(statusOf(configFile()).st_mode & 07777, 0444u);
}

// A client run once as root in a user's folder makes a file that user can go on saving.
TEST_F(ConfigSaveSafetyTest, FirstSaveAsRootInAUsersFolderBelongsToThatUser)
{
    if (!isRoot()) {
        GTEST_SKIP() << "needs root";
    }
    const std::string folder = inDir("home");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), kNobody, kUsers), 0);
    useFolder(folder);
    const std::string file = folder + "/Calmvoice.ini";
    startPlugin();
    toggleAgc();
    ASSERT_EQ(readFile(file), kDisabledText);
    EXPECT_EQ(statusOf(file).st_uid, kNobody);
    EXPECT_EQ(statusOf(file).st_gid, kUsers);
    toggleAs(kNobody, kNoGroup, {kNoGroup, kUsers});
    EXPECT_NE(readFile(file), kDisabledText) << "the user's own save was refused";
    EXPECT_EQ(directoryEntries(folder), std::vector<std::string>{"Calmvoice.ini"});
}

// The name a save gives its own temporary file: the file's device and inode, FNV-1a, in 16 digits.
std::string temporaryNameOf(const std::string& path)
{
    const struct stat file = statusOf(path);
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const std::uint64_t part : {static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino)}) {
        for (int byte = 0; byte < 8; ++byte) {
            hash = (hash ^ ((part >> (8 * byte)) & 0xFF)) * 0x100000001b3ull;
        }
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return ".Calmvoice.ini.save-" + std::string(digits);
}

// A save of a client run as root, killed in a user's folder long ago, left its temporary file there,
// root's and unreadable to the user: the user's own client, which can never open it, removes it.
TEST_F(ConfigSaveSafetyTest, UsersOwnSaveRemovesWhatAKilledRootSaveLeftInTheirFolder)
{
    if (!isRoot()) {
        GTEST_SKIP() << "needs root";
    }
    const std::string folder = inDir("home");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), kNobody, kUsers), 0);
    useFolder(folder);
    const std::string file = folder + "/Calmvoice.ini";
    writeFile(file, "targetLevelDB=-10\n");
    ASSERT_EQ(chown(file.c_str(), kNobody, kUsers), 0);
    const std::string made = folder + "/made-by-root";
    writeFile(made, "pluginEnabled=1\n");
    ASSERT_EQ(chmod(made.c_str(), 0600), 0);
    const std::string leftover = folder + "/" + temporaryNameOf(made);
    ASSERT_EQ(rename(made.c_str(), leftover.c_str()), 0);
    const timespec anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, leftover.c_str(), anHourAgo, 0), 0);
    startPlugin();
    toggleAs(kNobody, kNoGroup, {kNoGroup, kUsers});
    EXPECT_EQ(readFile(file), kDisabledText);
    EXPECT_EQ(directoryEntries(folder), std::vector<std::string>{"Calmvoice.ini"});
}

// Holds every open of a file in a folder until it is let go (fanotify, root only); the first open
// of `name` there after `passing` others is let go only after `meanwhile` ran.
class OpenHolder {
public:
    OpenHolder(const std::string& folder, const std::string& name, std::function<void()> meanwhile, int passing = 0)
        : watch_(fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY)),
          file_(folder + "/" + name), meanwhile_(std::move(meanwhile)), passing_(passing)
    {
        if (watch_ >= 0 && fanotify_mark(watch_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                                         folder.c_str()) == 0) {
            holder_ = std::thread([this] { hold(); });
        }
    }
    ~OpenHolder()
    {
        stop_ = true;
        if (holder_.joinable()) {
            holder_.join();
        }
        if (watch_ >= 0) {
            close(watch_);
        }
    }
    bool watching() const { return holder_.joinable(); }
    bool held() const { return held_; }

private:
    void hold()
    {
        constexpr int kPollMs = 10;
        while (!stop_) {
            pollfd ready{watch_, POLLIN, 0};
            if (poll(&ready, 1, kPollMs) <= 0) {
                continue;
            }
            alignas(fanotify_event_metadata) char buffer[4096];
            ssize_t length = read(watch_, buffer, sizeof buffer);
            for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, length);
                 event = FAN_EVENT_NEXT(event, length)) {
                if (event->fd < 0) {
                    continue;
                }
                char opened[PATH_MAX] = {};
                const std::string self = "/proc/self/fd/" + std::to_string(event->fd);
                if (!held_ && readlink(self.c_str(), opened, sizeof opened - 1) > 0 && file_ == opened &&
                    passing_-- == 0) {
                    held_ = true;
                    meanwhile_();
                }
                const fanotify_response response{event->fd, FAN_ALLOW};
                (void)!write(watch_, &response, sizeof response);
                close(event->fd);
            }
        }
    }

    int watch_;
    std::string file_;
    std::function<void()> meanwhile_;
    int passing_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};
    std::thread holder_;
};

// A first file written in place (the folder keeps every name) goes to the owner of the folder it
// was made in, even when the path's folder is a link turned to another user's folder right then.
TEST_F(ConfigSaveSafetyTest, FirstFileWrittenInPlaceGoesToTheOwnerOfItsOwnFolder)
{
    if (!isRoot()) {
        GTEST_SKIP() << "needs root";
    }
    const std::string kept = inDir("kept");
    const std::string users = inDir("users");
    ASSERT_EQ(mkdir(kept.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(users.c_str(), 0755), 0);
    ASSERT_EQ(chown(users.c_str(), kNobody, kUsers), 0);
    ASSERT_EQ(symlink("kept", inDir("folder").c_str()), 0);
    host().setConfigDirectory(inDir("folder/"));
    const int folder = open(kept.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    int flags = 0;
    const bool appendOnly = ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 &&
                            (flags |= FS_APPEND_FL, ioctl(folder, FS_IOC_SETFLAGS, &flags) == 0);
    if (!appendOnly) {
        close(folder);
        GTEST_SKIP() << "cannot make a folder append-only here";
    }
    startPlugin();
    {
        OpenHolder holder(kept, "Calmvoice.ini", [&] {
            ASSERT_EQ(symlink("users", inDir("turned").c_str()), 0);
            ASSERT_EQ(rename(inDir("turned").c_str(), inDir("folder").c_str()), 0);
        });
        if (holder.watching()) {
            toggleAgc();
        }
        flags &= ~FS_APPEND_FL;
        ioctl(folder, FS_IOC_SETFLAGS, &flags);
        close(folder);
        if (!holder.watching()) {
            GTEST_SKIP() << "cannot watch opens here (fanotify)";
        }
        ASSERT_TRUE(holder.held()) << "the file was never opened in its folder";
    }
    EXPECT_EQ(readFile(kept + "/Calmvoice.ini"), kDisabledText);
    EXPECT_EQ(statusOf(kept + "/Calmvoice.ini").st_uid, 0u);
    EXPECT_EQ(directoryEntries(users + "/"), std::vector<std::string>{});
}

// The file a save read its owner from is the one it replaces: a link in the path turned to
// another folder right as the old file is opened must not hand that owner a file over there.
TEST_F(ConfigSaveSafetyTest, OwnerOfTheOldFileIsNeverGivenToAFileElsewhere)
{
    if (!isRoot()) {
        GTEST_SKIP() << "needs root";
    }
    const std::string users = inDir("users");
    const std::string guarded = inDir("guarded");
    ASSERT_EQ(mkdir(users.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(guarded.c_str(), 0755), 0);
    ASSERT_EQ(chown(users.c_str(), kNobody, kUsers), 0);
    writeFile(users + "/passwd", "targetLevelDB=-10\n");
    ASSERT_EQ(chown((users + "/passwd").c_str(), kNobody, kUsers), 0);
    writeFile(guarded + "/passwd", "precious\n");
    ASSERT_EQ(symlink("users", inDir("turn").c_str()), 0);
    ASSERT_EQ(symlink("turn/passwd", configFile().c_str()), 0);
    startPlugin();
    {
        // The save reads the file first, for what another client saved meanwhile.
        OpenHolder holder(users, "passwd", [&] {
            ASSERT_EQ(symlink("guarded", inDir("turned").c_str()), 0);
            ASSERT_EQ(rename(inDir("turned").c_str(), inDir("turn").c_str()), 0);
        }, 1);
        if (!holder.watching()) {
            GTEST_SKIP() << "cannot watch opens here (fanotify)";
        }
        toggleAgc();
        ASSERT_TRUE(holder.held()) << "the old file was never opened";
    }
    EXPECT_EQ(readFile(guarded + "/passwd"), "precious\n");
    EXPECT_EQ(statusOf(guarded + "/passwd").st_uid, 0u);
    EXPECT_EQ(directoryEntries(guarded + "/"), std::vector<std::string>{"passwd"});
}

// The file a save judged writable is the one it replaces: a link in the path turned, between
// that judgement and the open, to a file nobody may write must not let a save replace it.
TEST_F(ConfigSaveSafetyTest, FileNobodyMayWriteIsNeverReplacedThroughATurningLink)
{
    if (!isRoot()) {
        GTEST_SKIP() << "needs root";
    }
    constexpr int kSaves = 3000;
    const std::string users = inDir("users");
    const std::string guarded = inDir("guarded");
    ASSERT_EQ(mkdir(users.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(guarded.c_str(), 0755), 0);
    writeFile(users + "/passwd", "targetLevelDB=-10\n");
    writeFile(guarded + "/passwd", "precious\n");
    ASSERT_EQ(chmod((guarded + "/passwd").c_str(), 0444), 0);
    ASSERT_EQ(symlink("users", inDir("turn").c_str()), 0);
    ASSERT_EQ(symlink("turn/passwd", configFile().c_str()), 0);
    startPlugin();
    std::atomic<bool> done{false};
    std::thread turner([&] {
        const std::string turned = inDir("turned");
        for (bool toGuarded = true; !done; toGuarded = !toGuarded) {
            if (symlink(toGuarded ? "guarded" : "users", turned.c_str()) != 0 ||
                rename(turned.c_str(), inDir("turn").c_str()) != 0) {
                return;
            }
        }
    });
    for (int save = 0; save < kSaves && readFile(guarded + "/passwd") == "precious\n"; ++save) {
        toggleAgc();
    }
    done = true;
    turner.join();
    EXPECT_EQ(readFile(guarded + "/passwd"), "precious\n");
    EXPECT_NE(readFile(users + "/passwd"), "targetLevelDB=-10\n") << "no save went through the link";
}

struct OwnerCase {
    const char* name;
    uid_t fileOwner;
    gid_t fileGroup;
    mode_t fileMode;
    uid_t folderOwner;
    bool renamed;  // else rewritten in place
};

void PrintTo(const OwnerCase& c, std::ostream* os)
{
    *os << c.name;
}

class SaveByAnotherUserTest : public ConfigSaveSafetyTest, public ::testing::WithParamInterface<OwnerCase> {};

// The client run by user "nobody", a member of "users" (needs root to set up).
TEST_P(SaveByAnotherUserTest, KeepsOwnerGroupAndModeAndTheChange)
{
    if (!isRoot()) {
        GTEST_SKIP() << "setting up files of other users needs root";
    }
    const OwnerCase c = GetParam();
    const std::string folder = inDir("home");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), c.folderOwner, kNoGroup), 0);
    useFolder(folder);
    const std::string file = folder + "/Calmvoice.ini";
    writeFile(file, "targetLevelDB=-10\n");
    ASSERT_EQ(chown(file.c_str(), c.fileOwner, c.fileGroup), 0);
    ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
    if (setxattr(file.c_str(), "user.origin", "mine", 4, 0) != 0) {
        GTEST_SKIP() << "this file system takes no extended attributes";
    }
    const struct stat before = statusOf(file);

    startPlugin();
    toggleAs(kNobody, kNoGroup, {kNoGroup, kUsers});
    EXPECT_EQ(readFile(file), kDisabledText);
    const struct stat after = statusOf(file);
    EXPECT_EQ(after.st_uid, c.fileOwner);
    EXPECT_EQ(after.st_gid, c.fileGroup);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(attribute(file, "user.origin"), "mine");
    EXPECT_EQ(after.st_ino != before.st_ino, c.renamed);
    EXPECT_EQ(directoryEntries(folder), std::vector<std::string>{"Calmvoice.ini"});
}

const OwnerCase kOwnerCases[] = {
    // The saver may give the new file the group: the rename keeps everything.
    {"OwnFileSharedWithAGroup", kNobody, kUsers, 0660, kNobody, true},
    // Set-user and set-group bits, which a write by a user clears.
    {"OwnFileWithSetIdBits", kNobody, kUsers, 06770, kNobody, true},
    // Another user's file that the saver may write, but not give away.
    {"AnotherUsersWritableFile", 0, 0, 0666, kNobody, false},
    // A writable file in a folder the saver may not write in.
    {"OwnFileInAReadOnlyFolder", kNobody, kNoGroup, 0644, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Owners, SaveByAnotherUserTest, ::testing::ValuesIn(kOwnerCases),
                         [](const ::testing::TestParamInfo<OwnerCase>& info) { return info.param.name; });

TEST_F(ConfigSaveSafetyTest, HardLinkedFileIsRewrittenUnderEveryName)
{
    writeFile(configFile(), "targetLevelDB=-10\n");
    ASSERT_EQ(link(configFile().c_str(), inDir("Calmvoice.ini.shared").c_str()), 0);
    startPlugin();
    toggleAgc();
    EXPECT_EQ(readFile(configFile()), kDisabledText);
    EXPECT_EQ(readFile(inDir("Calmvoice.ini.shared")), kDisabledText);
    EXPECT_EQ(statusOf(configFile()).st_nlink, 2u);
}

// A client run as root saves into a user's folder where the file is a second name of a file the
// user may not write (made where hard links are not guarded): that file is never written, only the
// name in the user's folder takes the new text.
TEST_F(ConfigSaveSafetyTest, HardLinkAsRootInAUsersFolderNeverWritesAFileTheUserMayNot)
{
    if (!isRoot()) {
        GTEST_SKIP() << "needs root";
    }
    const std::string folder = inDir("home");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), kNobody, kUsers), 0);
    const std::string guarded = inDir("guarded");
    writeFile(guarded, "root:secret\n");
    ASSERT_EQ(chmod(guarded.c_str(), 0640), 0);
    const std::string file = folder + "/Calmvoice.ini";
    ASSERT_EQ(link(guarded.c_str(), file.c_str()), 0);
    useFolder(folder);
    startPlugin();
    toggleAgc();
    EXPECT_EQ(readFile(guarded), "root:secret\n") << "root's file written through the user's second name";
    EXPECT_EQ(readFile(file), kDisabledText);
}

// Another user's link in their folder leads root's start to a root file in a folder anyone may
// write in, beside which they put a journal of a rewrite "cut off" in that file: its old text is
// theirs. A start puts back only what its maker could have written there themselves.
TEST_F(ConfigSaveSafetyTest, JournalOfAnotherUserIsNeverWrittenIntoAFileTheyMayNot)
{
    if (!isRoot()) {
        GTEST_SKIP() << "needs root";
    }
    const std::string folder = inDir("home");
    const std::string shared = inDir("shared");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), kNobody, kUsers), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string guarded = shared + "/guarded";
    const std::string text = "root:secret\n";
    writeFile(guarded, text);
    ASSERT_EQ(chmod(guarded.c_str(), 0644), 0);
    const std::string file = folder + "/Calmvoice.ini";
    ASSERT_EQ(symlink(guarded.c_str(), file.c_str()), 0);
    ASSERT_EQ(lchown(file.c_str(), kNobody, kUsers), 0);

    // What a save's journal holds: the old text, the new, then their lengths and checks.
    struct Trailer {
        char magic[8];
        std::uint64_t oldSize, oldHash, newSize, newHash, device, inode;
    };
    std::string newText = text;
    newText.back() = 'x';
    std::string oldText = "planted=1\n";
    oldText.resize(text.size(), ' ');
    oldText.back() = text.back();
    const struct stat target = statusOf(guarded);
    Trailer trailer{{'C', 'V', 'J', 'O', 'U', 'R', 'N', '2'}, oldText.size(), fnv1a(oldText.data(), oldText.size()),
                    newText.size(), fnv1a(newText.data(), newText.size()), static_cast<std::uint64_t>(target.st_dev),
                    static_cast<std::uint64_t>(target.st_ino)};
    char digits[kFileIdentityDigits + 1];
    fileIdentityDigits(target, digits);
    const std::string journal = shared + "/.guarded.journal-" + digits;
    writeFile(journal, oldText + newText + std::string(reinterpret_cast<const char*>(&trailer), sizeof trailer));
    ASSERT_EQ(chown(journal.c_str(), kNobody, kNoGroup), 0);

    useFolder(folder);
    startPlugin();
    EXPECT_EQ(readFile(guarded), text) << "root's start wrote another user's text into root's file";
}

// The client's folder itself a link (a synced folder): saved into where it leads, the link kept.
TEST_F(ConfigSaveSafetyTest, FolderThatIsALinkIsSavedIntoWhereItLeads)
{
    ASSERT_EQ(mkdir(inDir("real").c_str(), 0700), 0);
    ASSERT_EQ(symlink("real", inDir("linked").c_str()), 0);
    writeFile(inDir("real/Calmvoice.ini"), "targetLevelDB=-10\n");
    host().setConfigDirectory(inDir("linked/"));
    startPlugin();
    toggleAgc();
    EXPECT_EQ(readFile(inDir("real/Calmvoice.ini")), kDisabledText);
    EXPECT_TRUE(S_ISLNK(statusOf(inDir("linked")).st_mode));
    EXPECT_EQ(directoryEntries(inDir("real/")), std::vector<std::string>{"Calmvoice.ini"});
}

// As long a chain of links as the system follows in one lookup: read at start, so saved through.
TEST_F(ConfigSaveSafetyTest, LongestChainOfLinksIsSavedWhereItLeads)
{
    constexpr int kLinksTheKernelFollows = 40;
    writeFile(inDir("real"), "targetLevelDB=-10\n");
    std::string previous = "real";
    for (int link = 1; link < kLinksTheKernelFollows; ++link) {
        const std::string name = "link" + std::to_string(link);
        ASSERT_EQ(symlink(previous.c_str(), inDir(name).c_str()), 0);
        previous = name;
    }
    ASSERT_EQ(symlink(previous.c_str(), configFile().c_str()), 0);
    ASSERT_EQ(readFile(configFile()), "targetLevelDB=-10\n") << "the system follows the whole chain";
    startPlugin();
    toggleAgc();
    EXPECT_EQ(readFile(inDir("real")), kDisabledText);
    EXPECT_TRUE(S_ISLNK(statusOf(configFile()).st_mode));
}

struct SharedFolderLinkCase {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    uid_t targetFolderOwner;
    bool throughOwnLink;  // the client's own link leads to the one in the shared folder
    bool followed;
};

void PrintTo(const SharedFolderLinkCase& c, std::ostream* os)
{
    *os << c.name;
}

class SharedFolderLinkTest : public ConfigSaveSafetyTest,
                             public ::testing::WithParamInterface<SharedFolderLinkCase> {};

// A link put there after the start by someone the saver does not trust must not steer the save
// onto another file: in a folder where anyone may add a name but only its owner may take one away
// (/tmp), a link neither the saver nor the folder's owner made; for a saver run as root, a link
// of another user leading out of that user's own folders.
TEST_P(SharedFolderLinkTest, IsFollowedOnlyWhereItsMakerHasTheSay)
{
    if (!isRoot()) {
        GTEST_SKIP() << "giving a link to another user needs root";
    }
    const SharedFolderLinkCase c = GetParam();
    const std::string shared = inDir("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chown(shared.c_str(), c.folderOwner, kNoGroup), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
    const std::string own = inDir("own");
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    useFolder(c.throughOwnLink ? own : shared);
    const std::string target = inDir("target");
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(chown(target.c_str(), c.targetFolderOwner, kNoGroup), 0);
    const std::string victim = target + "/victim";
    writeFile(victim, "precious\n");
    startPlugin();

    const std::string planted = shared + "/Calmvoice.ini";
    ASSERT_EQ(symlink("../target/victim", planted.c_str()), 0);
    ASSERT_EQ(lchown(planted.c_str(), c.linkOwner, kNoGroup), 0);
    if (c.throughOwnLink) {
        ASSERT_EQ(symlink("../shared/Calmvoice.ini", (own + "/Calmvoice.ini").c_str()), 0);
    }
    toggleAgc();
    EXPECT_EQ(readFile(victim), c.followed ? kDisabledText : "precious\n");
    EXPECT_TRUE(S_ISLNK(statusOf(planted).st_mode));
    EXPECT_EQ(directoryEntries(shared + "/"), std::vector<std::string>{"Calmvoice.ini"});
}

const SharedFolderLinkCase kSharedFolderLinkCases[] = {
    {"AnotherUsersLinkInAStickyFolderAllMayWrite", 01777, 0, kNobody, kNobody, false, false},
    {"AnotherUsersLinkReachedThroughTheClientsOwn", 01777, 0, kNobody, kNobody, true, false},
    {"TheSaversOwnLink", 01777, kNobody, 0, 0, false, true},
    {"TheFolderOwnersLinkIntoTheirFolder", 01777, kNobody, kNobody, kNobody, false, true},
    // Only the owner may add names here, so only the owner's say leads the save.
    {"AnotherUsersLinkInAStickyFolderOnlyItsOwnerWrites", 01755, 0, kNobody, kNobody, false, true},
    // A user's own folder, where the client run as root keeps its settings (sudo keeping HOME).
    {"AnotherUsersLinkOutOfTheirFolders", 0755, kNobody, kNobody, 0, false, false},
    {"AnotherUsersLinkOutOfTheirFoldersThroughTheClientsOwn", 0755, kNobody, kNobody, 0, true, false},
};

INSTANTIATE_TEST_SUITE_P(Links, SharedFolderLinkTest, ::testing::ValuesIn(kSharedFolderLinkCases),
                         [](const ::testing::TestParamInfo<SharedFolderLinkCase>& info) { return info.param.name; });

std::size_t openDescriptors()
{
    return directoryEntries("/proc/self/fd/").size();
}

// Every way through a load and a save closes what it opened: the rename and its cleanup, the
// rewrite in place, and each kind of path that is turned away.
TEST_F(ConfigSaveSafetyTest, NoLoadOrSaveLeavesADescriptorOpen)
{
    const std::string folder = configDir_.path();
    const std::vector<std::pair<const char*, std::function<void()>>> setups = {
        {"nothing", [] {}},
        {"a file and a leftover",
         [&] {
             writeFile(configFile(), "targetLevelDB=-10\n");
             writeFile(inDir(".Calmvoice.ini.save-Zz09aA"), "");
         }},
        {"a hard-linked file",
         [&] {
             writeFile(configFile(), "targetLevelDB=-10\n");
             ASSERT_EQ(link(configFile().c_str(), inDir("second").c_str()), 0);
         }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(configFile().c_str(), 0600), 0); }},
        {"a link loop", [&] { ASSERT_EQ(symlink("Calmvoice.ini", configFile().c_str()), 0); }},
        {"a folder", [&] { ASSERT_EQ(mkdir(configFile().c_str(), 0700), 0); }},
    };
    startPlugin();
    toggleAgc();
    const std::size_t before = openDescriptors();
    for (const auto& [name, make] : setups) {
        SCOPED_TRACE(name);
        ASSERT_EQ(system(("rm -rf '" + folder + "'* '" + folder + "'.[!.]*").c_str()), 0);
        make();
        restart();
        toggleAgc();
        toggleAgc();
        EXPECT_EQ(openDescriptors(), before);
    }
}

// A file mounted over Calmvoice.ini (a container's bind mount) cannot be renamed over: EBUSY.
TEST_F(ConfigSaveSafetyTest, FileMountedOverIsRewrittenInPlace)
{
    TempDir elsewhere;
    const std::string source = elsewhere.file("settings");
    writeFile(source, "targetLevelDB=-10\n");
    writeFile(configFile(), "");
    if (mount(source.c_str(), configFile().c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind-mount here (not root?)";
    }
    startPlugin();
    toggleAgc();
    const std::string seen = readFile(configFile());
    const std::vector<std::string> entries = directoryEntries(configDir_.path());
    umount(configFile().c_str());
    EXPECT_EQ(seen, kDisabledText);
    EXPECT_EQ(readFile(source), kDisabledText);
    EXPECT_EQ(entries, std::vector<std::string>{"Calmvoice.ini"});
}

}  // namespace

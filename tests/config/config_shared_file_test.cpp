// The built plug-in and its settings file where the file is shared, odd or large: another client on
// the same folder, a full disk on real file systems, a file system that refuses locks, a folder
// that keeps every name, files an editor saved in another encoding.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controls/menu_items.h"
#include "tests/support/child_process.h"
#include "tests/support/directory_entries.h"
#include "tests/support/plugin_fixture.h"
#include "tests/support/utf16_text.h"

namespace {

using namespace std::string_literals;
using testing_support::directoryEntries;
using testing_support::kConnection;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::utf16;
using testing_support::writeFile;

constexpr anyID kSpeaker = 5;
const std::string kHeader = "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-10\n";
const std::string kOneFile = "Calmvoice.ini";

bool isRoot()
{
    return geteuid() == 0;
}

// `count` remembered speakers, in the order a save writes them.
std::string speakerLines(int count, const std::string& stem = "speaker-")
{
    std::string lines;
    char name[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "%05d", i);
        lines += "target_" + stem + name + "=5\n";
    }
    return lines;
}

std::size_t countOf(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// The file as a reader sees it between saves: under the lock that an in-place save holds.
std::string readBetweenSaves(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    flock(fd, LOCK_SH);
    const std::string text = readFile(path);
    close(fd);
    return text;
}

// Commands here run mostly under strace, so without the leak checker; the saver is checked elsewhere.
int run(const std::vector<std::string>& command)
{
    return testing_support::waitForExitCode(testing_support::startProcess(command, testing_support::LeakChecker::Off));
}

pid_t start(const std::vector<std::string>& command)
{
    return testing_support::startProcess(command);
}

class SharedFileTest : public testing_support::PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        host().setClient(kConnection, kSpeaker, "Speaker", "speaker-uuid-for-one-more-line=");
    }

    void toggleAgc() { plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0); }
    void toggleIgnore() { plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, kSpeaker); }

    void restart()
    {
        if (started_) {
            stopPlugin();
        }
        unloadPlugin();
        loadPlugin();
        startPlugin();
    }
};

// ---- Two clients on one folder ----

// Client A saves again and again in place (the file has a second name); client B starts over and
// over meanwhile and saves. B must never take in a file that A has only half rewritten, so no save
// of B's ever writes fewer speakers than both clients remember.
TEST_F(SharedFileTest, StartDuringAnotherClientsInPlaceSaveNeverLosesSpeakers)
{
    constexpr int kSpeakers = 20000;
    constexpr int kSeconds = 4;
    writeFile(configFile(), kHeader + speakerLines(kSpeakers));
    TempDir elsewhere;
    ASSERT_EQ(link(configFile().c_str(), elsewhere.file("second-name.ini").c_str()), 0);

    const pid_t other = start({CALMVOICE_PLUGIN_SAVER, configDir_.path(), "0", "3", std::to_string(kSeconds)});
    std::size_t fewest = kSpeakers;
    int rounds = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    while (std::chrono::steady_clock::now() < end) {
        restart();
        toggleAgc();
        fewest = std::min(fewest, countOf(readBetweenSaves(configFile()), "\ntarget_"));
        ++rounds;
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(fewest, static_cast<std::size_t>(kSpeakers)) << "over " << rounds << " starts";
    EXPECT_EQ(countOf(readFile(configFile()), "\ntarget_"), static_cast<std::size_t>(kSpeakers));
    EXPECT_EQ(readFile(elsewhere.file("second-name.ini")), readFile(configFile()));
    EXPECT_EQ(directoryEntries(configDir_.path()), std::vector<std::string>{kOneFile});
}

// Another client's save has renamed its new file into place and waits for the folder to reach the
// disk (a slow disk, here an fsync that strace holds for seconds): a start meanwhile reads the new
// file, and does not come up with the defaults.
TEST_F(SharedFileTest, StartWhileAnotherClientsSaveWaitsForTheDiskReadsTheFile)
{
    ASSERT_EQ(run({"strace", "-f", "-qq", "-o", "/dev/null", "true"}), 0) << "strace cannot trace here";
    const std::string remembered = "ignore_speaker-uuid-for-one-more-line==1\n";
    writeFile(configFile(), kHeader + remembered);
    // The saver's second fsync is the folder's, right after its rename.
    const pid_t other = testing_support::startProcess({"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                                       "inject=fsync:delay_enter=20000000:when=2",
                                                       CALMVOICE_PLUGIN_SAVER, configDir_.path(), "1"},
                                                      testing_support::LeakChecker::Off);
    const std::string renamed = "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-10\n" + remembered;
    for (int look = 0; look < 20000 && readFile(configFile()) != renamed; ++look) {
        usleep(1000);
    }
    ASSERT_EQ(readFile(configFile()), renamed) << "the other client never saved";
    startPlugin();
    toggleAgc();  // on again from the file's off; off, had the start not read it
    const std::string after = readFile(configFile());
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    EXPECT_EQ(after, kHeader + remembered);
}

bool holdsAProvenTemporary(const std::string& directory)
{
    const std::vector<std::string> names = directoryEntries(directory);
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& name) { return name.rfind(".Calmvoice.ini.save-", 0) == 0; });
}

// Another client's save has read the file and named its new text, and strace holds its rename for
// two seconds, when this client saves a speaker. No save that said nothing of a failure is undone
// by the other's rename; whatever this one could not write, its next save does. The other client
// finds the file in this one's folder, or through a link in a folder of its own. (On a machine so
// busy that this save comes after the rename, the test passes without showing anything.)
class SaveTurnTest : public SharedFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SaveTurnTest, AnotherClientsSaveBetweenItsReadAndItsRenameUndoesNoSave)
{
    ASSERT_EQ(run({"strace", "-f", "-qq", "-o", "/dev/null", "true"}), 0) << "strace cannot trace here";
    writeFile(configFile(), kHeader + "target_remembered=7\n");
    TempDir linked;
    ASSERT_EQ(symlink(configFile().c_str(), linked.file(kOneFile).c_str()), 0);
    startPlugin();
    const std::string othersFolder = GetParam() ? linked.path() : configDir_.path();
    const pid_t other = testing_support::startProcess({"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                                       "inject=renameat:delay_enter=2000000:when=1",
                                                       CALMVOICE_PLUGIN_SAVER, othersFolder, "1"},
                                                      testing_support::LeakChecker::Off);
    for (int look = 0; look < 20000 && !holdsAProvenTemporary(configDir_.path()); ++look) {
        usleep(1000);
    }
    ASSERT_TRUE(holdsAProvenTemporary(configDir_.path())) << "the other client never got to its rename";
    toggleIgnore();
    const std::vector<std::string> messages = host().messages();
    const bool toldUnsaved = std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
        return message.find("could not save this change") != std::string::npos;
    });
    EXPECT_EQ(testing_support::waitForExitCode(other), 0);
    const std::string ignored = "ignore_speaker-uuid-for-one-more-line==1\n";
    EXPECT_TRUE(toldUnsaved || readFile(configFile()).find(ignored) != std::string::npos)
        << "a save that said it was kept is gone: " << readFile(configFile());
    toggleAgc();
    EXPECT_EQ(readFile(configFile()), "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-10\n" + ignored +
                                          "target_remembered=7\n");
}

INSTANTIATE_TEST_SUITE_P(OtherClient, SaveTurnTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ThroughALink" : "InTheSameFolder"; });

// A start that found no file (another client between the two renames of its save) and a client
// that saved long ago: neither saves the file with fewer speakers than it and the file hold
// together. What the user changed here wins; the global settings stay this client's own.
TEST_F(SharedFileTest, NoSaveDropsTheSpeakersAnotherClientSaved)
{
    startPlugin();  // no file yet
    writeFile(configFile(), "pluginEnabled=1\nglobalNormalize=0\ntargetLevelDB=-4\n" + speakerLines(50));
    toggleAgc();
    EXPECT_EQ(readFile(configFile()), "pluginEnabled=0\nglobalNormalize=0\ntargetLevelDB=-4\n" + speakerLines(50));

    // Another client adds a speaker, forgets one (which this client still remembers, so it stays)
    // and changes its own global settings, quiet pauses among them.
    writeFile(configFile(),
              "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-9\nquietPauses=1\n" + speakerLines(51).substr(23));
    toggleIgnore();
    EXPECT_EQ(readFile(configFile()), "pluginEnabled=0\nglobalNormalize=0\ntargetLevelDB=-4\n"
                                      "ignore_speaker-uuid-for-one-more-line==1\n" + speakerLines(51));
    toggleIgnore();  // forgotten here: it stays forgotten
    EXPECT_EQ(readFile(configFile()), "pluginEnabled=0\nglobalNormalize=0\ntargetLevelDB=-4\n" + speakerLines(51));
}

// A save in place holds the file for as long as it writes: a start that cannot read it within a
// few hundred milliseconds counts it as not read yet, holds its saves back, and merges it when it can.
TEST_F(SharedFileTest, StartWhileTheFileIsHeldReadsItLaterAndMerges)
{
    writeFile(configFile(), kHeader + "target_remembered=7\n");
    const int held = open(configFile().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const auto before = std::chrono::steady_clock::now();
    startPlugin();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "the start waited";
    toggleAgc();
    EXPECT_EQ(readFile(configFile()), kHeader + "target_remembered=7\n") << "saved while the file was unread";
    close(held);
    toggleAgc();
    toggleAgc();
    EXPECT_EQ(readFile(configFile()), "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-10\ntarget_remembered=7\n");
}

// ---- A full disk, on real file systems ----

struct FileSystem {
    const char* name;
    const char* mkfs;
    const char* imageSize;
};

void PrintTo(const FileSystem& fs, std::ostream* os)
{
    *os << fs.name;
}

class FullDiskTest : public SharedFileTest, public ::testing::WithParamInterface<FileSystem> {
protected:
    void TearDown() override
    {
        if (mounted_) {
            run({"umount", "-l", mount_.path()});
        }
        SharedFileTest::TearDown();
    }

    // A fresh file system of the kind in an image file, mounted; false (with the test skipped) where not possible.
    bool mountFresh()
    {
        if (!isRoot()) {
            return false;
        }
        const std::string image = images_.file("image");
        const std::string mkfs = std::string(GetParam().mkfs) + " " + image + " >/dev/null 2>&1";
        const std::string make = "truncate -s " + std::string(GetParam().imageSize) + " " + image;
        if (std::system(make.c_str()) != 0 || std::system(mkfs.c_str()) != 0) {
            return false;
        }
        mounted_ = run({"mount", "-o", "loop", image, mount_.path()}) == 0;
        return mounted_;
    }

    // Takes every free block, down to the last byte the file system gives.
    void fill()
    {
        const std::string filler = mount_.file("filler");
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        struct statvfs space {};
        ASSERT_EQ(fstatvfs(fd, &space), 0);
        const off_t bulk = static_cast<off_t>(space.f_bavail * space.f_frsize) - (off_t{1} << 20);
        if (bulk > 0) {
            fallocate(fd, 0, 0, bulk);
        }
        for (const std::size_t chunk : {std::size_t{65536}, std::size_t{4096}, std::size_t{512}, std::size_t{1}}) {
            const std::string bytes(chunk, 'x');
            while (write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
            }
        }
        fsync(fd);
        close(fd);
        sync();
    }

    // Only `text` in the file, which has a second name so that a save rewrites it in place, and a
    // start that reads it; the filler of a round before is gone.
    void startWithLinkedFile(const std::string& text)
    {
        unlink(mount_.file("filler").c_str());
        unlink(mount_.file("second-name").c_str());
        writeFile(mount_.file(kOneFile), text);
        ASSERT_EQ(link(mount_.file(kOneFile).c_str(), mount_.file("second-name").c_str()), 0);
        restart();
    }

    // The names on the disk, but lost+found, which only some file systems make.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names = directoryEntries(mount_.path());
        names.erase(std::remove(names.begin(), names.end(), "lost+found"), names.end());
        return names;
    }

    TempDir images_;
    TempDir mount_;
    bool mounted_ = false;
};

// The file has a second name, so it is rewritten in place; the new text is one line longer but still
// fits the file's last block. Whatever the disk lets through, the file is the old text or the new,
// never shorter, and no speaker is lost.
TEST_P(FullDiskTest, InPlaceSaveOnAFullDiskLeavesTheOldOrTheNewText)
{
    if (!mountFresh()) {
        GTEST_SKIP() << "no " << GetParam().name << " image can be made and mounted here (needs root and its tools)";
    }
    constexpr int kRounds = 10;
    const std::string oldText = kHeader + speakerLines(40);
    const std::string newText = "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-10\n"
                                "ignore_speaker-uuid-for-one-more-line==1\n" + speakerLines(40);
    ASSERT_EQ(newText.size() / 4096, oldText.size() / 4096) << "the new text must fit the old one's last block";
    host().setConfigDirectory(mount_.path());
    int old = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(startWithLinkedFile(oldText));
        fill();
        toggleIgnore();
        const std::string now = readFile(mount_.file(kOneFile));
        EXPECT_TRUE(now == oldText || now == newText) << now.size() << " bytes, neither " << oldText.size()
                                                      << " nor " << newText.size();
        old += now == oldText;
        EXPECT_EQ(entries(), (std::vector<std::string>{kOneFile, "filler", "second-name"}));
    }
    std::printf("%s: %d of %d saves kept the old text\n", GetParam().name, old, kRounds);
}

// Gives back `room` bytes of what fill() took, as the disk has them once committed.
void giveBackRoom(const std::string& filler, off_t room)
{
    struct stat info {};
    ASSERT_EQ(stat(filler.c_str(), &info), 0);
    ASSERT_EQ(truncate(filler.c_str(), std::max<off_t>(0, info.st_size - room)), 0);
    sync();
}

// A large file (20 000 speakers, 520 KB) rewritten in place with less room left than it takes:
// a copy-on-write file system needs fresh blocks even to write the old text back. Whatever the
// disk lets through, the file is the old text or the new; once there is room again, the next
// start finds it so and nothing of the save is left beside it.
TEST_P(FullDiskTest, InPlaceSaveOfALargeFileWithLittleRoomLeavesTheOldOrTheNewText)
{
    if (!mountFresh()) {
        GTEST_SKIP() << "no " << GetParam().name << " image can be made and mounted here (needs root and its tools)";
    }
    const std::string oldText = kHeader + speakerLines(20000);
    const std::string newText = "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-10\n"
                                "ignore_speaker-uuid-for-one-more-line==1\n" + speakerLines(20000);
    host().setConfigDirectory(mount_.path());
    for (const off_t kib : {64, 260, 356, 452, 700, 1400}) {
        SCOPED_TRACE(std::to_string(kib) + " KiB free");
        ASSERT_NO_FATAL_FAILURE(startWithLinkedFile(oldText));
        fill();
        giveBackRoom(mount_.file("filler"), kib * 1024);
        toggleIgnore();
        const std::string saved = readFile(mount_.file(kOneFile));
        EXPECT_TRUE(saved == oldText || saved == newText) << saved.size() << " bytes, neither text";
        const std::size_t leftBeside = directoryEntries(mount_.path()).size();
        unlink(mount_.file("filler").c_str());
        sync();
        restart();
        const std::string read = readFile(mount_.file(kOneFile));
        EXPECT_TRUE(read == oldText || read == newText) << read.size() << " bytes after the next start";
        EXPECT_EQ(readFile(mount_.file("second-name")), read);
        EXPECT_EQ(entries(), (std::vector<std::string>{kOneFile, "second-name"}));
        std::printf("%s, %d KiB free: %s, %zu entries after the save, %s after the next start\n", GetParam().name,
                    static_cast<int>(kib), saved == newText ? "new" : saved == oldText ? "old" : "neither", leftBeside,
                    read == newText ? "new" : read == oldText ? "old" : "neither");
    }
}

// What a command prints, or empty.
std::string outputOf(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, got);
    }
    pclose(pipe);
    return output;
}

// As above, the folder a btrfs subvolume whose quota group leaves little room (EDQUOT).
TEST_F(SharedFileTest, InPlaceSaveOfALargeFileAtABtrfsQuotaLeavesTheOldOrTheNewText)
{
    TempDir images;
    TempDir mount;
    const std::string image = images.file("image");
    if (!isRoot() || std::system(("truncate -s 256M " + image + " && mkfs.btrfs -q -f " + image + " >/dev/null 2>&1").c_str()) != 0 ||
        run({"mount", "-o", "loop", image, mount.path()}) != 0) {
        GTEST_SKIP() << "no btrfs image can be made and mounted here (needs root and btrfs-progs)";
    }
    const std::string home = mount.file("home");
    const bool quotas = std::system(("btrfs quota enable " + mount.path() + " && btrfs subvolume create " + home +
                                     " >/dev/null").c_str()) == 0;
    const std::string oldText = kHeader + speakerLines(20000);
    const std::string newText = "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-10\n"
                                "ignore_speaker-uuid-for-one-more-line==1\n" + speakerLines(20000);
    host().setConfigDirectory(home + "/");
    const std::string file = home + "/" + kOneFile;
    for (const long kib : {100L, 300L, 600L, 1400L}) {
        if (!quotas) {
            break;
        }
        SCOPED_TRACE(std::to_string(kib) + " KiB of quota left");
        std::system(("btrfs qgroup limit none " + home).c_str());
        unlink((home + "/second-name").c_str());
        writeFile(file, oldText);
        ASSERT_EQ(link(file.c_str(), (home + "/second-name").c_str()), 0);
        restart();
        sync();
        std::system(("btrfs quota rescan -w " + mount.path() + " >/dev/null").c_str());
        // The subvolume's own group: "0/<id> referenced exclusive".
        const std::string shown = outputOf("btrfs qgroup show --raw " + home + " | awk '$1 ~ /^0\\// {print $2}' | tail -1");
        const long long used = std::atoll(shown.c_str());
        ASSERT_GT(used, 0) << "no quota group shown: " << shown;
        ASSERT_EQ(std::system(("btrfs qgroup limit " + std::to_string(used + kib * 1024) + " " + home).c_str()), 0);
        toggleIgnore();
        const std::string saved = readFile(file);
        EXPECT_TRUE(saved == oldText || saved == newText) << saved.size() << " bytes, neither text";
        const std::size_t leftBeside = directoryEntries(home).size();
        std::system(("btrfs qgroup limit none " + home).c_str());
        restart();
        const std::string read = readFile(file);
        EXPECT_TRUE(read == oldText || read == newText) << read.size() << " bytes after the next start";
        EXPECT_EQ(readFile(home + "/second-name"), read);
        EXPECT_EQ(directoryEntries(home), (std::vector<std::string>{kOneFile, "second-name"}));
        std::printf("btrfs quota, %ld KiB left: %s, %zu entries after the save, %s after the next start\n", kib,
                    saved == newText ? "new" : saved == oldText ? "old" : "neither", leftBeside,
                    read == newText ? "new" : read == oldText ? "old" : "neither");
    }
    stopPlugin();
    run({"umount", "-l", mount.path()});
    if (!quotas) {
        GTEST_SKIP() << "btrfs quotas cannot be enabled here";
    }
}

INSTANTIATE_TEST_SUITE_P(RealFileSystems, FullDiskTest,
                         ::testing::Values(FileSystem{"ext4", "mkfs.ext4 -q -F -m 0", "16M"},
                                           FileSystem{"xfs", "mkfs.xfs -q -f", "320M"},
                                           FileSystem{"btrfs", "mkfs.btrfs -q -f", "128M"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A file system that refuses locks ----

struct RefusedLock {
    const char* error;
    bool secondName;  // the file has a second name: rewritten in place
};

void PrintTo(const RefusedLock& c, std::ostream* os)
{
    *os << c.error << (c.secondName ? " in place" : " renamed");
}

class RefusedLockTest : public SharedFileTest, public ::testing::WithParamInterface<RefusedLock> {};

// As NFS answers without its lock service: every lock fails. The file is read and saved all the
// same, and no temporary file stays behind.
TEST_P(RefusedLockTest, SavesGoOnAndLeaveNothingBehind)
{
    ASSERT_EQ(run({"strace", "-f", "-qq", "-o", "/dev/null", "true"}), 0) << "strace cannot trace here";
    writeFile(configFile(), kHeader + "target_remembered=7\n");
    TempDir elsewhere;
    if (GetParam().secondName) {
        ASSERT_EQ(link(configFile().c_str(), elsewhere.file("second-name.ini").c_str()), 0);
    }
    const std::string injection = "inject=flock:error="s + GetParam().error;
    ASSERT_EQ(run({"strace", "-f", "-qq", "-o", "/dev/null", "-e", injection, CALMVOICE_PLUGIN_SAVER,
                   configDir_.path(), "3"}),
              0);
    EXPECT_EQ(readFile(configFile()), "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-10\ntarget_remembered=7\n");
    EXPECT_EQ(directoryEntries(configDir_.path()), std::vector<std::string>{kOneFile});
}

INSTANTIATE_TEST_SUITE_P(Errors, RefusedLockTest,
                         // ENOTSUP is EOPNOTSUPP on Linux.
                         ::testing::Values(RefusedLock{"ENOLCK", false}, RefusedLock{"EOPNOTSUPP", false},
                                           RefusedLock{"EINVAL", false}, RefusedLock{"ENOLCK", true},
                                           RefusedLock{"EOPNOTSUPP", true}, RefusedLock{"EINVAL", true}),
                         [](const auto& info) {
                             return std::string(info.param.error) + (info.param.secondName ? "InPlace" : "Renamed");
                         });

// Without /proc, many kernels give an unnamed file a name for a privileged process only (linkat
// answers ENOENT either way): the saves go on through a named temporary file.
TEST_F(SharedFileTest, UnnamedFileThatCannotBeNamedGivesWayToANamedOne)
{
    ASSERT_EQ(run({"strace", "-f", "-qq", "-o", "/dev/null", "true"}), 0) << "strace cannot trace here";
    writeFile(configFile(), kHeader + "target_remembered=7\n");
    ASSERT_EQ(run({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=linkat:error=ENOENT",
                   CALMVOICE_PLUGIN_SAVER, configDir_.path(), "3"}),
              0);
    EXPECT_EQ(readFile(configFile()), "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-10\ntarget_remembered=7\n");
    EXPECT_EQ(directoryEntries(configDir_.path()), std::vector<std::string>{kOneFile});
}

// ---- A folder that keeps every name ----

// chattr +a: names may be added, never taken away, so no rename can replace the file and no
// temporary file can be removed. The saves rewrite in place, and none leaves a file behind.
TEST_F(SharedFileTest, AppendOnlyFolderCollectsNoLeftovers)
{
    writeFile(configFile(), kHeader);
    int flags = 0;
    const int folder = open(configDir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    if (!isRoot() || ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0) {
        close(folder);
        GTEST_SKIP() << "cannot make a folder append-only here (needs root and a file system with the flag)";
    }
    flags |= FS_APPEND_FL;
    ASSERT_EQ(ioctl(folder, FS_IOC_SETFLAGS, &flags), 0);
    startPlugin();
    for (int click = 0; click < 3; ++click) {
        toggleAgc();
    }
    const std::vector<std::string> entries = directoryEntries(configDir_.path());
    const std::string text = readFile(configFile());
    flags &= ~FS_APPEND_FL;
    ioctl(folder, FS_IOC_SETFLAGS, &flags);
    close(folder);
    EXPECT_EQ(text, "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-10\n");
    EXPECT_EQ(entries, std::vector<std::string>{kOneFile});
}

// ---- Encodings an editor may leave ----

struct EncodedFile {
    const char* name;
    std::string bytes;
};

void PrintTo(const EncodedFile& c, std::ostream* os)
{
    *os << c.name;
}

class EncodingTest : public SharedFileTest, public ::testing::WithParamInterface<EncodedFile> {};

// Every line the editor kept is read, and the next save writes them all, as UTF-8 with LF.
TEST_P(EncodingTest, EveryLineIsReadAndSavedAgain)
{
    writeFile(configFile(), GetParam().bytes);
    startPlugin();
    toggleAgc();
    EXPECT_EQ(readFile(configFile()), "pluginEnabled=1\nglobalNormalize=0\ntargetLevelDB=-4\nignore_a=1\ntarget_b=3\n");
}

const std::string kEdited = "pluginEnabled=0\r\nglobalNormalize=0\r\ntargetLevelDB=-4\r\nignore_a=1\r\ntarget_b=3\r\n";

INSTANTIATE_TEST_SUITE_P(Editors, EncodingTest,
                         ::testing::Values(EncodedFile{"Utf8WithMark", "\xEF\xBB\xBFpluginEnabled=0\nglobalNormalize=0\ntargetLevelDB=-4\nignore_a=1\ntarget_b=3\n"},
                                           EncodedFile{"CarriageReturnsOnly", "pluginEnabled=0\rglobalNormalize=0\rtargetLevelDB=-4\rignore_a=1\rtarget_b=3\r"},
                                           EncodedFile{"Utf16LittleEndian", utf16(kEdited, false, true)},
                                           EncodedFile{"Utf16BigEndian", utf16(kEdited, true, true)},
                                           EncodedFile{"Utf16WithoutMark", utf16(kEdited, false, false)}),
                         [](const auto& info) { return std::string(info.param.name); });

// What is no text the file holds (UTF-32, UTF-16 cut in the middle of a character, or UTF-8 with a
// stray NUL where UTF-16 without a mark would have one, whose byte pairs make valid but meaningless
// characters) is not read, and never saved over.
TEST_F(SharedFileTest, UnreadableEncodingIsNeverSavedOver)
{
    const std::string strayNul = "#\0"s + kHeader + speakerLines(49) + "target_last1=5\n";
    ASSERT_EQ(strayNul.size() % 2, 0u);
    for (const std::string& bytes : {"\xFF\xFE\0\0p\0\0\0"s, utf16(kEdited, false, true) + "x"s, strayNul}) {
        writeFile(configFile(), bytes);
        restart();
        toggleAgc();
        EXPECT_EQ(readFile(configFile()), bytes);
    }
}

// ---- A save never writes what the next start refuses ----

TEST_F(SharedFileTest, SaveBeyondTheReadLimitKeepsTheOldFileAndSaysWhyOnce)
{
    constexpr std::size_t kLimit = std::size_t{64} << 20;
    constexpr std::size_t kIdentifier = std::size_t{1} << 20;
    std::string text = kHeader;
    for (char c = 'a'; text.size() + kIdentifier + 16 < kLimit - 20; ++c) {
        text += "target_" + std::string(kIdentifier, c) + "=5\n";
    }
    text += "target_" + std::string(kLimit - 20 - text.size() - 10, 'z') + "=5\n";
    ASSERT_LE(text.size(), kLimit);
    ASSERT_GT(text.size(), kLimit - 32);
    writeFile(configFile(), text);
    startPlugin();
    toggleIgnore();  // one more line: beyond the limit
    toggleAgc();
    EXPECT_EQ(readFile(configFile()), text) << "a file the next start would refuse was written";
    const std::vector<std::string> messages = host().messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("64 MiB") != std::string::npos; }),
              1);
    restart();
    toggleAgc();  // a change of the same length: saved again
    EXPECT_EQ(countOf(readFile(configFile()), "\ntarget_"), countOf(text, "\ntarget_"));
    EXPECT_EQ(readFile(configFile()).substr(0, 16), "pluginEnabled=0\n");
}

// ---- The host's folder ----

// The folder is asked for before the file's lock is taken: a host that calls back into a menu
// action from getConfigPath finds the plug-in free, and nothing deadlocks.
TEST_F(SharedFileTest, HostCallingBackFromGetConfigPathDoesNotDeadlock)
{
    startPlugin();
    const pid_t child = fork();
    if (child == 0) {
        static const hostsim::EntryPoints* entry = &plugin();
        static void (*realGetConfigPath)(char*, std::size_t) = nullptr;
        static int depth = 0;
        TS3Functions functions = host().functions();
        realGetConfigPath = functions.getConfigPath;
        functions.getConfigPath = [](char* path, std::size_t size) {
            if (depth++ == 0) {
                entry->onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
            }
            realGetConfigPath(path, size);
        };
        plugin().setFunctionPointers(functions);
        toggleAgc();
        _exit(0);
    }
    int status = 0;
    pid_t done = 0;
    for (int wait = 0; wait < 300 && done == 0; ++wait) {
        done = waitpid(child, &status, WNOHANG);
        usleep(10000);
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_EQ(done, child) << "the toggle never came back: deadlocked";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A host that names no usable folder at the start but one later: the file there was never read,
// so a save merges it instead of writing the defaults over it.
TEST_F(SharedFileTest, FolderNamedOnlyAfterTheStartIsReadBeforeItIsSaved)
{
    writeFile(configFile(), "pluginEnabled=1\nglobalNormalize=0\ntargetLevelDB=-4\n" + speakerLines(50));
    for (const char* early : {"", "relative-dir/"}) {
        SCOPED_TRACE(early);
        host().setConfigDirectory(early);
        restart();
        host().setConfigDirectory(configDir_.path());
        toggleAgc();
        EXPECT_EQ(readFile(configFile()), "pluginEnabled=0\nglobalNormalize=0\ntargetLevelDB=-4\n" + speakerLines(50));
        toggleAgc();
        EXPECT_EQ(readFile(configFile()), "pluginEnabled=1\nglobalNormalize=0\ntargetLevelDB=-4\n" + speakerLines(50));
    }
}

// A folder named relative to wherever the client was started is no folder: nothing is read or written.
TEST_F(SharedFileTest, RelativeFolderNamesNoFile)
{
    TempDir working;
    ASSERT_EQ(mkdir(working.file("relative-dir").c_str(), 0700), 0);
    writeFile(working.file("relative-dir/Calmvoice.ini"), "pluginEnabled=0\n");
    writeFile(working.file("Calmvoice.ini"), "pluginEnabled=0\n");
    char* previous = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(working.path().c_str()), 0);
    for (const char* folder : {"relative-dir/", "./"}) {
        SCOPED_TRACE(folder);
        host().setConfigDirectory(folder);
        restart();
        toggleAgc();  // on from the defaults, had the file been read: off
        toggleAgc();
    }
    ASSERT_EQ(chdir(previous), 0);
    free(previous);
    EXPECT_EQ(readFile(working.file("relative-dir/Calmvoice.ini")), "pluginEnabled=0\n");
    EXPECT_EQ(readFile(working.file("Calmvoice.ini")), "pluginEnabled=0\n");
    EXPECT_EQ(directoryEntries(working.path()), (std::vector<std::string>{kOneFile, "relative-dir"}));
}

}  // namespace

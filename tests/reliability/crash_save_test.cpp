// A save killed at any system call, or failing for a full disk, leaves the file exactly as it
// was or exactly as saved, and the next save that succeeds writes the whole state. The saving
// process runs under strace, which kills it (or fails the call) at the Nth use of each call.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/directory_entries.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

struct Outcome {
    bool killed = false;
    int exitCode = -1;
};

// The leak checker cannot run under ptrace; this process is checked untraced elsewhere.
pid_t launch(const std::vector<std::string>& command)
{
    return testing_support::startProcess(command, testing_support::LeakChecker::Off);
}

// strace passes on the traced process's death by a signal.
Outcome waitFor(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    Outcome outcome;
    if (WIFSIGNALED(status)) {
        outcome.killed = WTERMSIG(status) == SIGKILL;
    } else if (WIFEXITED(status)) {
        outcome.exitCode = WEXITSTATUS(status);
        outcome.killed = outcome.exitCode == 128 + SIGKILL;
    }
    return outcome;
}

Outcome run(const std::vector<std::string>& command)
{
    return waitFor(launch(command));
}

std::vector<std::string> helper(const std::string& directory, const char* state, int saves = 1)
{
    return {CALMVOICE_SAVE_HELPER, directory, state, std::to_string(saves)};
}

// `injections`: one or more strace injections, separated by spaces.
std::vector<std::string> traced(const std::string& injections, std::vector<std::string> command)
{
    std::vector<std::string> full = {"strace", "-f", "-qq", "-o", "/dev/null"};
    for (std::size_t at = 0; at < injections.size();) {
        const std::size_t end = std::min(injections.find(' ', at), injections.size());
        full.insert(full.end(), {"-e", "inject=" + injections.substr(at, end - at)});
        at = end + 1;
    }
    full.insert(full.end(), command.begin(), command.end());
    return full;
}

void removeFilesIn(const std::string& directory)
{
    for (const std::string& name : testing_support::directoryEntries(directory)) {
        unlink((directory + name).c_str());
    }
}

class CrashSafeSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(run({"strace", "-f", "-qq", "-o", "/dev/null", "true"}).exitCode, 0)
            << "strace cannot trace here (is it installed, is ptrace allowed?)";
        ASSERT_EQ(run(helper(dir_.path(), "old")).exitCode, 0);
        oldText_ = readFile(file());
        ASSERT_EQ(run(helper(dir_.path(), "new")).exitCode, 0);
        newText_ = readFile(file());
        ASSERT_FALSE(oldText_.empty());
        ASSERT_GT(newText_.size(), oldText_.size());
        restoreOld();
    }

    std::string file() const { return dir_.file("Calmvoice.ini"); }

    void restoreOld()
    {
        removeFilesIn(dir_.path());
        writeFile(file(), oldText_);
    }

    // Exactly one of the two whole files; a shortened, mixed or missing file fails.
    void expectOldOrNew(const std::string& when)
    {
        const std::string now = readFile(file());
        EXPECT_TRUE(now == oldText_ || now == newText_)
            << when << ": the file holds " << now.size() << " bytes, neither the old " << oldText_.size()
            << " nor the new " << newText_.size();
    }

    void expectNextSaveWritesEverything(const std::string& when, const std::string& state = "new")
    {
        ASSERT_EQ(run(helper(dir_.path(), state.c_str())).exitCode, 0);
        EXPECT_EQ(readFile(file()), newText_) << when << ": the next save did not write the whole state";
        EXPECT_EQ(testing_support::directoryEntries(dir_.path()), std::vector<std::string>{"Calmvoice.ini"})
            << when << ": the next save left the killed save's temporary file";
    }

    TempDir dir_;
    std::string oldText_;
    std::string newText_;
};

class KillAtSystemCall : public CrashSafeSave, public ::testing::WithParamInterface<const char*> {
protected:
    // Kills the save at each use of the call in turn, from start to exit, with `injections`
    // besides; checks each killed save's file, then that the next save writes everything.
    void killAtEveryUse(const std::string& injections, const std::function<void(const std::string&)>& checkKilled)
    {
        killAtEveryUse(injections, "new", checkKilled);
    }

    // As above, saving the state `state` ("old" or "new": the one in newText_).
    void killAtEveryUse(const std::string& injections, const std::string& state,
                        const std::function<void(const std::string&)>& checkKilled)
    {
        const std::string call = GetParam();
        int kills = 0;
        for (int n = 1; n < 200; ++n) {
            restoreOld();
            const std::string when = call + " #" + std::to_string(n);
            const Outcome outcome =
                run(traced(injections + call + ":signal=KILL:when=" + std::to_string(n), helper(dir_.path(), state.c_str())));
            if (!outcome.killed) {
                ASSERT_EQ(outcome.exitCode, 0) << when;
                EXPECT_EQ(readFile(file()), newText_) << "the untouched save";
                break;
            }
            ++kills;
            checkKilled("killed at " + when);
            expectNextSaveWritesEverything("after the kill at " + when, state);
        }
        EXPECT_GT(kills, 0) << "the saving process never used " << call;
        RecordProperty("kills", kills);
        std::printf("%s%s: %d kills survived\n", injections.c_str(), call.c_str(), kills);
    }
};

TEST_P(KillAtSystemCall, FileIsOldOrNewAfterEveryKill)
{
    killAtEveryUse("", [this](const std::string& when) { expectOldOrNew(when); });
}

INSTANTIATE_TEST_SUITE_P(SavePath, KillAtSystemCall,
                         ::testing::Values("openat", "read", "newfstatat", "flock", "fchmod", "write",
                                           "fsync", "close", "linkat", "renameat"));

// With the rename refused (EACCES: a folder the client may not change), the save rewrites the
// file in place: the old text kept beside it, the new text over the old, the file cut to its length
// last. A kill part-way may leave the start of the new text followed by the rest of the old one;
// never a file shorter than both, nor text of neither, nor the old text with NUL bytes after it.
// The next start reads the old text or the new, whole.
class KillDuringInPlaceRewrite : public KillAtSystemCall {};

bool isNewOverOld(const std::string& now, const std::string& oldText, const std::string& newText)
{
    if (now == newText) {
        return true;
    }
    for (std::size_t written = 0; written <= newText.size(); ++written) {
        const std::string rest = written < oldText.size() ? oldText.substr(written) : std::string();
        if (now == newText.substr(0, written) + rest) {
            return true;
        }
    }
    return false;
}

TEST_P(KillDuringInPlaceRewrite, FileIsTheNewTextOverTheOld)
{
    for (const bool shrinking : {false, true}) {
        SCOPED_TRACE(shrinking ? "the new text is shorter" : "the new text is longer");
        if (!shrinking && std::string(GetParam()) == "ftruncate") {
            continue;  // nothing to cut
        }
        if (shrinking) {
            // The old state now is the larger one, so the cut at the end matters.
            std::swap(oldText_, newText_);
            restoreOld();
        }
        const std::string state = shrinking ? "old" : "new";
        killAtEveryUse("renameat:error=EACCES ", state, [this, &state](const std::string& when) {
            const std::string now = readFile(file());
            EXPECT_GE(now.size(), std::min(oldText_.size(), newText_.size())) << when;
            EXPECT_TRUE(isNewOverOld(now, oldText_, newText_)) << when << ": " << now.size() << " bytes of neither text";
            // What the old text the save kept beside the file is for: the next start puts it back.
            ASSERT_EQ(run(helper(dir_.path(), state.c_str(), 0)).exitCode, 0);
            expectOldOrNew("read after the kill at " + when);
        });
        if (shrinking) {
            std::swap(oldText_, newText_);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(InPlacePath, KillDuringInPlaceRewrite,
                         ::testing::Values("openat", "flock", "pread64", "fallocate", "write", "pwrite64", "ftruncate",
                                           "fsync", "unlinkat"));

// A rewrite in place killed once its journal is on disk (at its room-taking fallocate, the file
// still the old text) leaves the journal behind; the file is then given what the case says. A
// whole text of someone else's (a client saving through another name of the file, in another
// folder; an editor writing in place) makes the journal stale: the next start keeps that text. What
// a power cut leaves of the rewrite (the new text's first bytes, blocks beyond never written,
// read as NULs) is undone: the old text comes back. Either way the journal goes.
TEST_F(CrashSafeSave, JournalUndoesOnlyWhatTheRewriteLeft)
{
    const std::size_t written = oldText_.size() / 2;
    const struct {
        const char* name;
        std::string file;
        std::string afterStart;
    } cases[] = {
        {"someone else's text", oldText_ + "target_added-by-hand=3\n", oldText_ + "target_added-by-hand=3\n"},
        {"a power cut's", newText_.substr(0, written) + std::string(newText_.size() - written, '\0'), oldText_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restoreOld();
        const Outcome killed =
            run(traced("renameat:error=EACCES fallocate:signal=KILL:when=1", helper(dir_.path(), "new")));
        ASSERT_TRUE(killed.killed) << "the save never took room for its rewrite";
        ASSERT_EQ(testing_support::directoryEntries(dir_.path()).size(), 2u) << "no journal was left";
        writeFile(file(), c.file);
        ASSERT_EQ(run(helper(dir_.path(), "new", 0)).exitCode, 0);
        EXPECT_EQ(readFile(file()), c.afterStart);
        EXPECT_EQ(testing_support::directoryEntries(dir_.path()), std::vector<std::string>{"Calmvoice.ini"});
    }
}

struct FailedCall {
    const char* name;
    const char* injection;
    // The use of the call that is the first save's, to fail that save alone; empty to skip.
    const char* firstSaveOnly;
};

class FailingSystemCall : public CrashSafeSave, public ::testing::WithParamInterface<FailedCall> {};

// A save whose call fails leaves the old file whole and no temporary file behind; a later
// save in the same process, once the call works again, writes the whole state.
TEST_P(FailingSystemCall, OldFileStaysWholeAndTheNextSaveWritesAll)
{
    const FailedCall failure = GetParam();
    ASSERT_EQ(run(traced(failure.injection, helper(dir_.path(), "new"))).exitCode, 0);
    EXPECT_EQ(readFile(file()), oldText_);
    EXPECT_EQ(testing_support::directoryEntries(dir_.path()), std::vector<std::string>{"Calmvoice.ini"});

    if (*failure.firstSaveOnly == '\0') {
        return;
    }
    restoreOld();
    const std::string firstOnly = std::string(failure.injection) + ":when=" + failure.firstSaveOnly;
    ASSERT_EQ(run(traced(firstOnly, helper(dir_.path(), "new", 2))).exitCode, 0);
    EXPECT_EQ(readFile(file()), newText_);
    EXPECT_EQ(testing_support::directoryEntries(dir_.path()), std::vector<std::string>{"Calmvoice.ini"});
}

INSTANTIATE_TEST_SUITE_P(DiskFullAndIoErrors, FailingSystemCall,
                         ::testing::Values(FailedCall{"WriteNoSpace", "write:error=ENOSPC", "1"},
                                           FailedCall{"WriteIoError", "write:error=EIO", "1"},
                                           FailedCall{"FsyncNoSpace", "fsync:error=ENOSPC", "1"},
                                           FailedCall{"FsyncIoError", "fsync:error=EIO", "1"},
                                           FailedCall{"RenameIoError", "renameat:error=EIO", "1"},
                                           // Not a refusal: no reason to rewrite in place, where a
                                           // failing write would leave the file empty.
                                           FailedCall{"ModeIoError", "fchmod:error=EIO", "1"},
                                           FailedCall{"ModeAndWriteIoErrors", "fchmod:error=EIO write:error=EIO", ""},
                                           FailedCall{"AttributeListIoError", "flistxattr:error=EIO", "1"},
                                           // The rename refused, and no room for the in-place text.
                                           FailedCall{"InPlaceNoSpace", "renameat:error=EACCES fallocate:error=ENOSPC", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The global settings of `globals` (its first three lines) and every speaker of both texts, in
// the order a save writes them.
std::string withSpeakersOfBoth(const std::string& globals, const std::string& other)
{
    std::string text;
    std::vector<std::string> groups[3];  // ignore_, target_, norm_
    for (const std::string* source : {&globals, &other}) {
        int line = 0;
        for (std::size_t at = 0, end; at < source->size(); at = end + 1, ++line) {
            end = source->find('\n', at);
            const std::string one = source->substr(at, end - at + 1);
            if (line < 3) {
                text += source == &globals ? one : "";
            } else {
                groups[one.rfind("ignore_", 0) == 0 ? 0 : one.rfind("target_", 0) == 0 ? 1 : 2].push_back(one);
            }
        }
    }
    for (std::vector<std::string>& group : groups) {
        std::sort(group.begin(), group.end());
        for (const std::string& one : group) {
            text += one;
        }
    }
    return text;
}

// Two clients on one folder, each saving many times: no save of one takes the other's temporary
// file, so no rename fails (strace logs only the failed ones), and one whole file remains, with
// the settings of the client that saved last and the speakers of both.
TEST_F(CrashSafeSave, TwoClientsSavingAtOnceLoseNoSave)
{
    constexpr int kSaves = 300;
    TempDir logs;
    std::vector<pid_t> clients;
    for (const char* state : {"old", "new"}) {
        std::vector<std::string> command = {"strace", "-f", "-qq", "-Z", "-e", "trace=renameat", "-o", logs.file(state)};
        const std::vector<std::string> saving = helper(dir_.path(), state, kSaves);
        command.insert(command.end(), saving.begin(), saving.end());
        clients.push_back(launch(command));
    }
    for (const pid_t client : clients) {
        EXPECT_EQ(waitFor(client).exitCode, 0);
    }
    const std::string failed = readFile(logs.file("old")) + readFile(logs.file("new"));
    EXPECT_EQ(std::count(failed.begin(), failed.end(), '\n'), 0) << "renames failed, the first: " << failed.substr(0, failed.find('\n'));
    const std::string now = readFile(file());
    EXPECT_TRUE(now == withSpeakersOfBoth(oldText_, newText_) || now == withSpeakersOfBoth(newText_, oldText_))
        << now.size() << " bytes of neither";
    EXPECT_EQ(testing_support::directoryEntries(dir_.path()), std::vector<std::string>{"Calmvoice.ini"});
}

// A real full file system: a tmpfs smaller than the new file (needs the right to mount).
TEST_F(CrashSafeSave, FullFileSystemKeepsTheOldFile)
{
    TempDir mountPoint;
    if (mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=8k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
    }
    writeFile(mountPoint.file("Calmvoice.ini"), oldText_);
    ASSERT_LT(oldText_.size(), 8192u);
    ASSERT_GT(newText_.size(), 8192u);
    const int saved = run(helper(mountPoint.path(), "new")).exitCode;
    const std::string after = readFile(mountPoint.file("Calmvoice.ini"));
    const std::vector<std::string> files = testing_support::directoryEntries(mountPoint.path());
    umount(mountPoint.path().c_str());
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(after, oldText_);
    EXPECT_EQ(files, std::vector<std::string>{"Calmvoice.ini"});
}

}  // namespace

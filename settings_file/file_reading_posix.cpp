#include "settings_file/file_reading.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "settings_file/descriptor.h"
#include "settings_file/file_status.h"
#include "settings_file/rewrite_journal_posix.h"
#include "settings_file/text_intake.h"

namespace {

// A save rewriting the file in place holds it locked for as long as it takes (its journal, the
// text, both on disk); the client's start waits this long at most, then counts the file as not
// read yet. Counted in tries, so that a busy machine stretches the wait rather than cutting it.
constexpr int kLockTries = 150;
constexpr int kBriefLockTries = 10;
constexpr long kLockPauseNs = 2'000'000;

// Retries what a signal interrupted; -1 only for a real error.
ssize_t readSome(int fd, char* buffer, std::size_t size)
{
    ssize_t got;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

// A file system without locks (NFS without its lock service, some FUSE ones) refuses them:
// then nobody can hold one, and going on without is all there is.
bool lockRefused(int error)
{
    return error == ENOLCK || error == ENOTSUP || error == EOPNOTSUPP || error == EINVAL;
}

// Takes the lock `operation` (shared with other readers, or exclusive), waiting while another
// holds it; false when one holds it for longer than a start may wait.
bool lockWaiting(int fd, int operation, int tries)
{
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (::flock(fd, operation | LOCK_NB) == 0) {
            return true;
        }
        if (lockRefused(errno)) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        const timespec pause{0, kLockPauseNs};
        ::nanosleep(&pause, nullptr);
    }
    errno = EWOULDBLOCK;
    return false;
}

// A rewrite in place that was cut off is undone before the file is read. False when it could not
// be (yet): then `oldText` holds the old text where it could be had.
bool settleBeforeReading(const std::string& path, const struct stat& info, int tries, std::string& oldText)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr || !hasInterruptedRewrite(resolved, info)) {
        return true;
    }
    const std::string real(resolved);
    const std::size_t slash = real.rfind('/');
    const std::string folder = slash == 0 ? "/" : real.substr(0, slash);
    const std::string name = real.substr(slash + 1);
    const Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        return false;
    }
    const Descriptor file(::openat(directory.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    // The save that keeps it may still be at work: it holds the file until it is done.
    if (file.get() < 0 || descriptorStatus(file.get(), &opened) != 0 || opened.st_dev != info.st_dev ||
        opened.st_ino != info.st_ino || !lockWaiting(file.get(), LOCK_EX, tries)) {
        return false;
    }
    return settleInterruptedRewrite(directory.get(), name, file.get(), oldText) == Settled::Clean;
}

}  // namespace

ReadResult readConfigFile(const std::string& path, ConfigChanges& changes, ReadWait wait)
{
    const int tries = wait == ReadWait::AsLongAsASave ? kLockTries : kBriefLockTries;
    // A device is not even opened (opening some has effects of its own); what is opened is checked again.
    struct stat info {};
    if (fileStatus(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return ReadResult::Unreadable;
    }
    int opened;
    do {
        // Never waits: a FIFO with no writer opens at once, and is then turned away.
        opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        // Out of descriptors, access denied, an I/O error: the file may well be there.
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::NoFile : ReadResult::Unreadable;
    }
    const Descriptor fd(opened);
    // What was opened is judged, not the path, which may have changed since.
    if (descriptorStatus(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return ReadResult::Unreadable;
    }
    std::string oldText;
    if (!settleBeforeReading(path, info, tries, oldText)) {
        // The old text is had from beside the file; saves hold back until the file is whole again.
        parseConfigText(oldText, changes);
        return ReadResult::Unreadable;
    }
    if (descriptorStatus(fd.get(), &info) != 0 || static_cast<std::size_t>(info.st_size) > kMaxConfigFileSize) {
        return ReadResult::Unreadable;
    }
    if (!lockWaiting(fd.get(), LOCK_SH, tries)) {
        return errno == EWOULDBLOCK ? ReadResult::Busy : ReadResult::Unreadable;
    }
    return takeInText([&fd](char* buffer, std::size_t size) -> long long { return readSome(fd.get(), buffer, size); },
                      changes);
}

bool endsWithFolderSeparator(std::string_view folder)
{
    return !folder.empty() && folder.back() == '/';
}

bool isAbsoluteFolder(std::string_view folder)
{
    return !folder.empty() && folder.front() == '/';
}

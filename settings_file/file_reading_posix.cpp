#include "settings_file/file_reading.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "settings_file/descriptor.h"
#include "settings_file/file_status.h"
#include "settings_file/text_intake.h"

namespace {

// A save rewriting the file in place holds it locked; the client's start waits this long at most,
// then counts the file as not read yet.
constexpr int kSharedLockTries = 10;
constexpr long kSharedLockPauseNs = 500'000;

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

// Shares the file with other readers, never with a save rewriting it; false when one holds it
// for longer than a start may wait.
bool lockForReading(int fd)
{
    for (int attempt = 0; attempt < kSharedLockTries; ++attempt) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            return true;
        }
        if (lockRefused(errno)) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        const timespec pause{0, kSharedLockPauseNs};
        ::nanosleep(&pause, nullptr);
    }
    return false;
}

}  // namespace

ReadResult readConfigFile(const std::string& path, ConfigChanges& changes)
{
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
    if (descriptorStatus(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > kMaxConfigFileSize || !lockForReading(fd.get())) {
        return ReadResult::Unreadable;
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

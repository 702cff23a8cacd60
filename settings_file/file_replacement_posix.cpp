#include "settings_file/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "settings_file/descriptor.h"
#include "settings_file/file_status.h"

namespace {

// As many links as the kernel follows in one path lookup before it reports a loop.
constexpr int kMaxLinkHops = 40;
// The "XXXXXX" that mkostemp replaces.
constexpr std::size_t kTemporarySuffixLength = 6;
constexpr const char* kTemporaryMarker = ".save-";
// Each attempt loses only to another instance's cleanup taking the fresh file.
constexpr int kTemporaryAttempts = 8;
constexpr mode_t kModeBits = 07777;

bool writeAll(int fd, const std::string& text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

int openRetrying(const char* path, int flags)
{
    int fd;
    do {
        fd = ::open(path, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file kept as a link (say, by a dotfile manager) is replaced where the link points, even
// where nothing is there yet, as rewriting it in place would; the link itself stays. Empty for
// a loop of links, which an in-place rewrite could not open either.
std::string saveTarget(const std::string& path)
{
    std::string current = path;
    // One look more than links followed: the last one may lead to the file itself.
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat info {};
        if (linkStatus(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
            return {};
        }
        target.resize(static_cast<std::size_t>(length));
        current = target.front() == '/' ? target : directoryOf(current) + "/" + target;
    }
    return {};
}

// A save's own temporary file: hidden, marked, and beside the file so the rename stays in one
// file system. No name a person gives a backup has this form.
std::string temporaryPrefix(const std::string& name)
{
    return "." + name + kTemporaryMarker;
}

// Exactly the names mkostemp makes from the prefix + "XXXXXX": six ASCII letters or digits.
bool isTemporaryName(const char* name, const std::string& prefix)
{
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) {
        return false;
    }
    const char* suffix = name + prefix.size();
    std::size_t length = 0;
    for (; suffix[length] != '\0'; ++length) {
        const char c = suffix[length];
        const bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (length == kTemporarySuffixLength || !letterOrDigit) {
            return false;
        }
    }
    return length == kTemporarySuffixLength;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `name` if it is a regular file that no save holds; the lock is taken on what was
// opened, and the name must still lead to it when it is removed.
void removeIfUnheld(int directory, const char* name)
{
    struct stat byName {};
    if (fileStatusAt(directory, name, &byName, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(byName.st_mode)) {
        return;
    }
    const int opened = ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        return;
    }
    const Descriptor fd(opened);
    struct stat held {};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || descriptorStatus(fd.get(), &held) != 0 ||
        fileStatusAt(directory, name, &byName, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(held, byName)) {
        return;
    }
    ::unlinkat(directory, name, 0);
}

// Temporary files of saves that were killed part-way; links and anything else are left alone.
// Takes over `directory`.
void removeLeftovers(int directory, const std::string& name)
{
    DIR* listing = ::fdopendir(directory);
    if (listing == nullptr) {
        ::close(directory);
        return;
    }
    const std::string prefix = temporaryPrefix(name);
    while (const dirent* entry = ::readdir(listing)) {
        if (isTemporaryName(entry->d_name, prefix)) {
            removeIfUnheld(::dirfd(listing), entry->d_name);
        }
    }
    ::closedir(listing);
}

// A new temporary file beside `path`, locked for as long as it stays open. A cleanup of another
// instance may have taken the file between its creation and the lock: then it is let go.
int createTemporary(const std::string& path, std::string& temporary)
{
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        temporary = directoryOf(path) + "/" + temporaryPrefix(nameOf(path)) + "XXXXXX";
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        struct stat info {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && descriptorStatus(fd, &info) == 0 && info.st_nlink > 0) {
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Every extended attribute of the file, ACLs included; false when they cannot all be read.
bool readAttributes(int fd, Attributes& attributes)
{
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
        // A file system without them: the file has none.
        return errno == ENOTSUP;
    }
    std::string names(static_cast<std::size_t>(size), '\0');
    size = ::flistxattr(fd, names.data(), names.size());
    if (size < 0) {
        return false;
    }
    names.resize(static_cast<std::size_t>(size));
    for (std::size_t at = 0; at < names.size();) {
        const std::string name(names.c_str() + at);
        at += name.size() + 1;
        ssize_t length = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (length < 0) {
            return false;
        }
        std::string value(static_cast<std::size_t>(length), '\0');
        length = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (length < 0) {
            return false;
        }
        value.resize(static_cast<std::size_t>(length));
        attributes.emplace_back(name, std::move(value));
    }
    return true;
}

const std::string* valueOf(const Attributes& attributes, const std::string& name)
{
    for (const auto& [present, value] : attributes) {
        if (present == name) {
            return &value;
        }
    }
    return nullptr;
}

// Makes the new file's attributes exactly the old one's: what the folder gave it (a default ACL)
// goes, and a value it already has (a security label) is not set again.
bool giveAttributes(int fd, const Attributes& wanted)
{
    Attributes present;
    if (!readAttributes(fd, present)) {
        return false;
    }
    for (const auto& [name, value] : present) {
        if (valueOf(wanted, name) == nullptr && ::fremovexattr(fd, name.c_str()) != 0) {
            return false;
        }
    }
    for (const auto& [name, value] : wanted) {
        const std::string* has = valueOf(present, name);
        if ((has == nullptr || *has != value) && ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
            return false;
        }
    }
    return true;
}

// Owner and group first, as a change of owner may clear mode bits; the ACL last, as it sets the
// group bits of the mode to its mask.
bool giveWhatItHad(int fd, int old, const struct stat& had)
{
    struct stat now {};
    if (descriptorStatus(fd, &now) != 0) {
        return false;
    }
    if ((now.st_uid != had.st_uid || now.st_gid != had.st_gid) && ::fchown(fd, had.st_uid, had.st_gid) != 0) {
        return false;
    }
    if (::fchmod(fd, had.st_mode & kModeBits) != 0) {
        return false;
    }
    Attributes wanted;
    return readAttributes(old, wanted) && giveAttributes(fd, wanted);
}

enum class Outcome {
    Done,
    RewriteInPlace,  // the rename could not keep everything, or was refused
    Nothing,         // nothing could be written; the old file stays whole
};

bool refusedForThisFile(int error)
{
    return error == EBUSY || error == EXDEV || error == EACCES || error == EPERM;
}

// The saver may not give the new file what the old one had: another owner, an attribute of a
// kind it may not set (EINVAL: an owner this user namespace cannot name).
bool mayNotGive(int error)
{
    return error == EPERM || error == EACCES || error == ENOTSUP || error == EINVAL;
}

// A new temporary file, given what `old` had (nothing when `had` is null), then renamed over `path`.
Outcome replaceByRename(const std::string& path, int old, const struct stat* had, const std::string& text)
{
    std::string temporary;
    const int opened = createTemporary(path, temporary);
    if (opened < 0) {
        // A folder the saver may not write in.
        return errno == EACCES || errno == EPERM ? Outcome::RewriteInPlace : Outcome::Nothing;
    }
    // Held until the rename is done, so that no cleanup takes the file meanwhile.
    const Descriptor fd(opened);
    if (!writeAll(fd.get(), text)) {
        ::unlink(temporary.c_str());
        return Outcome::Nothing;
    }
    // Only after writing, which clears set-id bits and file capabilities.
    if (had != nullptr && !giveWhatItHad(fd.get(), old, *had)) {
        const int error = errno;
        ::unlink(temporary.c_str());
        // A failing disk is no reason to cut the file in place, where a failing write empties it.
        return mayNotGive(error) ? Outcome::RewriteInPlace : Outcome::Nothing;
    }
    if (::fsync(fd.get()) != 0) {
        ::unlink(temporary.c_str());
        return Outcome::Nothing;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return refusedForThisFile(error) ? Outcome::RewriteInPlace : Outcome::Nothing;
    }
    // The rename itself is only durable once the directory is on disk.
    const int directory = openRetrying(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        removeLeftovers(directory, nameOf(path));
    }
    return Outcome::Done;
}

// Keeps the file itself, and with it everything it had. Room for a longer text is taken first,
// so a full disk leaves the old text whole; a kill part-way leaves a short file.
void rewriteInPlace(const std::string& path, const struct stat& had, const std::string& text)
{
    const int opened = openRetrying(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        return;
    }
    const Descriptor fd(opened);
    struct stat now {};
    // Another instance rewriting it in place right now: two writers would mix their texts.
    if (descriptorStatus(fd.get(), &now) != 0 || !S_ISREG(now.st_mode) || !sameFile(now, had) ||
        ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return;
    }
    const auto size = static_cast<off_t>(text.size());
    // Beyond the end, so that a kill before the cut leaves no NUL bytes after the old text (an
    // unended last line would read as another value). Some file systems reserve no room at all.
    if (size > now.st_size && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, now.st_size, size - now.st_size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        // Gives back what a partial reservation took on a full disk.
        ::ftruncate(fd.get(), now.st_size);
        return;
    }
    if (::ftruncate(fd.get(), 0) == 0 && writeAll(fd.get(), text)) {
        ::fsync(fd.get());
    }
}

}  // namespace

void replaceFile(const std::string& linkOrFile, const std::string& text)
{
    const std::string path = saveTarget(linkOrFile);
    if (path.empty()) {
        return;
    }
    struct stat byName {};
    if (linkStatus(path.c_str(), &byName) != 0) {
        if (errno == ENOENT) {
            replaceByRename(path, -1, nullptr, text);
        }
        return;
    }
    // A FIFO, a device, a socket or a folder is never written over; nor is a file the user made
    // read-only, as an in-place rewrite would fail too.
    if (!S_ISREG(byName.st_mode) || ::access(path.c_str(), W_OK) != 0) {
        return;
    }
    const Descriptor old(openRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat had {};
    if (old.get() < 0 || descriptorStatus(old.get(), &had) != 0 || !S_ISREG(had.st_mode)) {
        return;
    }
    // A second name would keep the old text after a rename.
    const Outcome outcome =
        had.st_nlink > 1 ? Outcome::RewriteInPlace : replaceByRename(path, old.get(), &had, text);
    if (outcome == Outcome::RewriteInPlace) {
        rewriteInPlace(path, had, text);
    }
}

#include "settings_file/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <cstring>
#include <utility>
#include <vector>

#include "settings_file/descriptor.h"
#include "settings_file/descriptor_io_posix.h"
#include "settings_file/file_identity_posix.h"
#include "settings_file/file_status.h"
#include "settings_file/fnv1a.h"
#include "settings_file/rewrite_journal_posix.h"
#include "settings_file/save_turn.h"

namespace {

// As many links as the kernel follows in one path lookup before it reports a loop.
constexpr int kMaxLinkHops = 40;
constexpr const char* kTemporaryMarker = ".save-";
constexpr mode_t kTemporaryMode = 0600;
constexpr mode_t kModeBits = 07777;
// A temporary file that no save of this client can hold or open, written to this long ago, is left over.
constexpr time_t kAbandonedAfterSeconds = 600;
// A load holds the file only while it reads it; a save rewriting in place waits this long at most.
constexpr int kRewriteLockTries = 50;
constexpr long kRewriteLockPauseNs = 2'000'000;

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

int openRetrying(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int openAtRetrying(int directory, const char* name, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::openat(directory, name, flags, mode);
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

// In a folder where anyone may add a name but only its owner may take one away (/tmp), a link
// that neither the saver nor the folder's owner made may lead anywhere its maker likes; the
// kernel refuses to follow such a link, and so does a save.
bool mayFollow(const std::string& link, const struct stat& info)
{
    if (info.st_uid == ::geteuid()) {
        return true;
    }
    constexpr mode_t kSharedFolder = S_ISVTX | S_IWOTH;
    struct stat folder {};
    return fileStatus(directoryOf(link).c_str(), &folder) == 0 &&
           ((folder.st_mode & kSharedFolder) != kSharedFolder || folder.st_uid == info.st_uid);
}

// A file kept as a link (say, by a dotfile manager) is replaced where the link points, even
// where nothing is there yet, as rewriting it in place would; the link itself stays. Empty for
// a loop of links, which an in-place rewrite could not open either, and for a link that may
// not be followed. `linkMakers` gets the owner of each link followed that the saver did not make.
std::string saveTarget(const std::string& path, std::vector<uid_t>& linkMakers)
{
    std::string current = path;
    // One look more than links followed: the last one may lead to the file itself.
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat info {};
        if (linkStatus(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current;
        }
        if (!mayFollow(current, info)) {
            return {};
        }
        if (info.st_uid != ::geteuid()) {
            linkMakers.push_back(info.st_uid);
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

// A client run as root may write anywhere: another user's link leads its save only into a folder
// of that user, where the link's maker could have saved the file themselves.
bool makersHaveTheSay(int directory, const std::vector<uid_t>& linkMakers)
{
    if (::geteuid() != 0 || linkMakers.empty()) {
        return true;
    }
    struct stat folder {};
    return descriptorStatus(directory, &folder) == 0 &&
           std::all_of(linkMakers.begin(), linkMakers.end(), [&](uid_t maker) { return maker == folder.st_uid; });
}

// A save's own temporary file: hidden, beside the file so the rename stays in one file system.
std::string temporaryPrefix(const std::string& name)
{
    return "." + name + kTemporaryMarker;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The temporary file's name carries a check of the file it names: 64 bits of its device and
// inode, which a copy or a file named by hand does not have. A leftover is removed only when its
// name proves it the one file a save made under that name.
std::string provenName(const std::string& name, const struct stat& file)
{
    char digits[kFileIdentityDigits + 1];
    fileIdentityDigits(file, digits);
    return temporaryPrefix(name) + digits;
}

// Removes `entry` if its name proves it a save's own temporary file and no save holds it; the lock
// is taken on what was opened, and the name must still lead to it when it is removed.
void removeIfProvenAndUnheld(int directory, const std::string& name, const char* entry)
{
    struct stat byName {};
    if (fileStatusAt(directory, entry, &byName, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(byName.st_mode) ||
        provenName(name, byName) != entry) {
        return;
    }
    const int opened = ::openat(directory, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        // One this client may not even open: a client run as root left it in this user's folder.
        // Unheld is then told by its age: no save is at work on a file for that long.
        if ((errno == EACCES || errno == EPERM) && byName.st_mtime < ::time(nullptr) - kAbandonedAfterSeconds) {
            ::unlinkat(directory, entry, 0);
        }
        return;
    }
    const Descriptor fd(opened);
    struct stat held {};
    // Where locks are refused, no save could show that it still holds the file: it stays.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || descriptorStatus(fd.get(), &held) != 0 ||
        fileStatusAt(directory, entry, &byName, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(held, byName)) {
        return;
    }
    ::unlinkat(directory, entry, 0);
}

// Temporary files of saves that were killed part-way. Takes over `directory`.
void removeLeftovers(int directory, const std::string& name)
{
    DIR* listing = ::fdopendir(directory);
    if (listing == nullptr) {
        ::close(directory);
        return;
    }
    const std::string prefix = temporaryPrefix(name);
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
            removeIfProvenAndUnheld(::dirfd(listing), name, entry->d_name);
        }
    }
    ::closedir(listing);
}

// Folders in which a temporary file of this process could not be removed: no more are made there.
struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId& other) const { return device == other.device && inode == other.inode; }
};
std::vector<FolderId> foldersKeepingTemporaries;

FolderId folderOf(int directory)
{
    struct stat info {};
    if (descriptorStatus(directory, &info) != 0) {
        return FolderId{0, 0};
    }
    return FolderId{info.st_dev, info.st_ino};
}

bool keepsTemporaries(int directory)
{
    const FolderId folder = folderOf(directory);
    for (const FolderId& known : foldersKeepingTemporaries) {
        if (known == folder) {
            return true;
        }
    }
    return false;
}

// A folder whose names may be added but not taken away (append-only, immutable) would keep
// every temporary file that a refused rename leaves.
bool namesCannotGo(int directory)
{
    int flags = 0;
    return ::ioctl(directory, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// Takes a temporary file's name away; when it cannot go, no other is made in that folder.
void removeTemporary(int directory, const std::string& temporary)
{
    if (::unlinkat(directory, temporary.c_str(), 0) != 0 && errno != ENOENT) {
        try {
            foldersKeepingTemporaries.push_back(folderOf(directory));
        } catch (const std::bad_alloc&) {
        }
    }
}

// A lock the file system refuses (NFS without its lock service) is no reason to stop a save.
bool lockRefused(int error)
{
    return error == ENOLCK || error == ENOTSUP || error == EOPNOTSUPP || error == EINVAL;
}

// Locks without waiting, or finds that the file system has no locks; false when another holds it.
bool lockOrNoLocks(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || lockRefused(errno);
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

// A file being written, unnamed where the file system allows it (a killed save then leaves
// nothing), else under a random name; `named` is its proven name once it has one.
struct Temporary {
    int fd = -1;
    std::string named;
};

// Gives a file of this save the proven name, in place of `current` when it has a random one.
bool giveProvenName(int directory, const std::string& name, Temporary& temporary, const std::string& current)
{
    struct stat info {};
    if (descriptorStatus(temporary.fd, &info) != 0) {
        return false;
    }
    const std::string proven = provenName(name, info);
    if (!current.empty()) {
        if (::renameat(directory, current.c_str(), directory, proven.c_str()) != 0) {
            return false;
        }
    } else {
        const std::string self = "/proc/self/fd/" + std::to_string(temporary.fd);
        if (::linkat(AT_FDCWD, self.c_str(), directory, proven.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
            ::linkat(temporary.fd, "", directory, proven.c_str(), AT_EMPTY_PATH) != 0) {
            return false;
        }
    }
    temporary.named = proven;
    return true;
}

// A new file under the prefix and random letters, made in the folder opened (never through its
// path, which a link may have taken meanwhile). -1 with errno set when none can be made.
int createRandomlyNamed(int directory, const std::string& prefix, std::string& name)
{
    constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::size_t kRandomLetters = 6;
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Only unlikely to be taken, as mkostemp's: a taken name is refused and another tried.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t random = kFnvOffset;
        for (const std::uint64_t part : {static_cast<std::uint64_t>(now.tv_nsec), static_cast<std::uint64_t>(now.tv_sec),
                                         static_cast<std::uint64_t>(::getpid()), static_cast<std::uint64_t>(attempt)}) {
            random = fnv1aStep(random, part);
        }
        name = prefix;
        for (std::size_t letter = 0; letter < kRandomLetters; ++letter) {
            name += kLetters[random % (sizeof kLetters - 1)];
            random /= sizeof kLetters - 1;
        }
        const int fd = openAtRetrying(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                      kTemporaryMode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// A named temporary file, locked before it gets its proven name so that no cleanup of another
// client takes it meanwhile. -1 with errno set when none can be made.
int createNamed(int directory, const std::string& path, Temporary& temporary)
{
    std::string randomName;
    const int fd = createRandomlyNamed(directory, temporaryPrefix(nameOf(path)), randomName);
    if (fd < 0) {
        return -1;
    }
    temporary.fd = fd;
    if (!lockOrNoLocks(fd) || !giveProvenName(directory, nameOf(path), temporary, randomName)) {
        const int error = errno;
        removeTemporary(directory, randomName);
        ::close(fd);
        temporary.fd = -1;
        errno = error;
        return -1;
    }
    return fd;
}

// Writes the text into a temporary file and gives it what `old` had (nothing when `had` is null):
// Done when it is ready for the rename, else what the save should do instead.
// A first file made by a client run as root in another user's folder is that user's, as if they
// had saved it, so that their own client can go on saving it.
void giveNewFileToFolderOwner(int fd, int directory)
{
    struct stat folder {};
    if (::geteuid() != 0 || descriptorStatus(directory, &folder) != 0 || folder.st_uid == 0) {
        return;
    }
    if (::fchown(fd, folder.st_uid, folder.st_gid) != 0) {
        return;  // root's own file then, as before
    }
}

Outcome fillTemporary(int fd, int directory, int old, const struct stat* had, const std::string& text)
{
    if (!writeAll(fd, text)) {
        return Outcome::Nothing;
    }
    if (had == nullptr) {
        giveNewFileToFolderOwner(fd, directory);
    }
    // Only after writing, which clears set-id bits and file capabilities.
    if (had != nullptr && !giveWhatItHad(fd, old, *had)) {
        // A failing disk is no reason to cut the file in place, where a failing write empties it.
        return mayNotGive(errno) ? Outcome::RewriteInPlace : Outcome::Nothing;
    }
    return ::fsync(fd) == 0 ? Outcome::Done : Outcome::Nothing;
}

// Renames a filled temporary file of this save, still held, over `name`.
Outcome renameOver(int directory, const std::string& name, const Temporary& temporary, SaveTurn* turn)
{
    if (::renameat(directory, temporary.named.c_str(), directory, name.c_str()) != 0) {
        const Outcome outcome = refusedForThisFile(errno) ? Outcome::RewriteInPlace : Outcome::Nothing;
        removeTemporary(directory, temporary.named);
        return outcome;
    }
    // Renamed, the file is no temporary any more, which no cleanup takes: a start waiting to read
    // it need not wait for the folder to reach the disk.
    ::flock(temporary.fd, LOCK_UN);
    // Another client's save may read it now: nor need it wait for the folder.
    if (turn != nullptr) {
        turn->letGo();
    }
    // The rename itself is only durable once the directory is on disk.
    ::fsync(directory);
    const int listing = ::dup(directory);
    if (listing >= 0) {
        removeLeftovers(listing, name);
    }
    return Outcome::Done;
}

// A named temporary file, filled, then renamed over `path`.
Outcome replaceByNamedRename(int directory, const std::string& path, int old, const struct stat* had,
                             const std::string& text, SaveTurn* turn)
{
    Temporary temporary;
    if (createNamed(directory, path, temporary) < 0) {
        return errno == EACCES || errno == EPERM ? Outcome::RewriteInPlace : Outcome::Nothing;
    }
    // Held until the rename is done, so that no cleanup takes the file meanwhile.
    const Descriptor fd(temporary.fd);
    const Outcome filled = fillTemporary(fd.get(), directory, old, had, text);
    if (filled != Outcome::Done) {
        removeTemporary(directory, temporary.named);
        return filled;
    }
    return renameOver(directory, nameOf(path), temporary, turn);
}

// A new temporary file in `directory`, the folder of `path`, given what `old` had (nothing when
// `had` is null), then renamed over the file's name there.
Outcome replaceByRename(int directory, const std::string& path, int old, const struct stat* had,
                        const std::string& text, SaveTurn* turn)
{
    if (keepsTemporaries(directory) || namesCannotGo(directory)) {
        return Outcome::RewriteInPlace;
    }
    Temporary temporary;
    temporary.fd = ::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kTemporaryMode);
    if (temporary.fd < 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS) {
            // A folder the saver may not write in.
            return Outcome::RewriteInPlace;
        }
        return replaceByNamedRename(directory, path, old, had, text, turn);
    }
    // Held until the rename is done, so that no cleanup takes the file meanwhile.
    const Descriptor fd(temporary.fd);
    // Locked before it gets a name, so that no cleanup of another client takes it at the rename.
    if (!lockOrNoLocks(fd.get())) {
        return Outcome::Nothing;
    }
    const Outcome filled = fillTemporary(fd.get(), directory, old, had, text);
    if (filled != Outcome::Done) {
        return filled;
    }
    // Named only now, for the rename. Without /proc, many kernels name it for a privileged process
    // only: a named temporary file then takes its place.
    const std::string name = nameOf(path);
    if (!giveProvenName(directory, name, temporary, {})) {
        return replaceByNamedRename(directory, path, old, had, text, turn);
    }
    return renameOver(directory, name, temporary, turn);
}

// Waits a little for a client that is reading the file, never long.
bool lockForRewrite(int fd)
{
    for (int attempt = 0; attempt < kRewriteLockTries; ++attempt) {
        if (lockOrNoLocks(fd)) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        const timespec pause{0, kRewriteLockPauseNs};
        ::nanosleep(&pause, nullptr);
    }
    errno = EWOULDBLOCK;
    return false;
}

// A folder that refuses a new name (one the saver may not write in, a read-only mount) has no
// room for a journal either: the rewrite goes on without, as it always has.
bool folderRefusesNames(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// Keeps the file itself, and with it everything it had. The old text is kept beside it first (a
// full disk or quota then stops the save before anything changed), room for the whole new text
// is taken, the new text is written over the old, and the file is cut only at the end. A write
// that fails part-way puts the old text back; where even that fails (copy-on-write needs fresh
// blocks to write any), or the save is killed, the next read or save puts it back from beside.
Replaced rewriteInPlace(int directory, const std::string& name, const struct stat& had, const std::string& text)
{
    const int opened = openAtRetrying(directory, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        return Replaced::Failed;
    }
    const Descriptor fd(opened);
    struct stat now {};
    // Loads share the lock; another save rewriting it right now would mix the two texts.
    if (descriptorStatus(fd.get(), &now) != 0 || !S_ISREG(now.st_mode) || !sameFile(now, had) ||
        !lockForRewrite(fd.get())) {
        return errno == EWOULDBLOCK ? Replaced::Busy : Replaced::Failed;
    }
    std::string unrecovered;
    if (settleInterruptedRewrite(directory, name, fd.get(), unrecovered) != Settled::Clean ||
        descriptorStatus(fd.get(), &now) != 0) {
        return Replaced::Failed;
    }
    const auto newSize = static_cast<off_t>(text.size());
    std::string oldText;
    try {
        oldText.resize(static_cast<std::size_t>(now.st_size));
    } catch (const std::bad_alloc&) {
        return Replaced::Failed;
    }
    if (!readAllAt(fd.get(), oldText)) {
        return Replaced::Failed;
    }
    // A folder that keeps every name would keep every journal too.
    const bool journalled = !keepsTemporaries(directory) && !namesCannotGo(directory) &&
                            keepOldText(directory, name, now, oldText, text);
    if (!journalled && !keepsTemporaries(directory) && !namesCannotGo(directory) && !folderRefusesNames(errno)) {
        return Replaced::Failed;
    }
    const auto dropJournal = [&] {
        if (journalled) {
            dropOldText(directory, name, now);
        }
    };
    // Real blocks for every byte of the new text, kept beyond the end without changing the size.
    if (::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, newSize) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        // Gives back what a partial reservation took on a full disk.
        ::ftruncate(fd.get(), now.st_size);
        dropJournal();
        return Replaced::Failed;
    }
    if (!writeAllAt(fd.get(), text) || (newSize < now.st_size && ::ftruncate(fd.get(), newSize) != 0)) {
        if (writeAllAt(fd.get(), oldText) && ::ftruncate(fd.get(), now.st_size) == 0 && ::fsync(fd.get()) == 0) {
            dropJournal();
        }
        return Replaced::Failed;
    }
    // The journal goes only once the new text is on disk.
    if (::fsync(fd.get()) != 0) {
        return Replaced::Failed;
    }
    dropJournal();
    return Replaced::Written;
}

// Where no temporary file can be renamed, the first save writes the file itself.
bool createInPlace(int directory, const std::string& name, const std::string& text)
{
    const Descriptor fd(
        openAtRetrying(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTemporaryMode));
    if (fd.get() < 0) {
        return false;
    }
    giveNewFileToFolderOwner(fd.get(), directory);
    return writeAllAt(fd.get(), text) && ::fsync(fd.get()) == 0;
}

// A client run as root finds, in another user's folder, a file that user does not own: another
// name of it may be a file they could never write.
bool foreignToFolderOwner(int directory, const struct stat& file)
{
    struct stat folder {};
    return ::geteuid() == 0 && descriptorStatus(directory, &folder) == 0 && folder.st_uid != 0 &&
           folder.st_uid != file.st_uid;
}

}  // namespace

Replaced replaceFile(const std::string& linkOrFile, const std::string& text, SaveTurn* turn)
{
    std::vector<uid_t> linkMakers;
    const std::string path = saveTarget(linkOrFile, linkMakers);
    if (path.empty()) {
        return Replaced::Failed;
    }
    // The one folder the whole save looks at and writes in, wherever links in the path lead meanwhile:
    // the old file's owner and mode never go to a file elsewhere.
    const Descriptor directory(openRetrying(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0 || !makersHaveTheSay(directory.get(), linkMakers)) {
        return Replaced::Failed;
    }
    const std::string name = nameOf(path);
    struct stat byName {};
    if (fileStatusAt(directory.get(), name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            return Replaced::Failed;
        }
        const Outcome created = replaceByRename(directory.get(), path, -1, nullptr, text, turn);
        return created == Outcome::Done ||
                       (created == Outcome::RewriteInPlace && createInPlace(directory.get(), name, text))
                   ? Replaced::Written
                   : Replaced::Failed;
    }
    // A FIFO, a device, a socket or a folder is never written over; nor is a file the user made
    // read-only, as an in-place rewrite would fail too (for root, only the mode tells).
    constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;
    if (!S_ISREG(byName.st_mode) || (byName.st_mode & kAnyWriteBit) == 0 || ::access(path.c_str(), W_OK) != 0) {
        return Replaced::Failed;
    }
    const Descriptor old(openAtRetrying(directory.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat had {};
    // Judged again on what was opened, which may have taken the name's place since.
    if (old.get() < 0 || descriptorStatus(old.get(), &had) != 0 || !S_ISREG(had.st_mode) ||
        (had.st_mode & kAnyWriteBit) == 0) {
        return Replaced::Failed;
    }
    // A second name would keep the old text after a rename; but a client run as root writes
    // through one only where the folder's owner owns the file, and otherwise replaces this name.
    const bool foreignNames = had.st_nlink > 1 && foreignToFolderOwner(directory.get(), had);
    const Outcome outcome = had.st_nlink > 1 && !foreignNames ? Outcome::RewriteInPlace
                                                              : replaceByRename(directory.get(), path, old.get(), &had, text, turn);
    if (outcome == Outcome::RewriteInPlace) {
        return foreignNames ? Replaced::Failed : rewriteInPlace(directory.get(), name, had, text);
    }
    return outcome == Outcome::Done ? Replaced::Written : Replaced::Failed;
}

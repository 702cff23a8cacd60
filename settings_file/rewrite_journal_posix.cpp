#include "settings_file/rewrite_journal_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "settings_file/config_text.h"
#include "settings_file/descriptor.h"
#include "settings_file/descriptor_io_posix.h"
#include "settings_file/file_identity_posix.h"
#include "settings_file/file_status.h"
#include "settings_file/fnv1a.h"

namespace {

// ".Calmvoice.ini.journal-" and 16 hexadecimal digits of the file's device and inode: the name
// belongs to one file, so a journal is never taken for another's.
constexpr const char* kJournalMarker = ".journal-";
constexpr mode_t kJournalMode = 0600;
constexpr char kMagic[8] = {'C', 'V', 'J', 'O', 'U', 'R', 'N', '2'};

// After the old text and the new: what tells a whole journal of this file.
struct Trailer {
    char magic[8];
    std::uint64_t oldSize;
    std::uint64_t oldHash;
    std::uint64_t newSize;
    std::uint64_t newHash;
    std::uint64_t device;
    std::uint64_t inode;
};

std::string journalName(const std::string& name, const struct stat& file)
{
    char digits[kFileIdentityDigits + 1];
    fileIdentityDigits(file, digits);
    return "." + name + kJournalMarker + digits;
}

// The whole of what `fd` holds, at most `limit` bytes; false for more, or a read error.
bool readWhole(int fd, std::size_t limit, std::string& text)
{
    struct stat info {};
    if (descriptorStatus(fd, &info) != 0 || info.st_size < 0 || static_cast<std::size_t>(info.st_size) > limit) {
        return false;
    }
    try {
        text.resize(static_cast<std::size_t>(info.st_size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return readAllAt(fd, text);
}

// What a rewrite of `oldText` into `newText` cut off part-way leaves, however far it got with the
// new text and with putting the old one back (both written from the start): each byte one of the
// two texts' at its place, or a NUL where a power cut left a block unwritten. A file of any other
// text is someone else's since (a save through another name of the file, an editor), which the
// journal must not undo.
bool isCutOffRewrite(const std::string& now, const std::string& oldText, const std::string& newText)
{
    if (now.size() < std::min(oldText.size(), newText.size()) ||
        now.size() > std::max(oldText.size(), newText.size())) {
        return false;
    }
    for (std::size_t at = 0; at < now.size(); ++at) {
        if (now[at] != '\0' && !(at < oldText.size() && now[at] == oldText[at]) &&
            !(at < newText.size() && now[at] == newText[at])) {
            return false;
        }
    }
    return true;
}

// A journal is written back only where its maker could have written the file themselves: the
// file's owner, or this saver (root's journals go to the file's owner). Another user's, planted
// beside a file they may not write (a link in their folder leading root's start there), is not.
bool madeByOneWhoMayWrite(const struct stat& journal, const struct stat& file)
{
    return journal.st_uid == file.st_uid || journal.st_uid == ::geteuid() || journal.st_uid == 0;
}

bool describes(const Trailer& trailer, const struct stat& file)
{
    return std::memcmp(trailer.magic, kMagic, sizeof kMagic) == 0 &&
           trailer.device == static_cast<std::uint64_t>(file.st_dev) &&
           trailer.inode == static_cast<std::uint64_t>(file.st_ino);
}

}  // namespace

bool hasInterruptedRewrite(const char* realPath, const struct stat& file)
{
    const char* slash = std::strrchr(realPath, '/');
    if (slash == nullptr) {
        return false;
    }
    char digits[kFileIdentityDigits + 1];
    fileIdentityDigits(file, digits);
    char journal[PATH_MAX];
    const int length = std::snprintf(journal, sizeof journal, "%.*s.%s%s%s", static_cast<int>(slash + 1 - realPath),
                                     realPath, slash + 1, kJournalMarker, digits);
    struct stat info {};
    return length > 0 && static_cast<std::size_t>(length) < sizeof journal &&
           fileStatusAt(AT_FDCWD, journal, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

Settled settleInterruptedRewrite(int directory, const std::string& name, int file, std::string& oldText)
{
    struct stat info {};
    if (descriptorStatus(file, &info) != 0) {
        return Settled::Clean;
    }
    const std::string journal = journalName(name, info);
    const Descriptor kept(::openat(directory, journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (kept.get() < 0) {
        return Settled::Clean;
    }
    struct stat keptInfo {};
    std::string bytes;
    Trailer trailer{};
    // Not one of ours whole: a save killed while it wrote the journal, before the file was touched.
    if (descriptorStatus(kept.get(), &keptInfo) != 0 || !S_ISREG(keptInfo.st_mode) ||
        !madeByOneWhoMayWrite(keptInfo, info) || !readWhole(kept.get(), 2 * kMaxConfigFileSize + sizeof trailer, bytes) || bytes.size() < sizeof trailer) {
        ::unlinkat(directory, journal.c_str(), 0);
        return Settled::Clean;
    }
    std::memcpy(&trailer, bytes.data() + bytes.size() - sizeof trailer, sizeof trailer);
    bytes.resize(bytes.size() - sizeof trailer);
    if (!describes(trailer, info) || trailer.oldSize > bytes.size() || trailer.newSize != bytes.size() - trailer.oldSize ||
        trailer.oldHash != fnv1a(bytes.data(), trailer.oldSize) ||
        trailer.newHash != fnv1a(bytes.data() + trailer.oldSize, trailer.newSize)) {
        ::unlinkat(directory, journal.c_str(), 0);
        return Settled::Clean;
    }
    const std::string newText = bytes.substr(trailer.oldSize);
    bytes.resize(trailer.oldSize);
    std::string now;
    // Unread, the file may be anything: the old text goes back, as for a rewrite cut off.
    const bool cutOff = !readWhole(file, kMaxConfigFileSize, now) || (now != bytes && now != newText &&
                                                                      isCutOffRewrite(now, bytes, newText));
    // A rewrite cut off part-way: the old text goes back, on disk before the journal goes.
    if (cutOff && (!writeAllAt(file, bytes.data(), bytes.size()) ||
                   ::ftruncate(file, static_cast<off_t>(bytes.size())) != 0 || ::fsync(file) != 0)) {
        oldText = std::move(bytes);
        return Settled::Unrecovered;
    }
    ::unlinkat(directory, journal.c_str(), 0);
    return Settled::Clean;
}

bool keepOldText(int directory, const std::string& name, const struct stat& file, const std::string& oldText,
                 const std::string& newText)
{
    const std::string journal = journalName(name, file);
    const int opened = ::openat(directory, journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                kJournalMode);
    if (opened < 0) {
        return false;
    }
    const Descriptor fd(opened);
    Trailer trailer{};
    std::memcpy(trailer.magic, kMagic, sizeof kMagic);
    trailer.oldSize = oldText.size();
    trailer.oldHash = fnv1a(oldText.data(), oldText.size());
    trailer.newSize = newText.size();
    trailer.newHash = fnv1a(newText.data(), newText.size());
    trailer.device = static_cast<std::uint64_t>(file.st_dev);
    trailer.inode = static_cast<std::uint64_t>(file.st_ino);
    // Readable by whoever owns the file, whose own client may be the one to undo the rewrite.
    if (::geteuid() == 0) {
        ::fchown(fd.get(), file.st_uid, file.st_gid);
    }
    // The journal, and its name, on disk before the file is touched. The new text tells a rewrite
    // cut off from a file someone else has written since.
    if (!writeAllAt(fd.get(), oldText.data(), oldText.size()) ||
        !writeAllAt(fd.get(), newText.data(), newText.size(), static_cast<off_t>(oldText.size())) ||
        !writeAllAt(fd.get(), reinterpret_cast<const char*>(&trailer), sizeof trailer,
                    static_cast<off_t>(oldText.size() + newText.size())) ||
        ::fsync(fd.get()) != 0 || ::fsync(directory) != 0) {
        const int error = errno;
        ::unlinkat(directory, journal.c_str(), 0);
        errno = error;
        return false;
    }
    return true;
}

void dropOldText(int directory, const std::string& name, const struct stat& file)
{
    ::unlinkat(directory, journalName(name, file).c_str(), 0);
}

#include "settings/config_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <set>
#include <string_view>

#include "settings/file_status.h"
#include "ts3api/host_functions.h"
#include "settings/config_text.h"

namespace {

constexpr std::size_t kConfigPathSize = 512;
constexpr const char* kConfigFileName = "Calmvoice.ini";
constexpr std::size_t kReadChunk = 64 * 1024;
// As many links as the kernel follows in one path lookup before it reports a loop.
constexpr int kMaxLinkHops = 40;
// The "XXXXXX" that mkostemp replaces.
constexpr std::size_t kTemporarySuffixLength = 6;
constexpr const char* kTemporaryMarker = ".save-";
// Each attempt loses only to another instance's cleanup taking the fresh file.
constexpr int kTemporaryAttempts = 8;

// Retries what a signal interrupted; -1 only for a real error.
ssize_t readSome(int fd, char* buffer, std::size_t size)
{
    ssize_t got;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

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

// Closes its descriptor on every way out, an exception included.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

enum class ReadResult {
    NoFile,      // nothing there, not even the directory
    Whole,       // every line read
    Unreadable,  // a file is there, but it could not be read, or not to its end
};

// Parses complete lines only; on a read error the unfinished line is dropped with the rest.
ReadResult readConfigFile(const std::string& path, ConfigChanges& changes)
{
    int opened;
    do {
        opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        // Out of descriptors, access denied, an I/O error: the file may well be there.
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::NoFile : ReadResult::Unreadable;
    }
    const Descriptor fd(opened);
    try {
        std::string pending;
        std::string chunk(kReadChunk, '\0');
        for (;;) {
            const ssize_t got = readSome(fd.get(), chunk.data(), chunk.size());
            if (got < 0) {
                return ReadResult::Unreadable;
            }
            if (got == 0) {
                break;
            }
            std::string_view data(chunk.data(), static_cast<std::size_t>(got));
            for (std::size_t lineFeed = data.find('\n'); lineFeed != std::string_view::npos;
                 lineFeed = data.find('\n')) {
                if (pending.empty()) {
                    parseConfigLine(data.substr(0, lineFeed), changes);
                } else {
                    pending.append(data.substr(0, lineFeed));
                    parseConfigLine(pending, changes);
                    pending.clear();
                }
                data.remove_prefix(lineFeed + 1);
            }
            pending.append(data);
        }
        if (!pending.empty()) {
            parseConfigLine(pending, changes);
        }
    } catch (const std::bad_alloc&) {
        return ReadResult::Unreadable;
    }
    return ReadResult::Whole;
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
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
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

// Replaces the file in one step, so a failed or interrupted save leaves the old one whole.
void replaceFile(const std::string& linkOrFile, const std::string& text)
{
    const std::string path = saveTarget(linkOrFile);
    if (path.empty()) {
        return;
    }
    // A file the user made read-only is not written, as an in-place rewrite would fail too.
    if (::access(path.c_str(), W_OK) != 0 && errno != ENOENT) {
        return;
    }
    std::string temporary;
    const int opened = createTemporary(path, temporary);
    if (opened < 0) {
        return;
    }
    // Held until the rename is done, so that no cleanup takes the file meanwhile.
    const Descriptor fd(opened);
    // Keep whatever access the user gave the existing file; a new one is private.
    struct stat existing {};
    if (fileStatus(path.c_str(), &existing) == 0) {
        ::fchmod(fd.get(), existing.st_mode & 0777);
    }
    const bool written = writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return;
    }
    // The rename itself is only durable once the directory is on disk.
    const std::string directoryPath = directoryOf(path);
    const std::string name = nameOf(path);
    const int directory = ::open(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        removeLeftovers(directory, name);
    }
}

// Settings and identifiers that the user changed since the file could not be read.
struct ChangedKeys {
    bool pluginEnabled = false;
    bool globalNormalize = false;
    bool targetLevelDB = false;
    std::set<std::string> ignored;
    std::set<std::string> targetDBs;
    std::set<std::string> normalizeOverrides;
};

// A file that was there at start but could not be read whole must not be saved over with what
// memory holds alone. The rules:
// - `pending` is set by a load that met such a file, and cleared once a load or save reads the
//   file whole or finds none, or "Reset All to Defaults" replaces whatever it held;
// - while it is set, every load and save first adds to `changed` each setting and identifier in
//   which the store differs from `atLoad` (the store as that load left it). Every change is saved
//   at once, so a change undone later has been caught already;
// - a whole read applies the file except what is in `changed`, which keeps what the store holds,
//   present or absent; only then is the file written. While it cannot be read, nothing is.
struct UnreadFile {
    bool pending = false;
    ConfigState atLoad;
    ChangedKeys changed;
};

class CV_CAPABILITY("configuration file") ConfigFileMutex {
public:
    void lock() CV_ACQUIRE() { mutex_.lock(); }
    void unlock() CV_RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

class CV_SCOPED_CAPABILITY ConfigFileLock {
public:
    explicit ConfigFileLock(ConfigFileMutex& mutex) CV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~ConfigFileLock() CV_RELEASE() { mutex_.unlock(); }
    ConfigFileLock(const ConfigFileLock&) = delete;
    ConfigFileLock& operator=(const ConfigFileLock&) = delete;

private:
    ConfigFileMutex& mutex_;
};

// One load or save at a time; never held by the voice hook, taken before the store's lock.
ConfigFileMutex configFileMutex;
UnreadFile unreadFile CV_GUARDED_BY(configFileMutex);

bool sameLevel(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename Map, typename Same>
void noteDifferingKeys(const Map& before, const Map& now, Same same, std::set<std::string>& changed)
{
    auto b = before.begin();
    auto n = now.begin();
    while (b != before.end() || n != now.end()) {
        if (n == now.end() || (b != before.end() && b->first < n->first)) {
            changed.insert((b++)->first);
        } else if (b == before.end() || n->first < b->first) {
            changed.insert((n++)->first);
        } else {
            if (!same(b->second, n->second)) {
                changed.insert(n->first);
            }
            ++b;
            ++n;
        }
    }
}

void noteChanges(const ConfigState& now, UnreadFile& unread)
{
    const ConfigState& before = unread.atLoad;
    ChangedKeys& changed = unread.changed;
    changed.pluginEnabled = changed.pluginEnabled || now.pluginEnabled != before.pluginEnabled;
    changed.globalNormalize = changed.globalNormalize || now.globalNormalize != before.globalNormalize;
    changed.targetLevelDB = changed.targetLevelDB || !sameLevel(now.targetLevelDB, before.targetLevelDB);
    std::set_symmetric_difference(before.persistentIgnored.begin(), before.persistentIgnored.end(),
                                  now.persistentIgnored.begin(), now.persistentIgnored.end(),
                                  std::inserter(changed.ignored, changed.ignored.end()));
    noteDifferingKeys(before.persistentTargetDBs, now.persistentTargetDBs, sameLevel, changed.targetDBs);
    noteDifferingKeys(before.persistentClientNormalizeOverrides, now.persistentClientNormalizeOverrides,
                      [](bool a, bool b) { return a == b; }, changed.normalizeOverrides);
}

void dropChanged(ConfigChanges& fromFile, const ChangedKeys& changed)
{
    if (changed.pluginEnabled) {
        fromFile.pluginEnabled.reset();
    }
    if (changed.globalNormalize) {
        fromFile.globalNormalize.reset();
    }
    if (changed.targetLevelDB) {
        fromFile.targetLevelDB.reset();
    }
    for (const std::string& identifier : changed.ignored) {
        fromFile.ignored.erase(identifier);
    }
    for (const std::string& identifier : changed.targetDBs) {
        fromFile.targetDBs.erase(identifier);
    }
    for (const std::string& identifier : changed.normalizeOverrides) {
        fromFile.normalizeOverrides.erase(identifier);
    }
}

bool changesNothing(const ConfigChanges& changes)
{
    return !changes.pluginEnabled && !changes.globalNormalize && !changes.targetLevelDB && changes.ignored.empty() &&
           changes.targetDBs.empty() && changes.normalizeOverrides.empty();
}

// Applies what a read asks for (adding and overwriting only), then copies what the store holds.
// Both run on the GUI thread, the store's only writer, so nothing comes between them.
ConfigState applyAndCopy(const ConfigChanges& changes) CV_EXCLUDES(storeMutex)
{
    if (!changesNothing(changes)) {
        applyLoadedConfig(changes);
    }
    return copyConfigToSave();
}

}  // namespace

std::string getConfigFilePath()
{
    char directory[kConfigPathSize] = {};
    ts3Functions.getConfigPath(directory, sizeof directory);
    // A host string without a terminator must not run past the buffer.
    directory[kConfigPathSize - 1] = '\0';
    return std::string(directory) + kConfigFileName;
}

void loadConfig()
{
    ConfigFileLock file(configFileMutex);
    ConfigChanges changes;
    const ReadResult result = readConfigFile(getConfigFilePath(), changes);
    if (unreadFile.pending) {
        noteChanges(applyAndCopy(ConfigChanges{}), unreadFile);
        dropChanged(changes, unreadFile.changed);
    }
    // Before applying: should memory run out on the way, the saves are still held back.
    if (result == ReadResult::Unreadable) {
        unreadFile.pending = true;
    }
    const ConfigState state = applyAndCopy(changes);
    if (result == ReadResult::Unreadable) {
        unreadFile.atLoad = state;
    } else {
        unreadFile = UnreadFile{};
    }
}

void saveConfig()
{
    ConfigFileLock file(configFileMutex);
    const std::string path = getConfigFilePath();
    ConfigChanges fromFile;
    if (unreadFile.pending) {
        noteChanges(applyAndCopy(ConfigChanges{}), unreadFile);
        if (readConfigFile(path, fromFile) == ReadResult::Unreadable) {
            return;
        }
        dropChanged(fromFile, unreadFile.changed);
    }
    const ConfigState state = applyAndCopy(fromFile);
    unreadFile = UnreadFile{};
    replaceFile(path, writeConfigText(state));
}

void discardUnreadConfig()
{
    ConfigFileLock file(configFileMutex);
    unreadFile = UnreadFile{};
}

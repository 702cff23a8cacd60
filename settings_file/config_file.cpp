#include "settings_file/config_file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <utility>

#include "settings_file/config_text.h"
#include "settings_file/file_reading.h"
#include "settings_file/file_replacement.h"
#include "settings_file/save_turn.h"
#include "ts3api/host_functions.h"
#include "ts3api/platform.h"

namespace {

constexpr std::size_t kConfigPathSize = kHostPathSize;

// Settings and identifiers that the user changed since the file could not be read.
struct ChangedKeys {
    bool pluginEnabled = false;
    bool globalNormalize = false;
    bool targetLevelDB = false;
    bool quietPauses = false;
    std::set<std::string> ignored;
    std::set<std::string> targetDBs;
    std::set<std::string> normalizeOverrides;
};

// A file that was there at start but could not be read whole must not be saved over with what
// memory holds alone; nor may a save drop the speakers that another client added to the file since
// this one last read or wrote it. The rules:
// - `pending` is set from the start, as no file has been read yet (a host may name its folder only
//   after the start's load), and by a load that met such a file, found none (another client may be
//   between the two renames of its save) or ran out of memory taking one in; it is cleared once a
//   save has written the file, or "Reset All to Defaults" replaces whatever it held;
// - `speakersOnly` is set once the file was read whole or written: what another client saved
//   since is merged for the remembered speakers alone, each client keeping its own global settings;
// - either way, every load and save first adds to `changed` each setting and identifier in which
//   the store differs from `atLoad` (the store as the last read or save left it). Every change is
//   saved at once, so a change undone later has been caught already;
// - a save reads the file and applies it except what is in `changed`, which keeps what the store
//   holds, present or absent; only then is the file written. While it cannot be read, nothing is.
//   `changed` is emptied only once the file has been written;
// - "Reset All to Defaults" notes as changed every global setting and every identifier the file
//   held as far as this client knows, so that neither a load nor a save brings them back before its
//   save has written the file, while what another client saves after it is taken in. Where this
//   client never read the file, no one can tell what in it came before the reset: `replacesUnread`
//   has the reset's save write over it unread, and the first read that finds it whole notes all of
//   it as changed.
struct UnreadFile {
    bool pending = false;
    bool speakersOnly = false;
    ConfigState atLoad;
    ChangedKeys changed;
    bool replacesUnread = false;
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
// Until a load has read it, the file is unread, against the store's defaults.
UnreadFile unreadFile CV_GUARDED_BY(configFileMutex) = {true, false, ConfigState{}, ChangedKeys{}, false};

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
    changed.quietPauses = changed.quietPauses || now.quietPauses != before.quietPauses;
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
    if (changed.quietPauses) {
        fromFile.quietPauses.reset();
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

void noteEveryGlobal(ChangedKeys& changed)
{
    changed.pluginEnabled = true;
    changed.globalNormalize = true;
    changed.targetLevelDB = true;
    changed.quietPauses = true;
}

void noteEveryKey(const std::set<std::string>& keys, std::set<std::string>& changed)
{
    changed.insert(keys.begin(), keys.end());
}

template <typename Value>
void noteEveryKey(const std::map<std::string, Value>& keys, std::set<std::string>& changed)
{
    for (const auto& entry : keys) {
        changed.insert(entry.first);
    }
}

// A reset not yet written over a file this client never read: all a whole read finds there counts
// as what the reset removed.
void takeInReplacedFile(ReadResult result, const ConfigChanges& fromFile, UnreadFile& unread)
{
    if (!unread.replacesUnread || result != ReadResult::Whole) {
        return;
    }
    ChangedKeys changed = unread.changed;
    noteEveryGlobal(changed);
    noteEveryKey(fromFile.ignored, changed.ignored);
    noteEveryKey(fromFile.targetDBs, changed.targetDBs);
    noteEveryKey(fromFile.normalizeOverrides, changed.normalizeOverrides);
    unread.changed = std::move(changed);
    unread.replacesUnread = false;
}

bool changesNothing(const ConfigChanges& changes)
{
    return !changes.pluginEnabled && !changes.globalNormalize && !changes.targetLevelDB && !changes.quietPauses &&
           changes.ignored.empty() && changes.targetDBs.empty() && changes.normalizeOverrides.empty();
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

// A save writes the quiet pauses line only while it is on: a file read whole without one says off.
ReadResult readConfig(const std::string& path, ConfigChanges& changes, ReadWait wait)
{
    const ReadResult result = readConfigFile(path, changes, wait);
    if (result == ReadResult::Whole && !changes.quietPauses) {
        changes.quietPauses = false;
    }
    return result;
}

}  // namespace

std::string getConfigFilePath()
{
    if (ts3Functions.getConfigPath == nullptr) {
        return {};
    }
    char directory[kConfigPathSize] = {};
    ts3Functions.getConfigPath(directory, sizeof directory);
    // A full buffer may hold a cut path, and one without a closing separator names a sibling file:
    // neither is the configuration folder. A relative one, or none, would be the working folder,
    // wherever the client was started from.
    const std::size_t length = strnlen(directory, sizeof directory);
    const std::string_view folder(directory, length);
    if (length == 0 || length >= kConfigPathSize - 1 || !isAbsoluteFolder(folder) || !endsWithFolderSeparator(folder)) {
        return {};
    }
    return std::string(directory, length) + kConfigFileName;
}

void loadConfig()
{
    // Asked before the lock: a host calling back into an action from there must find it free.
    const std::string path = getConfigFilePath();
    if (path.empty()) {
        return;
    }
    ConfigFileLock file(configFileMutex);
    ConfigChanges changes;
    const ReadResult result = readConfig(path, changes, ReadWait::AsLongAsASave);
    const bool replacesUnread = unreadFile.replacesUnread;
    takeInReplacedFile(result, changes, unreadFile);
    // What was changed here and is not in the file yet (it could not be read, or a save could not
    // write it) wins over what the file says.
    if (unreadFile.pending || unreadFile.speakersOnly || replacesUnread) {
        noteChanges(applyAndCopy(ConfigChanges{}), unreadFile);
        dropChanged(changes, unreadFile.changed);
    }
    // Before applying, the file counts as unread, against memory as it was: should memory run out
    // on the way, the saves hold back until the file reads whole again, and then lose none of it.
    if (!unreadFile.pending) {
        unreadFile.pending = true;
        unreadFile.atLoad = applyAndCopy(ConfigChanges{});
    }
    const ConfigState state = applyAndCopy(changes);
    unreadFile.atLoad = state;
    if (result == ReadResult::Whole) {
        // A load writes none of what won over the file: the saves keep it so until one has.
        unreadFile = UnreadFile{false, true, state, std::move(unreadFile.changed), false};
    }
}

namespace {

void forgetGlobals(ConfigChanges& changes)
{
    changes.pluginEnabled.reset();
    changes.globalNormalize.reset();
    changes.targetLevelDB.reset();
    changes.quietPauses.reset();
}

SaveOutcome saveUnderLock(const std::string& path) CV_EXCLUDES(storeMutex)
{
    ConfigFileLock file(configFileMutex);
    // From the read to the write: another client's save in between would write over this one's.
    SaveTurn turn(path);
    if (!turn.held()) {
        return SaveOutcome::FileBusy;
    }
    ConfigChanges fromFile;
    if (unreadFile.pending || unreadFile.speakersOnly) {
        noteChanges(applyAndCopy(ConfigChanges{}), unreadFile);
        const ReadResult read = readConfig(path, fromFile, ReadWait::Briefly);
        if (read == ReadResult::Unreadable || read == ReadResult::Busy) {
            return read == ReadResult::Busy ? SaveOutcome::FileBusy : SaveOutcome::FileUnreadable;
        }
        takeInReplacedFile(read, fromFile, unreadFile);
        dropChanged(fromFile, unreadFile.changed);
        if (!unreadFile.pending) {
            forgetGlobals(fromFile);
        }
    }
    const ConfigState state = applyAndCopy(fromFile);
    unreadFile.atLoad = state;
    const std::string text = writeConfigText(state);
    // The next start would refuse a longer file, and with it every setting: the old one stays.
    if (text.size() > kMaxConfigFileSize) {
        return SaveOutcome::TooLarge;
    }
    const Replaced replaced = replaceFile(path, text, &turn);
    if (replaced != Replaced::Written) {
        return replaced == Replaced::Busy ? SaveOutcome::FileBusy : SaveOutcome::NotWritten;
    }
    unreadFile = UnreadFile{false, true, state, ChangedKeys{}, false};
    return SaveOutcome::Written;
}

}  // namespace

SaveOutcome saveConfig()
{
    // Memory running out on the way writes nothing, as a file that cannot be written does: the change
    // holds in memory for the next save, and the user is told, where an exception told nobody.
    try {
        const std::string path = getConfigFilePath();
        if (path.empty()) {
            return SaveOutcome::NotWritten;
        }
        return saveUnderLock(path);
    } catch (const std::bad_alloc&) {
        return SaveOutcome::NotWritten;
    }
}

void discardUnreadConfig()
{
    ConfigFileLock file(configFileMutex);
    unreadFile = UnreadFile{};
}

void noteResetToDefaults()
{
    ConfigFileLock file(configFileMutex);
    if (unreadFile.pending) {
        unreadFile = UnreadFile{};
        unreadFile.replacesUnread = true;
        return;
    }
    // Made whole before it replaces the note, so that memory running out leaves the note as it was.
    ChangedKeys changed = unreadFile.changed;
    noteEveryGlobal(changed);
    noteEveryKey(unreadFile.atLoad.persistentIgnored, changed.ignored);
    noteEveryKey(unreadFile.atLoad.persistentTargetDBs, changed.targetDBs);
    noteEveryKey(unreadFile.atLoad.persistentClientNormalizeOverrides, changed.normalizeOverrides);
    unreadFile.changed = std::move(changed);
}

void noteChosenSettings(const ChosenSettings& chosen)
{
    ConfigFileLock file(configFileMutex);
    ChangedKeys& changed = unreadFile.changed;
    changed.globalNormalize = changed.globalNormalize || chosen.globalNormalize;
    changed.targetLevelDB = changed.targetLevelDB || chosen.targetLevelDB;
    changed.quietPauses = changed.quietPauses || chosen.quietPauses;
    if (!chosen.person.empty()) {
        changed.targetDBs.insert(chosen.person);
        changed.normalizeOverrides.insert(chosen.person);
    }
}

// The global settings, the per-client tables and the rules for a client's effective values.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "ts3api/ts3_sdk.h"
#include "leveller/agc_state.h"
#include "settings/thread_annotations.h"

// One lock serialises the voice hook (audio thread) against the menus and dialogs (GUI thread).
class CV_CAPABILITY("mutex") SettingsMutex {
public:
    constexpr SettingsMutex() = default;
    void lock() CV_ACQUIRE() { mutex_.lock(); }
    void unlock() CV_RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

class CV_SCOPED_CAPABILITY SettingsLock {
public:
    explicit SettingsLock(SettingsMutex& mutex) CV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~SettingsLock() CV_RELEASE() { mutex_.unlock(); }
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

private:
    SettingsMutex& mutex_;
};

// Hold either lock only for lookups and updates: never across file I/O, a call into the host,
// Qt code or the sample loop.
// Guards the global settings, agcStates and the client-ID tables: what every buffer reads.
extern SettingsMutex settingsMutex;
// Guards the remembered tables, which the voice hook reads only at a speaker's first buffer, so
// that saving them never holds up an ordinary buffer. Where both are held, settingsMutex comes first.
extern SettingsMutex rememberedMutex CV_ACQUIRED_AFTER(settingsMutex);

extern bool pluginEnabled CV_GUARDED_BY(settingsMutex);
extern bool globalNormalize CV_GUARDED_BY(settingsMutex);
extern float targetLevelDB CV_GUARDED_BY(settingsMutex);

constexpr float kResetTargetLevelDB = -20.0f;

// Keyed by client ID; never written to the configuration file.
extern std::map<anyID, AGCState> agcStates CV_GUARDED_BY(settingsMutex);
extern std::set<anyID> ignoredClients CV_GUARDED_BY(settingsMutex);
extern std::map<anyID, float> clientTargetDBs CV_GUARDED_BY(settingsMutex);
extern std::map<anyID, bool> clientNormalizeOverrides CV_GUARDED_BY(settingsMutex);

// Keyed by unique identifier (ordered by unsigned bytes, a prefix first); remembered in the file.
extern std::set<std::string> persistentIgnored CV_GUARDED_BY(rememberedMutex);
extern std::map<std::string, float> persistentTargetDBs CV_GUARDED_BY(rememberedMutex);
extern std::map<std::string, bool> persistentClientNormalizeOverrides CV_GUARDED_BY(rememberedMutex);

// A client's own value where it has one, else the global one; never inserts.
float effectiveTargetDB(anyID clientID) CV_REQUIRES(settingsMutex);
bool effectiveNormalize(anyID clientID) CV_REQUIRES(settingsMutex);

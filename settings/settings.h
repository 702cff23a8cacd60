// The settings store's GUI side: the three global settings, the three client-ID tables keyed by
// (connection, client) and the three remembered tables keyed by unique identifier. Only the GUI
// thread (menus, dialogs, host events, init and shutdown) touches them, inside a StoreView or
// StoreEdit, which hold storeMutex; no audio thread ever takes that lock. Every view and edit
// first takes over what the audio side handed back (the adoptions of first buffers, the slots of
// closed connections); an edit publishes the snapshot the voice hook reads when it ends. How the
// two sides share the store is told in settings/store_concurrency.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "settings/client_key.h"
#include "settings/thread_annotations.h"
#include "settings/tracked_table.h"
#include "ts3api/platform.h"

struct ConfigChanges;
struct ConfigState;

class CV_CAPABILITY("GUI side of the store") StoreMutex {
public:
    CALMVOICE_MUTEX_CONSTEXPR StoreMutex() = default;
    void lock() CV_ACQUIRE() { mutex_.lock(); }
    void unlock() CV_RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

extern StoreMutex storeMutex;

// Reads the GUI side, after taking over what the audio side handed back (an adoption taken over
// is part of the tables from then on, as if the GUI thread had made it).
class CV_SCOPED_CAPABILITY StoreView {
public:
    StoreView() CV_ACQUIRE(storeMutex);
    ~StoreView() CV_RELEASE();
    StoreView(const StoreView&) = delete;
    StoreView& operator=(const StoreView&) = delete;
};

// As StoreView, and publishes the GUI side to the audio threads when it ends; speakers forgotten
// inside it are forgotten on the audio side only after that.
class CV_SCOPED_CAPABILITY StoreEdit {
public:
    StoreEdit() CV_ACQUIRE(storeMutex);
    ~StoreEdit() CV_RELEASE();
    StoreEdit(const StoreEdit&) = delete;
    StoreEdit& operator=(const StoreEdit&) = delete;
};

// Every change to what follows belongs inside a StoreEdit, so that it goes out to the audio threads.
extern bool pluginEnabled CV_GUARDED_BY(storeMutex);
extern bool globalNormalize CV_GUARDED_BY(storeMutex);
extern float targetLevelDB CV_GUARDED_BY(storeMutex);
// Every speaker not ignored is levelled by the quiet-pauses leveller instead of the exact one.
extern bool quietPauses CV_GUARDED_BY(storeMutex);

constexpr float kResetTargetLevelDB = -20.0f;

// Keyed by unique identifier (ordered by unsigned bytes, a prefix first); remembered in the file.
extern TrackedTable<std::set<std::string>> persistentIgnored CV_GUARDED_BY(storeMutex);
extern TrackedTable<std::map<std::string, float>> persistentTargetDBs CV_GUARDED_BY(storeMutex);
extern TrackedTable<std::map<std::string, bool>> persistentClientNormalizeOverrides CV_GUARDED_BY(storeMutex);

// The client-ID tables (ignoredClients, clientTargetDBs, clientNormalizeOverrides), reached only
// through these so that every change is stamped against racing adoptions. Never in the file.
bool isIgnored(ClientKey key) CV_REQUIRES(storeMutex);
void setIgnored(ClientKey key, bool ignored) CV_REQUIRES(storeMutex);
std::optional<float> clientTargetDB(ClientKey key) CV_REQUIRES(storeMutex);
void setClientTargetDB(ClientKey key, std::optional<float> level) CV_REQUIRES(storeMutex);
std::optional<bool> clientNormalize(ClientKey key) CV_REQUIRES(storeMutex);
void setClientNormalize(ClientKey key, std::optional<bool> boost) CV_REQUIRES(storeMutex);
bool clientTablesEmpty() CV_REQUIRES(storeMutex);

// A client's own value where it has one, else the global one; never inserts.
float effectiveTargetDB(ClientKey key) CV_REQUIRES(storeMutex);
bool effectiveNormalize(ClientKey key) CV_REQUIRES(storeMutex);

// "Reset All to Defaults": the reset target level, AGC and boost on, quiet pauses off, the six tables emptied;
// speakers keep their AGC state.
void resetStoreToDefaults() CV_REQUIRES(storeMutex);

// A client who left: its client-ID entries, its AGC state and whom it was named as go; its next
// buffer is a first buffer.
void forgetClient(ClientKey key) CV_REQUIRES(storeMutex);
// forgetClient for every client holding client-ID entries for which `forget` says so. Needs no memory.
void forgetClientsWhere(const std::function<bool(ClientKey)>& forget) CV_REQUIRES(storeMutex);
// A closed connection: the same for all of its clients; its slot, and any slot a late buffer
// claims for it until connectionOpened, is taken back.
void forgetConnection(uint64 connection) CV_REQUIRES(storeMutex);
// Any later status event of a connection: it may play again.
void connectionOpened(uint64 connection) CV_REQUIRES(storeMutex);
// Shutdown: every speaker's AGC state goes; the tables stay.
void forgetAllAgcStates() CV_REQUIRES(storeMutex);
// Shutdown and init: every slot comes back, now where no thread is in it, else at a later view or edit.
void takeBackAllSlots() CV_REQUIRES(storeMutex);
// Init: connections closed before are no longer told apart from open ones, as a tab may have
// connected again while no status event reached the plug-in; what their late buffers adopted goes.
void forgetClosedConnections() CV_REQUIRES(storeMutex);

// The configuration file's contact with the store: what a load read is merged in (adds and
// overwrites, removes nothing); what a save writes is copied out as one consistent state.
void applyLoadedConfig(const ConfigChanges& changes) CV_EXCLUDES(storeMutex);
ConfigState copyConfigToSave() CV_EXCLUDES(storeMutex);

#include "controls/settings_actions.h"

#include <string>

#include "controls/notices.h"
#include "settings/client_uuid.h"
#include "settings/config_file.h"

void toggleAGC()
{
    bool enabled = false;
    {
        SettingsLock lock(settingsMutex);
        pluginEnabled = !pluginEnabled;
        enabled = pluginEnabled;
    }
    saveConfig();
    char notice[kNoticeSize];
    formatAgcNotice(notice, enabled);
    printNotice(notice);
}

void toggleIgnore(uint64 serverConnectionHandlerID, anyID clientID, const char* nickname)
{
    const std::string uuid = getClientUUID(serverConnectionHandlerID, clientID);
    bool nowIgnored = false;
    {
        SettingsLock lock(settingsMutex);
        SettingsLock remembered(rememberedMutex);
        // The client-ID mark alone decides; the remembered mark only follows it.
        if (ignoredClients.erase(clientID) != 0) {
            if (!uuid.empty()) {
                persistentIgnored.erase(uuid);
            }
        } else {
            ignoredClients.insert(clientID);
            if (!uuid.empty()) {
                persistentIgnored.insert(uuid);
            }
            nowIgnored = true;
        }
    }
    char notice[kNoticeSize];
    formatIgnoreNotice(notice, nowIgnored, nickname);
    saveConfig();
    printNotice(notice);
}

void applyGlobalSettings(int levelDB, bool boost)
{
    {
        SettingsLock lock(settingsMutex);
        targetLevelDB = static_cast<float>(levelDB);
        globalNormalize = boost;
    }
    saveConfig();
}

void resetAllToDefaults()
{
    // Emptied by swapping into these, so that the entries are freed after the locks are released.
    std::set<std::string> oldIgnored;
    std::map<std::string, float> oldTargetDBs;
    std::map<std::string, bool> oldNormalizeOverrides;
    std::set<anyID> oldIgnoredClients;
    std::map<anyID, float> oldClientTargetDBs;
    std::map<anyID, bool> oldClientNormalizeOverrides;
    {
        SettingsLock lock(settingsMutex);
        SettingsLock remembered(rememberedMutex);
        globalNormalize = true;
        targetLevelDB = kResetTargetLevelDB;
        pluginEnabled = true;
        persistentIgnored.swap(oldIgnored);
        persistentTargetDBs.swap(oldTargetDBs);
        persistentClientNormalizeOverrides.swap(oldNormalizeOverrides);
        ignoredClients.swap(oldIgnoredClients);
        clientTargetDBs.swap(oldClientTargetDBs);
        clientNormalizeOverrides.swap(oldClientNormalizeOverrides);
    }
    discardUnreadConfig();
    saveConfig();
}

void applyClientSettings(uint64 serverConnectionHandlerID, anyID clientID, int levelDB, bool boost)
{
    const float level = static_cast<float>(levelDB);
    // Asked anew at every press, since the ID may belong to another speaker by now, and before
    // the update: a first buffer adopting between two separate updates would undo this one.
    const std::string uuid = getClientUUID(serverConnectionHandlerID, clientID);
    {
        // Both at once: a first buffer adopting in between would see half of the change.
        SettingsLock lock(settingsMutex);
        SettingsLock remembered(rememberedMutex);
        clientTargetDBs[clientID] = level;
        clientNormalizeOverrides[clientID] = boost;
        if (!uuid.empty()) {
            persistentTargetDBs[uuid] = level;
            persistentClientNormalizeOverrides[uuid] = boost;
        }
    }
    saveConfig();
}

void resetClientToGlobal(uint64 serverConnectionHandlerID, anyID clientID)
{
    // Before the update, for the same reason as in applyClientSettings.
    const std::string uuid = getClientUUID(serverConnectionHandlerID, clientID);
    {
        SettingsLock lock(settingsMutex);
        SettingsLock remembered(rememberedMutex);
        clientTargetDBs.erase(clientID);
        clientNormalizeOverrides.erase(clientID);
        if (!uuid.empty()) {
            persistentTargetDBs.erase(uuid);
            persistentClientNormalizeOverrides.erase(uuid);
        }
    }
    saveConfig();
}

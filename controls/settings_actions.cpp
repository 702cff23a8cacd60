#include "controls/settings_actions.h"

#include <string>

#include "controls/info_frame.h"
#include "controls/notices.h"
#include "controls/save_retry.h"
#include "controls/unkept_changes.h"
#include "settings/client_identities.h"
#include "settings/client_uuid.h"
#include "settings_file/config_file.h"
#include "ts3api/host_functions.h"

void toggleAGC(uint64 serverConnectionHandlerID)
{
    bool enabled = false;
    {
        StoreEdit edit;
        pluginEnabled = !pluginEnabled;
        enabled = pluginEnabled;
    }
    const SaveOutcome saved = saveConfig();
    char notice[kNoticeSize];
    formatAgcNotice(notice, enabled);
    printNotice(notice);
    afterSave(saved);
    requestServerInfoUpdate(serverConnectionHandlerID);
}

void toggleIgnore(uint64 serverConnectionHandlerID, anyID clientID, const char* nickname, const SpeakerNamed& named)
{
    const ClientKey key{serverConnectionHandlerID, clientID};
    const std::string uuid = getClientUUID(serverConnectionHandlerID, clientID);
    if (named && !named(uuid)) {
        return;
    }
    // Both notices before the change, since making one takes memory: should it run out, nothing
    // has changed, where a change made would be neither saved nor told.
    char ignoredNotice[kNoticeSize];
    char releasedNotice[kNoticeSize];
    formatIgnoreNotice(ignoredNotice, true, nickname);
    formatIgnoreNotice(releasedNotice, false, nickname);
    bool nowIgnored = false;
    {
        StoreEdit edit;
        // The client-ID mark alone decides (it holds what is remembered since the client was named);
        // the remembered mark and the person's other tabs follow it.
        nowIgnored = !isIgnored(key);
        setPersonIgnored(key, uuid, nowIgnored);
    }
    const SaveOutcome saved = saveConfig();
    printNotice(nowIgnored ? ignoredNotice : releasedNotice);
    tellWhatIsUnkeptFor(uuid);
    afterSave(saved);
    requestClientInfoUpdate(key);
}

void applyGlobalSettings(uint64 serverConnectionHandlerID, int levelDB, bool boost)
{
    {
        StoreEdit edit;
        targetLevelDB = static_cast<float>(levelDB);
        globalNormalize = boost;
    }
    noteChosenSettings({true, true, false, {}});
    afterSave(saveConfig());
    requestServerInfoUpdate(serverConnectionHandlerID);
}

void resetAllToDefaults(uint64 serverConnectionHandlerID)
{
    noteResetToDefaults();
    {
        StoreEdit edit;
        resetStoreToDefaults();
    }
    afterSave(saveConfig());
    requestServerInfoUpdate(serverConnectionHandlerID);
}

void applyAdvancedSettings(bool quiet)
{
    {
        StoreEdit edit;
        quietPauses = quiet;
    }
    noteChosenSettings({false, false, true, {}});
    afterSave(saveConfig());
    // Opened from the plug-in list, not from a tab: the current one's info frame shows the change.
    if (ts3Functions.getCurrentServerConnectionHandlerID != nullptr) {
        requestServerInfoUpdate(ts3Functions.getCurrentServerConnectionHandlerID());
    }
}

namespace {

PressedFor pressedFor(const std::string& uuid, const PressedForWhom& forWhom)
{
    return forWhom ? forWhom(uuid) : PressedFor{true, uuid, true};
}

}  // namespace

void applyClientSettings(uint64 serverConnectionHandlerID, anyID clientID, int levelDB, bool boost,
                         const PressedForWhom& forWhom)
{
    const ClientKey key{serverConnectionHandlerID, clientID};
    const float level = static_cast<float>(levelDB);
    // Asked anew at every press, since the ID may belong to another speaker by now.
    const PressedFor pressed = pressedFor(getClientUUID(serverConnectionHandlerID, clientID), forWhom);
    if (!pressed.acts) {
        return;
    }
    {
        // Both kinds of table in one edit: a first buffer never sees half of the change.
        StoreEdit edit;
        setPersonTargetDB(key, pressed.person, level, pressed.holdsClientId);
        setPersonNormalize(key, pressed.person, boost, pressed.holdsClientId);
    }
    noteChosenSettings({false, false, false, pressed.person});
    const SaveOutcome saved = saveConfig();
    tellWhatIsUnkeptFor(pressed.person);
    afterSave(saved);
    requestClientInfoUpdate(key);
}

void resetClientToGlobal(uint64 serverConnectionHandlerID, anyID clientID, const PressedForWhom& forWhom)
{
    const ClientKey key{serverConnectionHandlerID, clientID};
    const PressedFor pressed = pressedFor(getClientUUID(serverConnectionHandlerID, clientID), forWhom);
    if (!pressed.acts) {
        return;
    }
    {
        StoreEdit edit;
        setPersonTargetDB(key, pressed.person, std::nullopt, pressed.holdsClientId);
        setPersonNormalize(key, pressed.person, std::nullopt, pressed.holdsClientId);
    }
    noteChosenSettings({false, false, false, pressed.person});
    const SaveOutcome saved = saveConfig();
    tellWhatIsUnkeptFor(pressed.person);
    afterSave(saved);
    requestClientInfoUpdate(key);
}

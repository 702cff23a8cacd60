// The menu hook: dispatches clicks on the plug-in's four menu items.
#include <memory>

#include "controls/dialog_view.h"
#include "controls/notices.h"
#include "controls/open_dialogs.h"
#include "controls/own_client.h"
#include "controls/settings_actions.h"
#include "controls/settings_dialog.h"
#include "controls/speaker_identities.h"
#include "settings/client_uuid.h"
#include "ts3api/entry_points.h"
#include "ts3api/host_functions.h"
#include "controls/menu_items.h"
#include "ts3api/without_exceptions.h"

namespace {

void onGlobalMenuItem(uint64 serverConnectionHandlerID, int menuItemID)
{
    switch (menuItemID) {
    case MENU_ID_TOGGLE_AGC:
        toggleAGC(serverConnectionHandlerID);
        break;
    case MENU_ID_GLOBAL_SETTINGS:
        if (widgetsUsable()) {
            showSettingsDialog(globalSettingsDialog(serverConnectionHandlerID));
        }
        break;
    default:
        break;
    }
}

// The host's nickname goes back to it however the item ends, an exception of memory running out included.
struct GivenBackToHost {
    void operator()(char* nickname) const { ts3Functions.freeMemory(nickname); }
};
using HostNickname = std::unique_ptr<char, GivenBackToHost>;

void onClientMenuItem(uint64 serverConnectionHandlerID, int menuItemID, anyID clientID)
{
    // One's own voice never passes through the plug-in: an ignore of it would change nothing heard.
    if (menuItemID == MENU_ID_TOGGLE_IGNORE && isOwnClient(ClientKey{serverConnectionHandlerID, clientID})) {
        ts3Functions.printMessageToCurrentTab(kOwnVoiceNotice);
        return;
    }
    // The identifier first, and again after the nickname: should the ID pass to someone else before the
    // nickname comes, neither the dialog nor the toggle acts, where the other order would show one
    // person's nickname and act for another.
    const bool opensDialog = menuItemID == MENU_ID_CLIENT_SETTINGS && widgetsUsable();
    const bool asksWhom = opensDialog || menuItemID == MENU_ID_TOGGLE_IGNORE;
    const std::string uuid = asksWhom ? getClientUUID(serverConnectionHandlerID, clientID) : std::string();
    // Asked for whatever the item; only the pointer tells whether a nickname came back.
    char* received = nullptr;
    ts3Functions.getClientVariableAsString(serverConnectionHandlerID, clientID, CLIENT_NICKNAME, &received);
    HostNickname nickname(received);

    switch (menuItemID) {
    case MENU_ID_TOGGLE_IGNORE:
        if (nickname != nullptr) {
            toggleIgnore(serverConnectionHandlerID, clientID, nickname.get(), [&](const std::string& named) {
                // Whoever holds the ID now, nothing kept for someone before is theirs.
                actingOnSpeaker(ClientKey{serverConnectionHandlerID, clientID}, named);
                return named == uuid;
            });
        }
        break;
    case MENU_ID_CLIENT_SETTINGS: {
        // The host may have stopped the plug-in while it was asked: a dialog now would outlive it.
        if (!opensDialog || !pluginRunning() || !widgetsUsable()) {
            break;
        }
        // Asked again: an ID handed on while the nickname was asked would give the dialog one person's
        // name and another's choices. The click was on someone who is gone then: no dialog opens.
        if (getClientUUID(serverConnectionHandlerID, clientID) != uuid || !pluginRunning() || !widgetsUsable()) {
            break;
        }
        // Nothing kept for anyone before shows in it.
        const SettingsDialog dialog =
            clientSettingsDialog(ClientKey{serverConnectionHandlerID, clientID}, nickname.get(), uuid);
        nickname.reset();
        showSettingsDialog(dialog);
        break;
    }
    default:
        break;
    }
}

}  // namespace

void ts3plugin_onMenuItemEvent(uint64 serverConnectionHandlerID, enum PluginMenuType type, int menuItemID,
                               uint64 selectedItemID)
{
    if (!pluginRunning()) {
        return;
    }
    withoutExceptions([&] {
        switch (type) {
        case PLUGIN_MENU_TYPE_GLOBAL:
            onGlobalMenuItem(serverConnectionHandlerID, menuItemID);
            break;
        case PLUGIN_MENU_TYPE_CLIENT:
            // The selected item is the client; its low 16 bits are the client ID.
            onClientMenuItem(serverConnectionHandlerID, menuItemID, static_cast<anyID>(selectedItemID & 0xFFFFu));
            break;
        default:
            break;
        }
    });
}

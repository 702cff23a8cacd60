// Identity, lifecycle and menu registration: the entry points the host drives the plug-in by.
#include <cstdlib>
#include <cstring>

#include "controls/gui_timer.h"
#include "controls/open_dialogs.h"
#include "controls/save_retry.h"
#include "plugin/clients_present.h"
#include "ts3api/entry_points.h"
#include "ts3api/host_functions.h"
#include "controls/menu_items.h"
#include "ts3api/without_exceptions.h"
#include "settings_file/config_file.h"
#include "settings/settings.h"

namespace {

constexpr const char* kPluginName = "Calmvoice";
constexpr const char* kPluginVersion = "2.0";
constexpr const char* kPluginAuthor = "The Calmvoice developers";
constexpr const char* kPluginDescription =
    "Calmvoice is an advanced AGC normalizer that actively protects your hearing from earrape "
    "and perfectly balances everyone's volume to your desired target.";

constexpr std::size_t kMenuItemCount = 4;
constexpr std::size_t kMenuIconSize = 128;

// Owned by the plug-in; null until the host assigns an ID and again after shutdown.
char* pluginID = nullptr;

// Copies at most size-1 bytes and zero-fills the rest, so the field is always terminated.
void copyTerminated(char (&field)[kMenuTextSize], const char* text)
{
    std::strncpy(field, text, kMenuTextSize - 1);
    field[kMenuTextSize - 1] = '\0';
}

PluginMenuItem* createMenuItem(PluginMenuType type, int id, const char* text, const char* icon)
{
    auto* item = static_cast<PluginMenuItem*>(std::malloc(sizeof(PluginMenuItem)));
    if (item == nullptr) {
        return nullptr;
    }
    item->type = type;
    item->id = id;
    copyTerminated(item->text, text);
    copyTerminated(item->icon, icon);
    return item;
}

}  // namespace

const char* ts3plugin_name()
{
    return kPluginName;
}

const char* ts3plugin_version()
{
    return kPluginVersion;
}

int ts3plugin_apiVersion()
{
    return kPluginApiVersion;
}

const char* ts3plugin_author()
{
    return kPluginAuthor;
}

const char* ts3plugin_description()
{
    return kPluginDescription;
}

void ts3plugin_setFunctionPointers(const struct TS3Functions funcs)
{
    ts3Functions = funcs;
}

int ts3plugin_init()
{
    if (!hostFunctionsReceived()) {
        return 0;
    }
    withoutExceptions([] {
        // A buffer that was in the hook when shutdown ran may have claimed a slot since, for a tab
        // that then closed while no event reached the plug-in, or a closed tab connected again.
        {
            StoreEdit edit;
            takeBackAllSlots();
            forgetClosedConnections();
        }
        loadConfig();
    });
    // After the file, and also when reading it ran out of memory: what was kept through shutdown
    // must not reach whoever holds a client ID now.
    withoutExceptions([] { recheckClientsPresent(); });
    useSaveRetryTimer(&platformGuiTimer);
    setPluginRunning(true);
    return 0;
}

void ts3plugin_shutdown()
{
    setPluginRunning(false);
    closeOpenDialogs();
    withoutExceptions([] { useSaveRetryTimer(nullptr); });
    if (pluginID != nullptr) {
        std::free(pluginID);
        pluginID = nullptr;
    }
    withoutExceptions([] {
        StoreEdit edit;
        forgetAllAgcStates();
        takeBackAllSlots();
    });
}

int ts3plugin_offersConfigure()
{
    // Its dialog is made of widgets, which only the GUI thread may touch.
    return PLUGIN_OFFERS_CONFIGURE_QT_THREAD;
}

void ts3plugin_registerPluginID(const char* id)
{
    if (id == nullptr) {
        return;
    }
    const std::size_t length = std::strlen(id);
    std::free(pluginID);
    pluginID = static_cast<char*>(std::malloc(length + 1));
    if (pluginID != nullptr) {
        std::memcpy(pluginID, id, length + 1);
    }
}

const char* ts3plugin_commandKeyword()
{
    return "";
}

const char* ts3plugin_infoTitle()
{
    return kPluginName;
}

void ts3plugin_freeMemory(void* data)
{
    std::free(data);
}

int ts3plugin_requestAutoload()
{
    return 1;
}

void ts3plugin_initMenus(struct PluginMenuItem*** menuItems, char** menuIcon)
{
    if (menuItems != nullptr) {
        *menuItems = nullptr;
    }
    if (menuIcon != nullptr) {
        *menuIcon = nullptr;
    }
    // Without both places to store them, the blocks could not all be handed over.
    if (menuItems == nullptr || menuIcon == nullptr) {
        return;
    }

    auto** items = static_cast<PluginMenuItem**>(std::malloc((kMenuItemCount + 1) * sizeof(PluginMenuItem*)));
    auto* icon = static_cast<char*>(std::malloc(kMenuIconSize));
    if (items == nullptr || icon == nullptr) {
        std::free(items);
        std::free(icon);
        return;
    }
    items[0] = createMenuItem(PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, "Enable/Disable AGC", "");
    items[1] = createMenuItem(PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_GLOBAL_SETTINGS, "Calmvoice Global Target", "");
    items[2] = createMenuItem(PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, "Toggle Calmvoice Ignore", "");
    items[3] = createMenuItem(PLUGIN_MENU_TYPE_CLIENT, MENU_ID_CLIENT_SETTINGS, "Calmvoice Config", "");
    items[kMenuItemCount] = nullptr;

    // Out of memory: hand over no menu rather than a list with holes in it.
    for (std::size_t i = 0; i < kMenuItemCount; ++i) {
        if (items[i] == nullptr) {
            for (std::size_t j = 0; j < kMenuItemCount; ++j) {
                std::free(items[j]);
            }
            std::free(items);
            std::free(icon);
            return;
        }
    }

    std::memset(icon, 0, kMenuIconSize);
    *menuItems = items;
    *menuIcon = icon;
}

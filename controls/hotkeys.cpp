// The two hotkeys the user can bind in the client's Options → Hotkeys: each is its global menu
// item, sent through the menu hook itself, so that a key press and a click cannot come to differ;
// but a key held or pressed again brings the global dialog already open to the front rather than
// opening one window per press.
#include <cstdlib>
#include <cstring>

#include "controls/menu_items.h"
#include "controls/open_dialogs.h"
#include "ts3api/without_exceptions.h"
#include "ts3api/entry_points.h"
#include "ts3api/host_functions.h"

namespace {

struct HotkeyAction {
    const char* keyword;
    const char* description;
    CalmvoiceMenuID menuItem;
};

constexpr HotkeyAction kHotkeys[] = {
    {"calmvoice_toggle_agc", "Toggle Calmvoice AGC", MENU_ID_TOGGLE_AGC},
    {"calmvoice_global_settings", "Open Calmvoice Global Target", MENU_ID_GLOBAL_SETTINGS},
};
constexpr std::size_t kHotkeyCount = sizeof kHotkeys / sizeof kHotkeys[0];

void copyTerminated(char (&field)[kHotkeyTextSize], const char* text)
{
    std::strncpy(field, text, kHotkeyTextSize - 1);
    field[kHotkeyTextSize - 1] = '\0';
}

}  // namespace

void ts3plugin_initHotkeys(struct PluginHotkey*** hotkeys)
{
    if (hotkeys == nullptr) {
        return;
    }
    *hotkeys = nullptr;
    auto** list = static_cast<PluginHotkey**>(std::calloc(kHotkeyCount + 1, sizeof(PluginHotkey*)));
    if (list == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < kHotkeyCount; ++i) {
        list[i] = static_cast<PluginHotkey*>(std::calloc(1, sizeof(PluginHotkey)));
        // Out of memory: hand over no hotkeys rather than a list with holes in it.
        if (list[i] == nullptr) {
            for (std::size_t j = 0; j < i; ++j) {
                std::free(list[j]);
            }
            std::free(list);
            return;
        }
        copyTerminated(list[i]->keyword, kHotkeys[i].keyword);
        copyTerminated(list[i]->description, kHotkeys[i].description);
    }
    *hotkeys = list;
}

void ts3plugin_onHotkeyEvent(const char* keyword)
{
    if (keyword == nullptr || !pluginRunning()) {
        return;
    }
    for (const HotkeyAction& hotkey : kHotkeys) {
        if (std::strcmp(keyword, hotkey.keyword) == 0) {
            bool broughtForward = false;
            if (hotkey.menuItem == MENU_ID_GLOBAL_SETTINGS) {
                withoutExceptions([&] { broughtForward = bringGlobalDialogForward(); });
            }
            if (broughtForward) {
                return;
            }
            // A key press has no server tab of its own: the current one stands for the click's.
            const uint64 connection = ts3Functions.getCurrentServerConnectionHandlerID != nullptr
                                          ? ts3Functions.getCurrentServerConnectionHandlerID()
                                          : 0;
            ts3plugin_onMenuItemEvent(connection, PLUGIN_MENU_TYPE_GLOBAL, hotkey.menuItem, 0);
            return;
        }
    }
}

// The menu hook: dispatches clicks on the plug-in's four menu items.
#include "controls/open_dialogs.h"
#include "plugin/entry_points.h"

void ts3plugin_onMenuItemEvent(uint64 /*serverConnectionHandlerID*/, enum PluginMenuType /*type*/,
                               int /*menuItemID*/, uint64 /*selectedItemID*/)
{
}

void closeOpenDialogs()
{
}

// The four menu items: registered by the plug-in, dispatched by the menu hook.
#pragma once

enum CalmvoiceMenuID : int {
    MENU_ID_TOGGLE_AGC = 1,
    MENU_ID_GLOBAL_SETTINGS = 2,
    MENU_ID_TOGGLE_IGNORE = 3,
    MENU_ID_CLIENT_SETTINGS = 4,
};

// Our own declarations of the records and values that cross the boundary to the
// TeamSpeak 3 client (plug-in API 26). Only what the plug-in uses is named; the
// rest of the host's function table is opaque but keeps its size and positions.
#pragma once

#include <cstddef>
#include <cstdint>

using anyID = std::uint16_t;
using uint64 = std::uint64_t;

constexpr int kPluginApiVersion = 26;

// What ts3plugin_offersConfigure answers: no "Settings" button in the client's plug-in list, or one
// whose ts3plugin_configure the client calls on a thread of its own, or on its GUI thread.
enum PluginConfigureOffer : std::int32_t {
    PLUGIN_OFFERS_NO_CONFIGURE = 0,
    PLUGIN_OFFERS_CONFIGURE_NEW_THREAD = 1,
    PLUGIN_OFFERS_CONFIGURE_QT_THREAD = 2,
};

enum PluginMenuType : std::int32_t {
    PLUGIN_MENU_TYPE_GLOBAL = 0,
    PLUGIN_MENU_TYPE_CHANNEL = 1,
    PLUGIN_MENU_TYPE_CLIENT = 2,
};

constexpr std::size_t kMenuTextSize = 128;

// What the client's info frame shows a plug-in's line for; the ID is a client, channel or connection.
enum PluginItemType : std::int32_t {
    PLUGIN_SERVER = 0,
    PLUGIN_CHANNEL = 1,
    PLUGIN_CLIENT = 2,
};

constexpr std::size_t kHotkeyTextSize = 128;

struct PluginHotkey {
    char keyword[kHotkeyTextSize];
    char description[kHotkeyTextSize];
};

struct PluginMenuItem {
    PluginMenuType type;
    std::int32_t id;
    char text[kMenuTextSize];
    char icon[kMenuTextSize];
};

// Client properties, passed to the host as a pointer-sized unsigned value.
enum ClientProperty : std::size_t {
    CLIENT_UNIQUE_IDENTIFIER = 0,
    CLIENT_NICKNAME = 1,
};

constexpr unsigned int kHostOk = 0;

// A client event's visibility: the client came into sight (it joined the server, from channel 0, or
// came from a channel the user does not subscribe), stayed in sight, or went out of sight (to channel
// 0 when it left the server).
constexpr int ENTER_VISIBILITY = 0;
constexpr int RETAIN_VISIBILITY = 1;
constexpr int LEAVE_VISIBILITY = 2;
// A connection's status when it has closed, and the first one when it opens (again).
constexpr int STATUS_DISCONNECTED = 0;
constexpr int STATUS_CONNECTING = 1;

// Slots of the host's table that the plug-in carries but never calls.
using OpaqueHostFunction = void (*)();

constexpr std::size_t kHostFunctionCount = 230;

struct TS3Functions {
    OpaqueHostFunction unused0to4[5];
    unsigned int (*freeMemory)(void* pointer);                              // 5
    OpaqueHostFunction unused6to72[67];
    // The user's own client on a connection.
    unsigned int (*getClientID)(uint64 serverConnectionHandlerID, anyID* result);  // 73
    OpaqueHostFunction unused74to80[7];
    unsigned int (*getClientVariableAsString)(uint64 serverConnectionHandlerID, anyID clientID,
                                              std::size_t property, char** result);  // 81
    // The clients the user's client knows on a connection: an array the host allocates, ended by
    // client ID 0 and given back with freeMemory.
    unsigned int (*getClientList)(uint64 serverConnectionHandlerID, anyID** result);  // 82
    OpaqueHostFunction unused83to95[13];
    // The open server tabs: an array the host allocates, ended by 0 and given back with freeMemory.
    unsigned int (*getServerConnectionHandlerList)(uint64** result);  // 96
    OpaqueHostFunction unused97to180[84];
    void (*getConfigPath)(char* path, std::size_t maxLen);                  // 181
    OpaqueHostFunction unused182[1];
    uint64 (*getCurrentServerConnectionHandlerID)();                         // 183
    OpaqueHostFunction unused184[1];
    void (*printMessageToCurrentTab)(const char* message);                  // 185
    OpaqueHostFunction unused186to191[6];
    unsigned int (*requestInfoUpdate)(uint64 scHandlerID, PluginItemType itemType, uint64 itemID);  // 192
    OpaqueHostFunction unused193to229[37];
};

static_assert(sizeof(PluginMenuItem) == 264, "PluginMenuItem: two ints and two 128-byte strings");
static_assert(offsetof(PluginMenuItem, type) == 0);
static_assert(offsetof(PluginMenuItem, id) == 4);
static_assert(offsetof(PluginMenuItem, text) == 8);
static_assert(offsetof(PluginMenuItem, icon) == 136);
static_assert(sizeof(PluginMenuType) == 4);
static_assert(sizeof(PluginItemType) == 4);
static_assert(sizeof(PluginHotkey) == 256, "PluginHotkey: two 128-byte strings");
static_assert(offsetof(PluginHotkey, keyword) == 0);
static_assert(offsetof(PluginHotkey, description) == 128);
static_assert(sizeof(anyID) == 2);

static_assert(sizeof(TS3Functions) == kHostFunctionCount * sizeof(void*),
              "the host's table holds exactly 230 function pointers");
static_assert(offsetof(TS3Functions, freeMemory) == 5 * sizeof(void*));
static_assert(offsetof(TS3Functions, getClientID) == 73 * sizeof(void*));
static_assert(offsetof(TS3Functions, getClientVariableAsString) == 81 * sizeof(void*));
static_assert(offsetof(TS3Functions, getClientList) == 82 * sizeof(void*));
static_assert(offsetof(TS3Functions, getServerConnectionHandlerList) == 96 * sizeof(void*));
static_assert(offsetof(TS3Functions, getConfigPath) == 181 * sizeof(void*));
static_assert(offsetof(TS3Functions, getCurrentServerConnectionHandlerID) == 183 * sizeof(void*));
static_assert(offsetof(TS3Functions, printMessageToCurrentTab) == 185 * sizeof(void*));
static_assert(offsetof(TS3Functions, requestInfoUpdate) == 192 * sizeof(void*));

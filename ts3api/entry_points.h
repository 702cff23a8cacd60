// The functions the host looks up by name. Only these leave the library.
#pragma once

#include "ts3api/platform.h"
#include "ts3api/ts3_sdk.h"

extern "C" {
// The host finds these by their plain names, which extern "C" keeps free of C++ decoration.
// Neither the linker nor the lookup compares parameter lists, so a signature that differs from
// what the host expects would go unnoticed until the call.
CALMVOICE_EXPORT const char* ts3plugin_name();
CALMVOICE_EXPORT const char* ts3plugin_version();
CALMVOICE_EXPORT int ts3plugin_apiVersion();
CALMVOICE_EXPORT const char* ts3plugin_author();
CALMVOICE_EXPORT const char* ts3plugin_description();
// The table arrives by value, so the plug-in has to keep its own copy. It is handed over before
// init, which may already call the host through it.
CALMVOICE_EXPORT void ts3plugin_setFunctionPointers(const struct TS3Functions funcs);
// Returns 0 on success; the tests call shutdown only after that.
CALMVOICE_EXPORT int ts3plugin_init();
CALMVOICE_EXPORT void ts3plugin_shutdown();
CALMVOICE_EXPORT int ts3plugin_offersConfigure();
CALMVOICE_EXPORT void ts3plugin_configure(void* handle, void* qParentWidget);
CALMVOICE_EXPORT void ts3plugin_registerPluginID(const char* id);
CALMVOICE_EXPORT const char* ts3plugin_commandKeyword();
CALMVOICE_EXPORT const char* ts3plugin_infoTitle();
// The host returns memory here that the plug-in allocated for it, such as menu items, hotkeys and
// info text. It has to be freed by the same runtime that allocated it.
CALMVOICE_EXPORT void ts3plugin_freeMemory(void* data);
CALMVOICE_EXPORT int ts3plugin_requestAutoload();
// The plug-in allocates the array and its items, and a null pointer ends the list. The host reads
// up to that null and then releases everything through ts3plugin_freeMemory.
CALMVOICE_EXPORT void ts3plugin_initMenus(struct PluginMenuItem*** menuItems, char** menuIcon);
// The samples are changed in place, so what the function leaves in the buffer is what is played.
// sampleCount is per channel: 960 with 2 channels means 1920 interleaved values.
CALMVOICE_EXPORT void ts3plugin_onEditPlaybackVoiceDataEvent(uint64 serverConnectionHandlerID,
                                                             anyID clientID, short* samples,
                                                             int sampleCount, int channels);
// The type decides what selectedItemID means: the client's id for a client menu, and 0 for the
// global menu, where nothing is selected.
CALMVOICE_EXPORT void ts3plugin_onMenuItemEvent(uint64 serverConnectionHandlerID,
                                                enum PluginMenuType type, int menuItemID,
                                                uint64 selectedItemID);
// The id is read according to type, for example a client id for PLUGIN_CLIENT. The text set in
// data must be allocated by the plug-in, as the host releases it afterwards.
CALMVOICE_EXPORT void ts3plugin_infoData(uint64 serverConnectionHandlerID, uint64 id, enum PluginItemType type,
                                         char** data);
// Follows the rules of ts3plugin_initMenus: an allocated array of allocated items, closed by a
// null pointer.
CALMVOICE_EXPORT void ts3plugin_initHotkeys(struct PluginHotkey*** hotkeys);
// The keyword is the one given in ts3plugin_initHotkeys, and it alone tells the hotkeys apart.
CALMVOICE_EXPORT void ts3plugin_onHotkeyEvent(const char* keyword);
// Reports a client that moves by itself, which includes connecting and leaving. Time-outs, kicks
// and bans arrive through the separate callbacks below, so code that tracks who is present has to
// handle each of them.
CALMVOICE_EXPORT void ts3plugin_onClientMoveEvent(uint64 serverConnectionHandlerID, anyID clientID,
                                                  uint64 oldChannelID, uint64 newChannelID, int visibility,
                                                  const char* moveMessage);
CALMVOICE_EXPORT void ts3plugin_onClientMoveTimeoutEvent(uint64 serverConnectionHandlerID, anyID clientID,
                                                         uint64 oldChannelID, uint64 newChannelID, int visibility,
                                                         const char* timeoutMessage);
CALMVOICE_EXPORT void ts3plugin_onClientKickFromServerEvent(uint64 serverConnectionHandlerID, anyID clientID,
                                                            uint64 oldChannelID, uint64 newChannelID,
                                                            int visibility, anyID kickerID, const char* kickerName,
                                                            const char* kickerUniqueIdentifier,
                                                            const char* kickMessage);
// Differs from the server kick by the ban's time, which stands before the message; leaving it out
// would shift the last argument.
CALMVOICE_EXPORT void ts3plugin_onClientBanFromServerEvent(uint64 serverConnectionHandlerID, anyID clientID,
                                                           uint64 oldChannelID, uint64 newChannelID,
                                                           int visibility, anyID kickerID, const char* kickerName,
                                                           const char* kickerUniqueIdentifier, uint64 time,
                                                           const char* kickMessage);
// The user subscribed or unsubscribed the client's channel: the client came into or went out of sight.
CALMVOICE_EXPORT void ts3plugin_onClientMoveSubscriptionEvent(uint64 serverConnectionHandlerID, anyID clientID,
                                                              uint64 oldChannelID, uint64 newChannelID,
                                                              int visibility);
// Someone else (the mover, the kicker) moved the client to another channel.
CALMVOICE_EXPORT void ts3plugin_onClientMoveMovedEvent(uint64 serverConnectionHandlerID, anyID clientID,
                                                       uint64 oldChannelID, uint64 newChannelID, int visibility,
                                                       anyID moverID, const char* moverName,
                                                       const char* moverUniqueIdentifier, const char* moveMessage);
CALMVOICE_EXPORT void ts3plugin_onClientKickFromChannelEvent(uint64 serverConnectionHandlerID, anyID clientID,
                                                             uint64 oldChannelID, uint64 newChannelID,
                                                             int visibility, anyID kickerID, const char* kickerName,
                                                             const char* kickerUniqueIdentifier,
                                                             const char* kickMessage);
// Concerns the user's own connection, not another client, so no client id is passed.
CALMVOICE_EXPORT void ts3plugin_onConnectStatusChangeEvent(uint64 serverConnectionHandlerID, int newStatus,
                                                           unsigned int errorNumber);
}

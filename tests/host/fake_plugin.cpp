// A minimal library with the client's entry points, built in variants that are each wrong in one
// way (or, with no variant macro, sound), to show that `calmvoice-host check` tells them apart.
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "ts3api/ts3_sdk.h"

#ifdef FAKE_LINKS_QT
#include <QtGlobal>
#endif

// Exports the plug-in's C entry points with bodies that do little more than their signatures
// demand, while macros swap single pieces: a returned number, an allocation, a missing or extra
// export, or code run in init. The host's function table is kept in one file-wide copy, which init
// reads only in the variant that calls a host slot, so there the pointers must be set first. Menu
// items, hotkeys and info text leave through out-parameters as C-heap blocks that
// ts3plugin_freeMemory can release. C linkage keeps the names unmangled for lookup by name, and
// default visibility keeps them exported when the build hides symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Zeroed until ts3plugin_setFunctionPointers fills it; the unnamed namespace keeps it out of the
// exported symbols.
TS3Functions host;
}

FAKE_EXPORT const char* ts3plugin_name() { return "Fake"; }
FAKE_EXPORT const char* ts3plugin_version() { return "0.1"; }
FAKE_EXPORT int ts3plugin_apiVersion()
{
#ifdef FAKE_API_VERSION
    // The build supplies the number, so the same source can claim a different API version.
    return FAKE_API_VERSION;
#else
    return 26;
#endif
}
FAKE_EXPORT const char* ts3plugin_author()
{
#ifdef FAKE_LINKS_QT
    // The call gives the library a real reference to QtCore, which a linker told to drop unneeded
    // libraries would otherwise leave out. qVersion never returns null, so the answer is still
    // "Tester".
    return qVersion() != nullptr ? "Tester" : "";
#else
    return "Tester";
#endif
}
FAKE_EXPORT const char* ts3plugin_description() { return "A library for testing the host tool."; }
// The table arrives by value and is copied whole, so the caller's own struct need not outlive the
// call.
FAKE_EXPORT void ts3plugin_setFunctionPointers(const TS3Functions functions) { host = functions; }
#ifdef FAKE_USES_FMA
// Built for CPUs with FMA, as -march=native would on a new machine.
__attribute__((target("fma"), noinline)) float fused(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
#endif

// Returns 0 for success and 1 in the variant that fails. Code of other variants runs before the
// return, and its volatile variables keep the compiler from removing it.
FAKE_EXPORT int ts3plugin_init()
{
#ifdef FAKE_NEEDS_NEW_GLIBC
    // arc4random exists from glibc 2.36 on.
    volatile unsigned int random = arc4random();
    (void)random;
#endif
#ifdef FAKE_NEEDS_NEW_LIBGCC
    // Quadruple precision arithmetic comes from libgcc_s.so.1 under GCC_4.3.0.
    volatile __float128 third = 1;
    // Reading a volatile forces the division to run time; with a plain constant the compiler could
    // fold 1/3 and leave no call into libgcc.
    third = third / 3;
#endif
#ifdef FAKE_USES_FMA
    // The compiler must assume a volatile can change, so it keeps the branch and fused with its
    // FMA instruction. At run time the value is 0 and the branch is not taken, so a CPU without
    // FMA can still run init.
    volatile float never = 0;
    if (never != 0) {
        never = fused(never, never, never);
    }
#endif
#ifdef FAKE_CALLS_UNKNOWN_HOST_FUNCTION
    // A host function that the client offers but the simulator does not: position 0.
    reinterpret_cast<void (*)()>(host.unused0to4[0])();
#endif
#ifdef FAKE_INIT_FAILS
    return 1;
#else
    return 0;
#endif
}
FAKE_EXPORT void ts3plugin_shutdown() {}
FAKE_EXPORT int ts3plugin_offersConfigure() { return 0; }
FAKE_EXPORT void ts3plugin_configure(void*, void*) {}
FAKE_EXPORT void ts3plugin_registerPluginID(const char*) {}
FAKE_EXPORT const char* ts3plugin_commandKeyword() { return ""; }
FAKE_EXPORT const char* ts3plugin_infoTitle() { return "Fake"; }
// Pairs with the calloc, malloc and strdup used below; a block from any other allocator must not
// come here.
FAKE_EXPORT void ts3plugin_freeMemory(void* data) { std::free(data); }
FAKE_EXPORT int ts3plugin_requestAutoload() { return 0; }
FAKE_EXPORT void ts3plugin_initMenus(PluginMenuItem*** items, char** icon)
{
    *items = static_cast<PluginMenuItem**>(std::calloc(2, sizeof(PluginMenuItem*)));
    (*items)[0] = static_cast<PluginMenuItem*>(std::calloc(1, sizeof(PluginMenuItem)));
    (*items)[0]->type = PLUGIN_MENU_TYPE_GLOBAL;
    (*items)[0]->id = 1;
    // The records are zeroed by calloc, so the bytes after the text stay null. The second slot of
    // the list is left NULL and ends it.
    std::strcpy((*items)[0]->text, "Fake item");
    *icon = static_cast<char*>(std::calloc(1, 128));
}
FAKE_EXPORT void ts3plugin_initHotkeys(PluginHotkey*** hotkeys)
{
#ifdef FAKE_HOTKEYS_UNTERMINATED
    // Every pointer the block holds is a record: the list has no NULL end.
    auto** list = static_cast<PluginHotkey**>(std::malloc(2 * sizeof(PluginHotkey*)));
    // The allocator may round a request up, and a spare zero slot would end the list by chance. On
    // 64-bit glibc a request for 16 bytes typically gives 24 usable ones, so 24 / 8 = 3 slots are
    // filled.
    const std::size_t slots = malloc_usable_size(list) / sizeof(PluginHotkey*);
#else
    constexpr std::size_t slots = 1;
    // One slot more than there are records: calloc leaves list[1] NULL, and the loop below fills
    // only list[0].
    auto** list = static_cast<PluginHotkey**>(std::calloc(slots + 1, sizeof(PluginHotkey*)));
#endif
    for (std::size_t i = 0; i < slots; ++i) {
        list[i] = static_cast<PluginHotkey*>(std::calloc(1, sizeof(PluginHotkey)));
        std::strcpy(list[i]->keyword, "fake_key");
        std::strcpy(list[i]->description, "Fake hotkey");
    }
    *hotkeys = list;
}
FAKE_EXPORT void ts3plugin_onHotkeyEvent(const char*) {}
FAKE_EXPORT void ts3plugin_infoData(uint64, uint64, PluginItemType, char** data)
{
#ifdef FAKE_INFO_NOT_MALLOC
    // Static storage, so this pointer does not come from malloc, and free must not be given it.
    // The other branch hands out a strdup copy, which free accepts.
    static char text[] = "Fake info";
    *data = text;
#else
    *data = strdup("Fake info");
#endif
}
FAKE_EXPORT void ts3plugin_onEditPlaybackVoiceDataEvent(uint64, anyID, short*, int, int) {}
#ifndef FAKE_LACKS_MENU_HOOK
// With FAKE_LACKS_MENU_HOOK the symbol does not exist at all, so a lookup by name finds nothing,
// while the menu item from ts3plugin_initMenus is still offered.
FAKE_EXPORT void ts3plugin_onMenuItemEvent(uint64, PluginMenuType, int, uint64) {}
#endif
FAKE_EXPORT void ts3plugin_onClientMoveEvent(uint64, anyID, uint64, uint64, int, const char*) {}
FAKE_EXPORT void ts3plugin_onClientMoveTimeoutEvent(uint64, anyID, uint64, uint64, int, const char*) {}
FAKE_EXPORT void ts3plugin_onClientKickFromServerEvent(uint64, anyID, uint64, uint64, int, anyID, const char*,
                                                       const char*, const char*)
{
}
FAKE_EXPORT void ts3plugin_onClientBanFromServerEvent(uint64, anyID, uint64, uint64, int, anyID, const char*,
                                                      const char*, uint64, const char*)
{
}
FAKE_EXPORT void ts3plugin_onConnectStatusChangeEvent(uint64, int, unsigned int) {}
FAKE_EXPORT void ts3plugin_onClientMoveSubscriptionEvent(uint64, anyID, uint64, uint64, int) {}
FAKE_EXPORT void ts3plugin_onClientMoveMovedEvent(uint64, anyID, uint64, uint64, int, anyID, const char*, const char*,
                                                  const char*)
{
}
FAKE_EXPORT void ts3plugin_onClientKickFromChannelEvent(uint64, anyID, uint64, uint64, int, anyID, const char*,
                                                        const char*, const char*)
{
}

#ifdef FAKE_EXPORTS_MORE
// operator new and delete may be exported, so that the client's own serve the library; nothing else may.
FAKE_EXPORT int fake_helper() { return 1; }
// operator new must give a non-null pointer even for size 0, where malloc may return null, hence
// the request for 1 byte.
__attribute__((visibility("default"))) void* operator new(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
__attribute__((visibility("default"))) void operator delete(void* block) noexcept { std::free(block); }
// The sized form that C++14 code may call; free needs no size, so it is ignored.
__attribute__((visibility("default"))) void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#endif

/*
 * Turns a plug-in library into a table of callable entry points and plays the client's part where
 * the plug-in hands over memory. load() optionally copies the file, opens it and fills the table;
 * needed names that are absent go into a list instead of failing the load, so a caller must look
 * at that list before calling through the table. The collecting functions take such a table, copy
 * what the plug-in returns into strings and give the blocks back through its own freeMemory.
 * Blocks that lie inside a loaded object are recorded as faults and never released.
 */
#include "host/simulator/plugin_library.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "host/simulator/library_loading.h"

namespace hostsim {

namespace {

// Stores the address under the type of the target field. When the name is absent the target keeps
// its null and the name is noted, so one load reports all absent names together.
template <typename Function>
void resolve(void* handle, const char* name, Function& target, std::vector<std::string>& missing)
{
    void* symbol = librarySymbol(handle, name);
    if (symbol == nullptr) {
        missing.emplace_back(name);
        return;
    }
    target = reinterpret_cast<Function>(symbol);
}

// An absent optional entry point simply leaves null, and callers test for that before calling.
template <typename Function>
void resolveOptional(void* handle, const char* name, Function& target)
{
    target = reinterpret_cast<Function>(librarySymbol(handle, name));
}

bool copyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    // Streaming the buffer copies the whole file in one step without touching the state of in,
    // which therefore still tells whether the open worked. An empty source sets failbit on out, so
    // it counts as a failure too.
    out << in.rdbuf();
    return in.good() && static_cast<bool>(out);
}

}  // namespace

// Needs initMenus and freeMemory to be resolved. The item array ends with a null pointer, and
// items are released before the array that points to them.
void collectAndReleaseMenus(const EntryPoints& plugin)
{
    PluginMenuItem** items = nullptr;
    char* icon = nullptr;
    plugin.initMenus(&items, &icon);
    for (PluginMenuItem** item = items; item != nullptr && *item != nullptr; ++item) {
        plugin.freeMemory(*item);
    }
    plugin.freeMemory(items);
    plugin.freeMemory(icon);
}

// Gives back an empty list when the plug-in has no initHotkeys or sets no array. faults may be
// null; the same checks then run without being recorded.
std::vector<HotkeyEntry> collectAndReleaseHotkeys(const EntryPoints& plugin, HandOverFaults* faults)
{
    std::vector<HotkeyEntry> hotkeys;
    if (plugin.initHotkeys == nullptr) {
        return hotkeys;
    }
    PluginHotkey** list = nullptr;
    plugin.initHotkeys(&list);
    if (list == nullptr) {
        return hotkeys;
    }
    // This test has to precede allocatedSize, which may only be asked about a heap block.
    if (insideLoadedObject(list)) {
        if (faults != nullptr) {
            faults->hotkeysNotAllocated = true;
        }
        return hotkeys;
    }
    // The block's size bounds the walk if the null is missing: a 24-byte block with 8-byte
    // pointers gives a capacity of 3, so list[3] is never read.
    const std::size_t capacity = allocatedSize(list) / sizeof(PluginHotkey*);
    std::size_t i = 0;
    for (; i < capacity && list[i] != nullptr; ++i) {
        // A static record is neither copied nor released, but the walk goes on so that the
        // remaining records still get freed.
        if (insideLoadedObject(list[i])) {
            if (faults != nullptr) {
                faults->hotkeysNotAllocated = true;
            }
            continue;
        }
        // strnlen keeps the read within the fixed-size field even when the plug-in filled it
        // without a terminator.
        hotkeys.push_back({std::string(list[i]->keyword, strnlen(list[i]->keyword, kHotkeyTextSize)),
                           std::string(list[i]->description, strnlen(list[i]->description, kHotkeyTextSize))});
        plugin.freeMemory(list[i]);
    }
    // Reaching the capacity means that no slot held null; a null in the last slot stops the loop
    // one short of it.
    if (i == capacity && faults != nullptr) {
        faults->hotkeysUnterminated = true;
    }
    plugin.freeMemory(list);
    return hotkeys;
}

// text is emptied first, so it never keeps an earlier item's line when the result is false.
bool takeInfoData(const EntryPoints& plugin, uint64 connection, uint64 id, PluginItemType type, std::string& text,
                  HandOverFaults* faults)
{
    text.clear();
    if (plugin.infoData == nullptr) {
        return false;
    }
    char* data = nullptr;
    plugin.infoData(connection, id, type, &data);
    if (data == nullptr) {
        return false;
    }
    // The text is copied before the block is released, and also when the block turns out to be
    // static, so the caller can still show it.
    text = data;
    if (insideLoadedObject(data)) {
        if (faults != nullptr) {
            faults->infoNotAllocated = true;
        }
        return true;
    }
    plugin.freeMemory(data);
    return true;
}

// These names must match the resolveOptional calls in load(); the other names in entryPointNames()
// match its resolve calls.
const std::vector<std::string>& optionalEntryPointNames()
{
    static const std::vector<std::string> names = {"ts3plugin_infoData", "ts3plugin_initHotkeys",
                                                   "ts3plugin_onHotkeyEvent"};
    return names;
}

const std::vector<std::string>& entryPointNames()
{
    static const std::vector<std::string> names = {
        "ts3plugin_name", "ts3plugin_version", "ts3plugin_apiVersion", "ts3plugin_author",
        "ts3plugin_description", "ts3plugin_setFunctionPointers", "ts3plugin_init", "ts3plugin_shutdown",
        "ts3plugin_offersConfigure", "ts3plugin_configure", "ts3plugin_registerPluginID",
        "ts3plugin_commandKeyword", "ts3plugin_infoTitle", "ts3plugin_freeMemory",
        "ts3plugin_requestAutoload", "ts3plugin_initMenus", "ts3plugin_onEditPlaybackVoiceDataEvent",
        "ts3plugin_onMenuItemEvent", "ts3plugin_onClientMoveEvent", "ts3plugin_onClientMoveTimeoutEvent",
        "ts3plugin_onClientKickFromServerEvent", "ts3plugin_onClientBanFromServerEvent",
        "ts3plugin_onConnectStatusChangeEvent", "ts3plugin_onClientMoveSubscriptionEvent",
        "ts3plugin_onClientMoveMovedEvent", "ts3plugin_onClientKickFromChannelEvent", "ts3plugin_infoData",
        "ts3plugin_initHotkeys", "ts3plugin_onHotkeyEvent",
    };
    return names;
}

// The names follow the Itanium C++ ABI with a 64-bit size_t: _Znwm is operator new(unsigned long),
// _ZdlPvm the sized operator delete.
const std::vector<std::string>& allocationFunctionNames()
{
    static const std::vector<std::string> names = {
        "_Znwm", "_Znam", "_ZnwmRKSt9nothrow_t", "_ZnamRKSt9nothrow_t", "_ZnwmSt11align_val_t",
        "_ZnamSt11align_val_t", "_ZnwmSt11align_val_tRKSt9nothrow_t", "_ZnamSt11align_val_tRKSt9nothrow_t",
        "_ZdlPv", "_ZdaPv", "_ZdlPvm", "_ZdaPvm", "_ZdlPvRKSt9nothrow_t", "_ZdaPvRKSt9nothrow_t",
        "_ZdlPvSt11align_val_t", "_ZdaPvSt11align_val_t", "_ZdlPvmSt11align_val_t", "_ZdaPvmSt11align_val_t",
        "_ZdlPvSt11align_val_tRKSt9nothrow_t", "_ZdaPvSt11align_val_tRKSt9nothrow_t",
    };
    return names;
}

bool isAllocationFunction(const std::string& name)
{
    const auto& names = allocationFunctionNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Each early return destroys the half-built object, whose destructor undoes just the steps taken
// so far. A library that lacks needed names is still returned, with those names in missing().
std::unique_ptr<PluginLibrary> PluginLibrary::load(const std::string& path, bool privateCopy, std::string& error)
{
    std::unique_ptr<PluginLibrary> library(new PluginLibrary);
    std::string loadPath = path;
    if (privateCopy) {
        const std::string pattern = newTemporaryFile();
        if (pattern.empty()) {
            error = "cannot create a private copy of " + path;
            return nullptr;
        }
        // Recorded before the copy starts, so that a failed copy is removed by the destructor as
        // well.
        library->copyPath_ = pattern;
        if (!copyFile(path, pattern)) {
            error = "cannot read " + path;
            return nullptr;
        }
        loadPath = pattern;
    }

    library->handle_ = openLibrary(loadPath, error);
    if (library->handle_ == nullptr) {
        return nullptr;
    }

    void* h = library->handle_;
    auto& e = library->entry_;
    auto& m = library->missing_;
    resolve(h, "ts3plugin_name", e.name, m);
    resolve(h, "ts3plugin_version", e.version, m);
    resolve(h, "ts3plugin_apiVersion", e.apiVersion, m);
    resolve(h, "ts3plugin_author", e.author, m);
    resolve(h, "ts3plugin_description", e.description, m);
    resolve(h, "ts3plugin_setFunctionPointers", e.setFunctionPointers, m);
    resolve(h, "ts3plugin_init", e.init, m);
    resolve(h, "ts3plugin_shutdown", e.shutdown, m);
    resolve(h, "ts3plugin_offersConfigure", e.offersConfigure, m);
    resolve(h, "ts3plugin_configure", e.configure, m);
    resolve(h, "ts3plugin_registerPluginID", e.registerPluginID, m);
    resolve(h, "ts3plugin_commandKeyword", e.commandKeyword, m);
    resolve(h, "ts3plugin_infoTitle", e.infoTitle, m);
    resolve(h, "ts3plugin_freeMemory", e.freeMemory, m);
    resolve(h, "ts3plugin_requestAutoload", e.requestAutoload, m);
    resolve(h, "ts3plugin_initMenus", e.initMenus, m);
    resolve(h, "ts3plugin_onEditPlaybackVoiceDataEvent", e.onEditPlaybackVoiceDataEvent, m);
    resolve(h, "ts3plugin_onMenuItemEvent", e.onMenuItemEvent, m);
    resolve(h, "ts3plugin_onClientMoveEvent", e.onClientMoveEvent, m);
    resolve(h, "ts3plugin_onClientMoveTimeoutEvent", e.onClientMoveTimeoutEvent, m);
    resolve(h, "ts3plugin_onClientKickFromServerEvent", e.onClientKickFromServerEvent, m);
    resolve(h, "ts3plugin_onClientBanFromServerEvent", e.onClientBanFromServerEvent, m);
    resolve(h, "ts3plugin_onConnectStatusChangeEvent", e.onConnectStatusChangeEvent, m);
    resolve(h, "ts3plugin_onClientMoveSubscriptionEvent", e.onClientMoveSubscriptionEvent, m);
    resolve(h, "ts3plugin_onClientMoveMovedEvent", e.onClientMoveMovedEvent, m);
    resolve(h, "ts3plugin_onClientKickFromChannelEvent", e.onClientKickFromChannelEvent, m);
    resolveOptional(h, "ts3plugin_infoData", e.infoData);
    resolveOptional(h, "ts3plugin_initHotkeys", e.initHotkeys);
    resolveOptional(h, "ts3plugin_onHotkeyEvent", e.onHotkeyEvent);
    return library;
}

PluginLibrary::~PluginLibrary()
{
    // The library is unloaded before its file is deleted, because Windows refuses to delete a DLL
    // that is still mapped.
    if (handle_ != nullptr) {
        closeLibrary(handle_);
    }
    if (!copyPath_.empty()) {
        removeTemporaryFile(copyPath_);
    }
}

}  // namespace hostsim

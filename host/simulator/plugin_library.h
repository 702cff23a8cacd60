// Loads a plug-in library the way the client does and resolves its entry points by name.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ts3api/ts3_sdk.h"

namespace hostsim {

struct EntryPoints {
    const char* (*name)() = nullptr;
    const char* (*version)() = nullptr;
    int (*apiVersion)() = nullptr;
    const char* (*author)() = nullptr;
    const char* (*description)() = nullptr;
    void (*setFunctionPointers)(const TS3Functions) = nullptr;
    int (*init)() = nullptr;
    void (*shutdown)() = nullptr;
    int (*offersConfigure)() = nullptr;
    void (*configure)(void*, void*) = nullptr;
    void (*registerPluginID)(const char*) = nullptr;
    const char* (*commandKeyword)() = nullptr;
    const char* (*infoTitle)() = nullptr;
    void (*freeMemory)(void*) = nullptr;
    int (*requestAutoload)() = nullptr;
    void (*initMenus)(PluginMenuItem***, char**) = nullptr;
    void (*onEditPlaybackVoiceDataEvent)(uint64, anyID, short*, int, int) = nullptr;
    void (*onMenuItemEvent)(uint64, PluginMenuType, int, uint64) = nullptr;
    void (*infoData)(uint64, uint64, PluginItemType, char**) = nullptr;
    void (*initHotkeys)(PluginHotkey***) = nullptr;
    void (*onHotkeyEvent)(const char*) = nullptr;
    void (*onClientMoveEvent)(uint64, anyID, uint64, uint64, int, const char*) = nullptr;
    void (*onClientMoveTimeoutEvent)(uint64, anyID, uint64, uint64, int, const char*) = nullptr;
    void (*onClientKickFromServerEvent)(uint64, anyID, uint64, uint64, int, anyID, const char*, const char*,
                                        const char*) = nullptr;
    void (*onClientBanFromServerEvent)(uint64, anyID, uint64, uint64, int, anyID, const char*, const char*, uint64,
                                       const char*) = nullptr;
    void (*onConnectStatusChangeEvent)(uint64, int, unsigned int) = nullptr;
    void (*onClientMoveSubscriptionEvent)(uint64, anyID, uint64, uint64, int) = nullptr;
    void (*onClientMoveMovedEvent)(uint64, anyID, uint64, uint64, int, anyID, const char*, const char*,
                                   const char*) = nullptr;
    void (*onClientKickFromChannelEvent)(uint64, anyID, uint64, uint64, int, anyID, const char*, const char*,
                                         const char*) = nullptr;
};

// The 29 names the client looks up; it loads a library without the optional ones (the info
// frame and the hotkeys) but not without any of the others.
const std::vector<std::string>& entryPointNames();
const std::vector<std::string>& optionalEntryPointNames();

// Operator new and delete in every form (mangled): a library that links its own C++ runtime exports
// them so that the loader binds its calls to the process's operators. No other name may be exported.
const std::vector<std::string>& allocationFunctionNames();
bool isAllocationFunction(const std::string& name);

// Collects the menus as the client does at start and gives every block back through the plug-in.
void collectAndReleaseMenus(const EntryPoints& plugin);

struct HotkeyEntry {
    std::string keyword;
    std::string description;
};

// What a plug-in handed over that the client could not take as it does.
struct HandOverFaults {
    bool hotkeysUnterminated = false;  // no NULL within the array's block
    bool hotkeysNotAllocated = false;  // the array or a record is no malloc block
    bool infoNotAllocated = false;     // the info text is no malloc block
};

// The hotkeys as the client collects them after init, every block given back through the plug-in.
// The array is read no further than its block reaches.
std::vector<HotkeyEntry> collectAndReleaseHotkeys(const EntryPoints& plugin, HandOverFaults* faults = nullptr);

// What the info frame shows for an item, as the client draws it: the text handed over, its
// block given back through the plug-in; false when the plug-in gives no line.
bool takeInfoData(const EntryPoints& plugin, uint64 connection, uint64 id, PluginItemType type, std::string& text,
                  HandOverFaults* faults = nullptr);

class PluginLibrary {
public:
    // With privateCopy the file is copied first, so every load starts from the library's
    // load-time state even if an earlier instance is still mapped. Null on failure, with `error` set.
    static std::unique_ptr<PluginLibrary> load(const std::string& path, bool privateCopy, std::string& error);
    ~PluginLibrary();

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const EntryPoints& entry() const { return entry_; }
    // Names of the entry points that the client needs and the library lacks (optional ones not counted).
    const std::vector<std::string>& missing() const { return missing_; }

private:
    PluginLibrary() = default;

    void* handle_ = nullptr;
    std::string copyPath_;
    EntryPoints entry_;
    std::vector<std::string> missing_;
};

}  // namespace hostsim

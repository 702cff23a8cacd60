// Loads a plug-in library the way the client does and resolves its entry points by name.
#pragma once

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
    void (*onClientMoveEvent)(uint64, anyID, uint64, uint64, int, const char*) = nullptr;
    void (*onClientMoveTimeoutEvent)(uint64, anyID, uint64, uint64, int, const char*) = nullptr;
    void (*onClientKickFromServerEvent)(uint64, anyID, uint64, uint64, int, anyID, const char*, const char*,
                                        const char*) = nullptr;
    void (*onClientBanFromServerEvent)(uint64, anyID, uint64, uint64, int, anyID, const char*, const char*, uint64,
                                       const char*) = nullptr;
    void (*onConnectStatusChangeEvent)(uint64, int, unsigned int) = nullptr;
};

// The 23 names the client looks up.
const std::vector<std::string>& entryPointNames();

// Collects the menus as the client does at start and gives every block back through the plug-in.
void collectAndReleaseMenus(const EntryPoints& plugin);

class PluginLibrary {
public:
    // With privateCopy the file is copied first, so every load starts from the library's
    // load-time state even if an earlier instance is still mapped. Null on failure, with `error` set.
    static std::unique_ptr<PluginLibrary> load(const std::string& path, bool privateCopy, std::string& error);
    ~PluginLibrary();

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const EntryPoints& entry() const { return entry_; }
    // Names of the 23 that the library lacks.
    const std::vector<std::string>& missing() const { return missing_; }

private:
    PluginLibrary() = default;

    void* handle_ = nullptr;
    std::string copyPath_;
    EntryPoints entry_;
    std::vector<std::string> missing_;
};

}  // namespace hostsim

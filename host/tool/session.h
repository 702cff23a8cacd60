// A plug-in started the way the client starts it, for the render and gui commands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/tool/elf_info.h"
#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_library.h"

namespace hosttool {

constexpr int kClientApiVersion = 26;
constexpr uint64 kConnection = 1;

struct MenuEntry {
    PluginMenuType type = PLUGIN_MENU_TYPE_GLOBAL;
    int id = 0;
    std::string text;
};

// Reads the library's dynamic section and dlopens it with RTLD_NOW; null with `error` set to the
// reason (without the path) when the file is missing, not a shared library or does not link.
std::unique_ptr<hostsim::PluginLibrary> loadLikeClient(const std::string& path, hostsim::ElfDynamicInfo& elf,
                                                       std::string& error, bool privateCopy = false);

// Why the client would refuse the library before calling anything but its identity; "" if it
// would load it.
std::string refusalReason(const hostsim::PluginLibrary& library);

class PluginSession {
public:
    // Loads the library (RTLD_NOW), hands over the host's function table with `configDirectory`
    // as the client's configuration folder, runs init, registers an ID and collects the menus and hotkeys.
    // Null with `error` set when the client would refuse the library.
    // With `privateCopy` a copy of the file is loaded, so the library starts from its load-time state.
    static std::unique_ptr<PluginSession> start(const std::string& path, const std::string& configDirectory,
                                                std::string& error, bool privateCopy = false);
    ~PluginSession();
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    const hostsim::EntryPoints& plugin() const { return library_->entry(); }
    const std::vector<MenuEntry>& menus() const { return menus_; }
    const std::vector<hostsim::HotkeyEntry>& hotkeys() const { return hotkeys_; }

    // The two halves of start(), so that the window can refuse a bad library before Qt is up and
    // still start the plug-in with Qt running, as the client does.
    static std::unique_ptr<PluginSession> load(const std::string& path, std::string& error, bool privateCopy = false);
    bool begin(const std::string& configDirectory, std::string& error);

    // ts3plugin_shutdown, once; the library stays mapped until destruction.
    void stop();

private:
    PluginSession() = default;

    std::unique_ptr<hostsim::PluginLibrary> library_;
    std::vector<MenuEntry> menus_;
    std::vector<hostsim::HotkeyEntry> hotkeys_;
    bool running_ = false;
};

// Copies the menu records out of what initMenus handed over and gives every block back.
std::vector<MenuEntry> takeMenus(const hostsim::EntryPoints& plugin, std::string& problem);

}  // namespace hosttool

/*
 * Loads a plug-in library, checks it as the client would and drives it from init to shutdown. A
 * path passes the file checks and the dynamic linker, then the entry-point and API version test,
 * and only then is the plug-in handed the host's functions and initialised. Menus and hotkeys are
 * collected after a successful init, and a running flag pairs that init with one shutdown.
 */
#include "host/tool/session.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "host/tool/elf_info.h"
#include "host/tool/files.h"

namespace hosttool {

std::string refusalReason(const hostsim::PluginLibrary& library)
{
    if (!library.missing().empty()) {
        std::string names;
        for (const std::string& name : library.missing()) {
            names += (names.empty() ? "" : ", ") + name;
        }
        return "not a TeamSpeak 3 plug-in: it lacks " + names;
    }
    // Asked only once no entry point is missing, since this already calls into the library.
    const int version = library.entry().apiVersion();
    if (version != kClientApiVersion) {
        return "plug-in API version " + std::to_string(version) + ", but the client speaks version " +
               std::to_string(kClientApiVersion);
    }
    return {};
}

std::vector<MenuEntry> takeMenus(const hostsim::EntryPoints& plugin, std::string& problem)
{
    std::vector<MenuEntry> entries;
    PluginMenuItem** items = nullptr;
    char* icon = nullptr;
    plugin.initMenus(&items, &icon);
    // The array ends at a null pointer; a plug-in without menus may leave the array itself null.
    for (int i = 0; items != nullptr && items[i] != nullptr; ++i) {
        const PluginMenuItem& item = *items[i];
        // The label is copied up to its first NUL, so one must lie inside the fixed array or the
        // copy would read past it. A bad record is skipped, and a later one overwrites the problem
        // text.
        if (std::memchr(item.text, '\0', sizeof(item.text)) == nullptr) {
            problem = "menu item " + std::to_string(i) + " has an unterminated label";
        } else if (std::memchr(item.icon, '\0', sizeof(item.icon)) == nullptr) {
            problem = "menu item " + std::to_string(i) + " has an unterminated icon name";
        } else {
            entries.push_back({item.type, item.id, item.text});
        }
        // Freed whether kept or skipped; the entry owns its own copy of the label by now.
        plugin.freeMemory(items[i]);
    }
    if (items != nullptr) {
        plugin.freeMemory(items);
    }
    if (icon != nullptr) {
        plugin.freeMemory(icon);
    }
    return entries;
}

std::string reasonWithoutPath(std::string reason, const std::string& path)
{
    // The bare space comes last because it also matches the " is " form: with path "a.so", "a.so
    // is empty" becomes "empty", not "is empty".
    for (const std::string& prefix : {path + ": ", path + " is ", path + " "}) {
        if (reason.compare(0, prefix.size(), prefix) == 0) {
            return reason.substr(prefix.size());
        }
    }
    return reason;
}

std::unique_ptr<hostsim::PluginLibrary> loadLikeClient(const std::string& path, hostsim::ElfDynamicInfo& elf,
                                                       std::string& error, bool privateCopy)
{
    if (error = unusableInputReason(path, "a plug-in library"); !error.empty()) {
        return nullptr;
    }
    // Runs before dlopen, which would already execute the library's initialisers.
    if (!hostsim::readElfDynamicInfo(path, elf, error)) {
        error = reasonWithoutPath(error, path);
        return nullptr;
    }
    // dlopen looks a bare name up on the library path, but the user named a file here.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    auto library = hostsim::PluginLibrary::load(file, privateCopy, error);
    if (!library) {
        error = "the dynamic linker refuses it: " + reasonWithoutPath(error, file);
    }
    return library;
}

std::unique_ptr<PluginSession> PluginSession::load(const std::string& path, std::string& error, bool privateCopy)
{
    hostsim::ElfDynamicInfo elf;
    std::unique_ptr<PluginSession> session(new PluginSession);
    session->library_ = loadLikeClient(path, elf, error, privateCopy);
    if (!session->library_) {
        return nullptr;
    }
    error = refusalReason(*session->library_);
    if (!error.empty()) {
        return nullptr;
    }
    return session;
}

bool PluginSession::begin(const std::string& configDirectory, std::string& error)
{
    hostsim::Host& host = hostsim::Host::instance();
    // Folder and function table are set before init, which may already use both.
    host.setConfigDirectory(configDirectory);
    const hostsim::EntryPoints& entry = plugin();
    entry.setFunctionPointers(host.functions());
    // A failed init is shut down here while running_ is still false, so the destructor does not
    // shut it down again.
    if (const int result = entry.init(); result != 0) {
        error = "ts3plugin_init returned " + std::to_string(result) + "; the client would unload it";
        entry.shutdown();
        return false;
    }
    running_ = true;
    entry.registerPluginID("calmvoice-host");
    std::string problem;
    menus_ = takeMenus(entry, problem);
    hotkeys_ = hostsim::collectAndReleaseHotkeys(entry);
    return true;
}

std::unique_ptr<PluginSession> PluginSession::start(const std::string& path, const std::string& configDirectory,
                                                    std::string& error, bool privateCopy)
{
    std::unique_ptr<PluginSession> session = load(path, error, privateCopy);
    if (!session || !session->begin(configDirectory, error)) {
        return nullptr;
    }
    return session;
}

void PluginSession::stop()
{
    if (running_) {
        plugin().shutdown();
        running_ = false;
    }
}

PluginSession::~PluginSession()
{
    // Members are destroyed after this body, so the library is still mapped while its shutdown
    // runs.
    stop();
}

}  // namespace hosttool

/*
 * Decides which plug-in library a command works with and words the messages about that choice.
 * pluginAndRest takes the first argument if namesPlugin accepts it; otherwise findPlugin walks the
 * list from pluginCandidates, which starts with the library beside the tool. The one piece of
 * shared state is the remembered invocation, which has to be set before any lookup that may need
 * it.
 */
#include "host/tool/plugin_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/tool/files.h"

namespace hosttool {

namespace {

constexpr char kElfMagic[] = {0x7f, 'E', 'L', 'F'};
// The Flathub client's folder, under its current and its former application id.
constexpr const char* kFlatpakApps[] = {"com.teamspeak.TeamSpeak3", "com.teamspeak.TeamSpeak"};

// Read only when /proc/self/exe cannot be resolved.
std::string invocation;

bool startsLikeElf(const std::string& path)
{
    // Looked at first, so that a pipe or a device is never opened (it could wait).
    if (!unusableInputReason(path, "").empty()) {
        return false;
    }
    // O_NONBLOCK keeps the open from waiting even if the path has become a pipe since the check.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    char start[sizeof(kElfMagic)] = {};
    // A file shorter than the magic, or a failed read, counts as not ELF.
    const bool elf = read(fd, start, sizeof(start)) == ssize_t(sizeof(start)) &&
                     std::memcmp(start, kElfMagic, sizeof(start)) == 0;
    close(fd);
    return elf;
}

bool endsWith(const std::string& text, const std::string& end)
{
    // The size test comes first because the unsigned subtraction would wrap for a text shorter
    // than `end`.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

void rememberInvocation(const char* invokedAs)
{
    // A std::string cannot be assigned from a null pointer, so null becomes "".
    invocation = invokedAs != nullptr ? invokedAs : "";
}

std::string pluginBesideTool()
{
    char self[PATH_MAX] = {};
    // readlink writes no terminator; the returned length marks the end of the path.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::string tool = length > 0 ? std::string(self, std::size_t(length)) : invocation;
    // Keeps everything up to the last slash: /opt/x/tool gives /opt/x/. Without a slash, npos + 1
    // wraps to 0 and the bare file name is left.
    return tool.substr(0, tool.find_last_of('/') + 1) + CALMVOICE_PLUGIN_FILE_NAME;
}

std::vector<std::string> pluginCandidates()
{
    std::vector<std::string> places = {pluginBesideTool()};
    // With HOME unset or empty, the library beside the tool is the sole candidate.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        places.push_back(std::string(home) + "/.ts3client/plugins/" + CALMVOICE_PLUGIN_FILE_NAME);
        for (const char* app : kFlatpakApps) {
            places.push_back(std::string(home) + "/.var/app/" + app + "/.ts3client/plugins/" +
                             CALMVOICE_PLUGIN_FILE_NAME);
        }
    }
    return places;
}

std::string findPlugin()
{
    for (const std::string& place : pluginCandidates()) {
        // Tests presence only; pluginAndRest checks whether the file can be used.
        if (access(place.c_str(), F_OK) == 0) {
            return place;
        }
    }
    return {};
}

bool namesPlugin(const std::string& argument)
{
    // The ending is tested first, so a missing .so still counts as a plug-in.
    return endsWith(argument, ".so") || startsLikeElf(argument);
}

std::string pluginAndRest(const std::vector<std::string>& positional, std::vector<std::string>& rest,
                          std::string& problem)
{
    if (!positional.empty() && namesPlugin(positional[0])) {
        rest.assign(positional.begin() + 1, positional.end());
        // The path is returned even when `problem` is set, so the caller can name it in its
        // message.
        problem = unusableInputReason(positional[0], "a plug-in library");
        return positional[0];
    }
    rest = positional;
    const std::string found = findPlugin();
    if (found.empty()) {
        // Lists the places searched, in search order, so the user sees where a library could go.
        std::string places;
        for (const std::string& place : pluginCandidates()) {
            places += (places.empty() ? "" : ", ") + place;
        }
        problem = "none named, and none found at " + places + "; name the plug-in library first";
        return found;
    }
    problem = unusableInputReason(found, "a plug-in library");
    return found;
}

std::string foundPluginLine(const std::string& path)
{
    return "Plug-in: " + path +
           (path == pluginBesideTool() ? " (none named; the one beside calmvoice-host)"
                                       : " (none named; the one installed for you)");
}

std::string speakerFileProblem(const std::string& path, const std::string& reason)
{
    return startsLikeElf(path) || endsWith(path, ".so")
               ? "a plug-in library, not a speaker file; name the plug-in first, before the speakers"
               : reason;
}

}  // namespace hosttool

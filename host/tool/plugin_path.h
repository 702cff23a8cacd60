// Which plug-in library a command acts on: the one named on its command line, else the one the
// build put beside this tool, else the one installed in the user's plug-in folder.
#pragma once

#include <string>
#include <vector>

namespace hosttool {

constexpr const char* kPluginArgumentHelp =
    "the plug-in library; when left out, the one built beside calmvoice-host,\n"
    "else the one installed in ~/.ts3client/plugins/ (or the Flathub client's)";

// The name this process was started by, for a system without /proc (a bare chroot), where it
// still leads to the tool's folder.
void rememberInvocation(const char* invokedAs);

// The library the build put beside this tool.
std::string pluginBesideTool();

// The places looked in, in order, when no plug-in is named.
std::vector<std::string> pluginCandidates();

// The first candidate that is there; "" when none is.
std::string findPlugin();

// Whether a command-line argument names a plug-in library rather than a speaker file: an ELF file,
// or a name ending in ".so" (so that a mistyped one is named as the plug-in it was meant to be).
bool namesPlugin(const std::string& argument);

// Splits a command's positional arguments into the plug-in and the rest; the plug-in is found
// when the first argument names none. `problem` says why it cannot be used ("" when it can);
// the path is "" when none is named or found.
std::string pluginAndRest(const std::vector<std::string>& positional, std::vector<std::string>& rest,
                          std::string& problem);

// "Plug-in: PATH (none named; ...)" for a plug-in that was found, not named.
std::string foundPluginLine(const std::string& path);

// Why a speaker file cannot be read: `reason`, or, for a plug-in library given where a speaker
// belongs, that it goes first.
std::string speakerFileProblem(const std::string& path, const std::string& reason);

}  // namespace hosttool

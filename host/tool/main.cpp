// calmvoice-host: loads a plug-in library as the TeamSpeak 3 client does and drives it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/simulator/plugin_library.h"
#include "host/tool/commands.h"
#include "host/tool/files.h"
#include "host/tool/plugin_path.h"

namespace {

// Both the overview and find() walk this table, so its order is the order in the help. The names
// in unknownCommand()'s message are written out by hand and have to be kept in step with it.
const hosttool::Command* const kCommands[] = {&hosttool::kCheckCommand, &hosttool::kRenderCommand,
                                              &hosttool::kGuiCommand};

void overview(std::FILE* stream)
{
    std::fprintf(stream,
                 "usage: calmvoice-host COMMAND [ARGUMENTS] [OPTIONS]\n"
                 "       calmvoice-host COMMAND --help\n"
                 "       calmvoice-host --version\n\n"
                 "Loads a TeamSpeak 3 plug-in library (plug-in API 26) the way the client does and drives it.\n\n"
                 "Commands:\n");
    for (const hosttool::Command* command : kCommands) {
        std::fprintf(stream, "  %-8s %s\n", command->name, command->summary);
    }
    std::fprintf(stream, "  %-8s %s\n\n%s", "help", "this overview; 'help COMMAND' shows that command's help",
                 hosttool::kExitStatusHelp);
}

// Matches the whole name, case included; null tells the caller to report an unknown command.
const hosttool::Command* find(const std::string& name)
{
    for (const hosttool::Command* command : kCommands) {
        if (name == command->name) {
            return command;
        }
    }
    return nullptr;
}

// The build puts the plug-in beside the tool; its own answer says which version that library is.
int version()
{
    std::printf("calmvoice-host %s\n", CALMVOICE_TOOL_VERSION);
    const std::string plugin = hosttool::pluginBesideTool();
    // An unusable path leaves its reason in `error`, which skips the load and is printed below in
    // place of a version.
    std::string error = hosttool::unusableInputReason(plugin, "a plug-in library");
    std::unique_ptr<hostsim::PluginLibrary> library;
    if (error.empty()) {
        library = hostsim::PluginLibrary::load(plugin, true, error);
    }
    // An empty `error` at this point means the library did load but lacks one of the two entry
    // points called below. Either way the exit status stays success, since the tool's own version
    // has been printed.
    if (!library || library->entry().version == nullptr || library->entry().apiVersion == nullptr) {
        std::printf("plug-in %s: %s\n", plugin.c_str(), error.empty() ? "not a Calmvoice plug-in" : error.c_str());
        return hosttool::kExitSuccess;
    }
    std::printf("plug-in %s: version %s, plug-in API %d\n", plugin.c_str(), library->entry().version(),
                library->entry().apiVersion());
    return hosttool::kExitSuccess;
}

int unknownCommand(const std::string& name)
{
    std::fprintf(stderr,
                 "calmvoice-host: %s: unknown command; the commands are check, render and gui\n"
                 "Run 'calmvoice-host --help' for what each does.\n",
                 name.c_str());
    return hosttool::kExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    hosttool::rememberInvocation(argv[0]);
    if (argc < 2) {
        // A missing command is a mistake, so the overview goes to stderr with the usage status;
        // when asked for, it goes to stdout with success.
        std::fprintf(stderr, "calmvoice-host: missing command\n\n");
        overview(stderr);
        return hosttool::kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--version") {
        return version();
    }
    if (command == "--help" || command == "-h" || command == "help") {
        // `help render` runs the render command with `--help`, so the text comes from that command
        // itself. Only the word `help` looks at a second argument: `--help render` prints the
        // overview.
        if (command == "help" && argc > 2) {
            const hosttool::Command* wanted = find(argv[2]);
            return wanted != nullptr ? wanted->run({"--help"}) : unknownCommand(argv[2]);
        }
        overview(stdout);
        return hosttool::kExitSuccess;
    }
    const hosttool::Command* found = find(command);
    if (found == nullptr) {
        return unknownCommand(command);
    }
    // The command receives only the words after its name; with none, argv + 2 equals argv + argc
    // and the vector is empty.
    return found->run(std::vector<std::string>(argv + 2, argv + argc));
}

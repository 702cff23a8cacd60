// calmvoice-host: loads a plug-in library as the TeamSpeak 3 client does and drives it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/tool/commands.h"

namespace {

const hosttool::Command* const kCommands[] = {&hosttool::kCheckCommand, &hosttool::kRenderCommand,
                                              &hosttool::kGuiCommand};

void overview(std::FILE* stream)
{
    std::fprintf(stream,
                 "usage: calmvoice-host COMMAND [ARGUMENTS] [OPTIONS]\n"
                 "       calmvoice-host COMMAND --help\n\n"
                 "Loads a TeamSpeak 3 plug-in library (plug-in API 26) the way the client does and drives it.\n\n"
                 "Commands:\n");
    for (const hosttool::Command* command : kCommands) {
        std::fprintf(stream, "  %-8s %s\n", command->name, command->summary);
    }
    std::fprintf(stream, "  %-8s %s\n\n%s", "help", "this overview; 'help COMMAND' shows that command's help",
                 hosttool::kExitStatusHelp);
}

const hosttool::Command* find(const std::string& name)
{
    for (const hosttool::Command* command : kCommands) {
        if (name == command->name) {
            return command;
        }
    }
    return nullptr;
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
    if (argc < 2) {
        std::fprintf(stderr, "calmvoice-host: missing command\n\n");
        overview(stderr);
        return hosttool::kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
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
    return found->run(std::vector<std::string>(argv + 2, argv + argc));
}

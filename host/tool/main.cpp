// calmvoice-host: loads a plug-in library as the TeamSpeak 3 client does and drives it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/tool/commands.h"

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: calmvoice-host check PLUGIN.so\n"
                 "       calmvoice-host render PLUGIN.so SPEAKER.wav|.flac... -o OUTDIR\n"
                 "                             [--config-dir DIR] [--target DB] [--no-boost]\n"
                 "       calmvoice-host gui PLUGIN.so SPEAKER.wav|.flac... [--config-dir DIR]\n"
                 "                          [--seconds N [--screenshot FILE.png]]\n");
    return hosttool::kExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return usage();
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "check") {
        return hosttool::runCheck(args);
    }
    if (command == "render") {
        return hosttool::runRender(args);
    }
    if (command == "gui") {
        return hosttool::runGui(args);
    }
    return usage();
}

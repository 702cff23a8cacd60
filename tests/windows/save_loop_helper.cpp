// A process that saves the configuration, for the kill test to terminate part-way.
// Usage: save_loop_helper DIRECTORY\ old|new|alternate [SAVES]
//   old: a small state; new: a different, larger one; alternate: old and new in turn;
//   keep: what the file holds, read and saved again. Exits with the number of saves that did not
//   reach the file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings/settings.h"
#include "settings_file/config_file.h"
#include "ts3api/host_functions.h"

namespace {

const char* configDirectory = "";

void getConfigPath(char* path, std::size_t maxLen)
{
    std::snprintf(path, maxLen, "%s", configDirectory);
}

void buildState(bool old)
{
    StoreEdit edit;
    persistentIgnored.clear();
    persistentTargetDBs.clear();
    persistentClientNormalizeOverrides.clear();
    pluginEnabled = !old;
    targetLevelDB = old ? -12.5f : 7.0f;
    const int speakers = old ? 2 : 300;
    for (int i = 0; i < speakers; ++i) {
        const std::string uuid = (old ? "old-" : "new-") + std::to_string(i) + "=";
        persistentTargetDBs[uuid] = static_cast<float>(i % 61 - 30);
        persistentClientNormalizeOverrides[uuid] = i % 2 == 0;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: save_loop_helper DIRECTORY\\ old|new|alternate [SAVES]\n");
        return 2;
    }
    configDirectory = argv[1];
    ts3Functions.getConfigPath = &getConfigPath;
    const std::string mode = argv[2];
    const int saves = argc > 3 ? std::atoi(argv[3]) : 1;
    loadConfig();
    int notWritten = 0;
    for (int i = 0; i < saves; ++i) {
        if (mode != "keep") {
            buildState(mode == "old" || (mode == "alternate" && i % 2 == 0));
        }
        notWritten += saveConfig() == SaveOutcome::Written ? 0 : 1;
    }
    return notWritten;
}

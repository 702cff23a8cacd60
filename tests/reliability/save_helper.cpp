// A process that saves the configuration once, for the crash test to kill at each system call.
// Usage: save_helper DIRECTORY/ old|new [SAVES]
//   old: a small state; new: a different, larger one. SAVES (1) saves of the same state in a row.
// Links the settings store alone, so that nothing but the save path makes file system calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ts3api/host_functions.h"
#include "settings_file/config_file.h"
#include "settings/settings.h"

namespace {

const char* configDirectory = "";

void getConfigPath(char* path, std::size_t maxLen)
{
    std::snprintf(path, maxLen, "%s", configDirectory);
}

void buildState(const std::string& which)
{
    StoreEdit edit;
    persistentIgnored.clear();
    persistentTargetDBs.clear();
    persistentClientNormalizeOverrides.clear();
    if (which == "old") {
        pluginEnabled = false;
        globalNormalize = true;
        targetLevelDB = -12.5f;
        persistentIgnored.insert("old-ignored=");
        persistentTargetDBs["old-target="] = -20.0f;
        persistentClientNormalizeOverrides["old-norm="] = false;
        return;
    }
    pluginEnabled = true;
    globalNormalize = false;
    targetLevelDB = 7.0f;
    for (int i = 0; i < 300; ++i) {
        const std::string uuid = "new-speaker-" + std::to_string(i) + "/identifier=";
        if (i % 3 == 0) {
            persistentIgnored.insert(uuid);
        }
        persistentTargetDBs[uuid] = static_cast<float>(i % 61 - 30);
        persistentClientNormalizeOverrides[uuid] = i % 2 == 0;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: save_helper DIRECTORY/ old|new [SAVES]\n");
        return 2;
    }
    configDirectory = argv[1];
    ts3Functions.getConfigPath = &getConfigPath;
    const int saves = argc > 3 ? std::atoi(argv[3]) : 1;

    // As the plug-in runs: the file is read at start, then changed and saved.
    loadConfig();
    buildState(argv[2]);
    for (int i = 0; i < saves; ++i) {
        saveConfig();
    }
    return 0;
}

// Hostile configuration files: load, save, load into an emptied store, save again. The two
// saved files must be identical (what is saved reads back as itself), an unreadable file must stay
// as it was, and nothing may crash.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "host/simulator/host_simulator.h"
#include "ts3api/host_functions.h"
#include "settings_file/config_file.h"
#include "settings_file/config_text.h"
#include "settings/settings.h"

namespace {

std::string configPath;

// On a RAM file system where there is one: every save syncs, and that need not wear a disk.
void setUp()
{
    char pattern[] = "/dev/shm/calmvoice-config-fuzz-XXXXXX";
    char fallback[] = "/tmp/calmvoice-config-fuzz-XXXXXX";
    const char* directory = mkdtemp(pattern);
    if (directory == nullptr) {
        directory = mkdtemp(fallback);
    }
    if (directory == nullptr) {
        std::perror("config_fuzzer: mkdtemp");
        std::abort();
    }
    hostsim::Host::instance().setConfigDirectory(std::string(directory) + "/");
    ts3Functions = hostsim::Host::instance().functions();
    configPath = std::string(directory) + "/Calmvoice.ini";
}

void writeConfig(const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(configPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string readConfig()
{
    std::ifstream in(configPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Settings that differ from every load value, so a setting the file fails to set shows.
void emptyStore(bool enabled, bool boost, float targetDB)
{
    // As a fresh library holds it: no file is remembered as unread either.
    discardUnreadConfig();
    StoreEdit edit;
    pluginEnabled = enabled;
    globalNormalize = boost;
    targetLevelDB = targetDB;
    persistentIgnored.clear();
    persistentTargetDBs.clear();
    persistentClientNormalizeOverrides.clear();
}

constexpr float kSecondLoadTarget = 123.0f;

[[noreturn]] void fail(const std::string& first, const std::string& second)
{
    std::fprintf(stderr, "config_fuzzer: saving what was loaded is not a fixed point\n--- first save (%zu bytes):\n",
                 first.size());
    std::fwrite(first.data(), 1, first.size(), stderr);
    std::fprintf(stderr, "--- second save (%zu bytes):\n", second.size());
    std::fwrite(second.data(), 1, second.size(), stderr);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = (setUp(), true);
    (void)ready;

    writeConfig(data, size);
    emptyStore(true, true, -10.0f);
    loadConfig();
    saveConfig();
    const std::string first = readConfig();
    // What is no text the file can hold (malformed UTF-16) is never saved over.
    const std::string input(reinterpret_cast<const char*>(data), size);
    ConfigChanges ignored;
    if (!parseConfigText(input, ignored)) {
        if (first != input) {
            fail(first, "(an unreadable file was saved over)");
        }
        return 0;
    }
    if (first.empty() || first.back() != '\n' || first.rfind("pluginEnabled=", 0) != 0) {
        fail(first, "(not made)");
    }

    emptyStore(false, false, kSecondLoadTarget);
    loadConfig();
    saveConfig();
    const std::string second = readConfig();
    if (second != first) {
        fail(first, second);
    }
    return 0;
}

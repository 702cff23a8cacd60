// The text of the configuration file: its line grammar, flags and numbers. Pure functions,
// independent of the process's locale and of the settings lock.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// The file's name in the host's configuration folder, for the plug-in and the tool alike.
constexpr const char* kConfigFileName = "Calmvoice.ini";

// Everything the file stores, as one consistent copy; the defaults are the values at library load.
struct ConfigState {
    bool pluginEnabled = true;
    bool globalNormalize = true;
    float targetLevelDB = -10.0f;
    std::set<std::string> persistentIgnored;
    std::map<std::string, float> persistentTargetDBs;
    std::map<std::string, bool> persistentClientNormalizeOverrides;
};

// What a file read asks for; applying it only adds and overwrites.
struct ConfigChanges {
    std::optional<bool> pluginEnabled;
    std::optional<bool> globalNormalize;
    std::optional<float> targetLevelDB;
    std::set<std::string> ignored;
    std::map<std::string, float> targetDBs;
    std::map<std::string, bool> normalizeOverrides;
};

// True exactly for "1" and "true".
bool readConfigFlag(std::string_view value);

// As strtof in the C locale reads the leading number; false when none is there or when the
// conversion reports a range error (overflow, and underflow too: both are ERANGE), or gives a
// subnormal value, which no saved file could hold.
bool readConfigNumber(std::string_view value, float& number);

// The float widened to double and printed as %.6g in the C locale.
std::string writeConfigNumber(float number);

// Splits at the last "="; false for an empty line, a comment ("#", ";") or a line without "=".
bool splitConfigLine(std::string_view line, std::string_view& key, std::string_view& value);

// What a key names: one of the global keys exactly, else the first of the prefixes it begins
// with; `identifier` is then what follows the prefix.
enum class ConfigKey { PluginEnabled, GlobalNormalize, TargetLevel, Ignore, Target, Norm, None };
ConfigKey classifyConfigKey(std::string_view key, std::string_view& identifier);

// Records what one line (without its line feed) asks for; later lines override earlier ones.
// One carriage return at the line's end, right before the line feed or the end of the file,
// ends the line as well; every other byte stays where it is.
void parseConfigLine(std::string_view line, ConfigChanges& changes);

// The whole file, every line ended by a line feed.
std::string writeConfigText(const ConfigState& state);

#include "settings_file/config_text.h"

#include <cmath>
#include <charconv>
#include <system_error>
#include <utility>

#include "settings_file/number_reading.h"

namespace {

constexpr std::string_view kPluginEnabledKey = "pluginEnabled";
constexpr std::string_view kGlobalNormalizeKey = "globalNormalize";
constexpr std::string_view kTargetLevelKey = "targetLevelDB";
constexpr std::string_view kIgnorePrefix = "ignore_";
constexpr std::string_view kTargetPrefix = "target_";
constexpr std::string_view kNormPrefix = "norm_";

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

void appendFlag(std::string& text, bool flag)
{
    text += flag ? '1' : '0';
}

// An identifier holding a line feed would write lines of its own; it is never stored.
bool writableIdentifier(const std::string& identifier)
{
    return identifier.find('\n') == std::string::npos;
}

}  // namespace

bool readConfigFlag(std::string_view value)
{
    return value == "1" || value == "true";
}

bool readConfigNumber(std::string_view value, float& number)
{
    const LeadingNumber read = readLeadingNumber(value);
    // A subnormal level is refused even where strtof reports no range error (an exact one such
    // as 0x1p-140): its six-digit form would be an underflow, so it could not survive a save.
    if (read.length == 0 || read.rangeError || std::fpclassify(read.value) == FP_SUBNORMAL) {
        return false;
    }
    number = read.value;
    return true;
}

std::string writeConfigNumber(float number)
{
    // to_chars in general format with a precision is %.*g in the C locale, by definition.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(number),
                                      std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

bool splitConfigLine(std::string_view line, std::string_view& key, std::string_view& value)
{
    if (line.empty() || line.front() == '#' || line.front() == ';') {
        return false;
    }
    const std::size_t equals = line.rfind('=');
    if (equals == std::string_view::npos) {
        return false;
    }
    key = line.substr(0, equals);
    value = line.substr(equals + 1);
    return true;
}

ConfigKey classifyConfigKey(std::string_view key, std::string_view& identifier)
{
    identifier = {};
    if (key == kPluginEnabledKey) {
        return ConfigKey::PluginEnabled;
    }
    if (key == kGlobalNormalizeKey) {
        return ConfigKey::GlobalNormalize;
    }
    if (key == kTargetLevelKey) {
        return ConfigKey::TargetLevel;
    }
    for (const auto& [prefix, kind] : {std::pair{kIgnorePrefix, ConfigKey::Ignore},
                                       std::pair{kTargetPrefix, ConfigKey::Target},
                                       std::pair{kNormPrefix, ConfigKey::Norm}}) {
        if (startsWith(key, prefix)) {
            identifier = key.substr(prefix.size());
            return kind;
        }
    }
    return ConfigKey::None;
}

void parseConfigLine(std::string_view line, ConfigChanges& changes)
{
    // A file saved by a Windows editor ends its lines with CR LF; only that one CR goes.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    std::string_view key;
    std::string_view value;
    if (!splitConfigLine(line, key, value)) {
        return;
    }
    float number = 0.0f;
    std::string_view identifier;
    switch (classifyConfigKey(key, identifier)) {
    case ConfigKey::PluginEnabled:
        changes.pluginEnabled = readConfigFlag(value);
        break;
    case ConfigKey::GlobalNormalize:
        changes.globalNormalize = readConfigFlag(value);
        break;
    case ConfigKey::TargetLevel:
        if (readConfigNumber(value, number)) {
            changes.targetLevelDB = number;
        }
        break;
    case ConfigKey::Ignore:
        if (readConfigFlag(value)) {
            changes.ignored.emplace(identifier);
        }
        break;
    case ConfigKey::Target:
        if (readConfigNumber(value, number)) {
            changes.targetDBs[std::string(identifier)] = number;
        }
        break;
    case ConfigKey::Norm:
        changes.normalizeOverrides[std::string(identifier)] = readConfigFlag(value);
        break;
    case ConfigKey::None:
        break;
    }
}

std::string writeConfigText(const ConfigState& state)
{
    std::string text;
    text += kPluginEnabledKey;
    text += '=';
    appendFlag(text, state.pluginEnabled);
    text += '\n';
    text += kGlobalNormalizeKey;
    text += '=';
    appendFlag(text, state.globalNormalize);
    text += '\n';
    text += kTargetLevelKey;
    text += '=';
    text += writeConfigNumber(state.targetLevelDB);
    text += '\n';
    for (const std::string& identifier : state.persistentIgnored) {
        if (writableIdentifier(identifier)) {
            text.append(kIgnorePrefix).append(identifier).append("=1\n");
        }
    }
    for (const auto& [identifier, level] : state.persistentTargetDBs) {
        if (writableIdentifier(identifier)) {
            text.append(kTargetPrefix).append(identifier).append("=").append(writeConfigNumber(level));
            text += '\n';
        }
    }
    for (const auto& [identifier, boost] : state.persistentClientNormalizeOverrides) {
        if (writableIdentifier(identifier)) {
            text.append(kNormPrefix).append(identifier).append("=");
            appendFlag(text, boost);
            text += '\n';
        }
    }
    return text;
}

#include "host/tool/config.h"

#include <string_view>
#include <vector>

#include "settings/config_text.h"

namespace hosttool {

namespace {

// Whole lines without their line feed, the last one also where the text does not end in one.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// Read with the plug-in's own grammar, so the report says what the plug-in will apply.
ConfigChanges readAsThePluginDoes(const std::string& text)
{
    ConfigChanges changes;
    for (const std::string_view line : splitLines(text)) {
        parseConfigLine(line, changes);
    }
    return changes;
}

}  // namespace

std::string applyOverrides(const std::string& original, const ConfigOverrides& overrides)
{
    std::string result;
    for (std::string_view line : splitLines(original)) {
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::string_view key;
        std::string_view value;
        if (splitConfigLine(line, key, value) &&
            ((key == "targetLevelDB" && overrides.targetDB) || (key == "globalNormalize" && overrides.noBoost))) {
            continue;
        }
        result.append(line);
        result += '\n';
    }
    if (overrides.targetDB) {
        result += "targetLevelDB=" + writeConfigNumber(*overrides.targetDB) + "\n";
    }
    if (overrides.noBoost) {
        result += "globalNormalize=0\n";
    }
    return result;
}

GlobalSettings readGlobalSettings(const std::string& text)
{
    const ConfigChanges changes = readAsThePluginDoes(text);
    GlobalSettings settings;
    settings.enabled = changes.pluginEnabled.value_or(settings.enabled);
    settings.boost = changes.globalNormalize.value_or(settings.boost);
    settings.targetDB = changes.targetLevelDB.value_or(settings.targetDB);
    return settings;
}

SpeakerSettings readSpeakerSettings(const std::string& text, const std::string& uniqueIdentifier)
{
    const ConfigChanges changes = readAsThePluginDoes(text);
    SpeakerSettings settings;
    settings.ignored = changes.ignored.count(uniqueIdentifier) != 0;
    if (const auto level = changes.targetDBs.find(uniqueIdentifier); level != changes.targetDBs.end()) {
        settings.targetDB = level->second;
    }
    if (const auto boost = changes.normalizeOverrides.find(uniqueIdentifier); boost != changes.normalizeOverrides.end()) {
        settings.boost = boost->second;
    }
    return settings;
}

}  // namespace hosttool

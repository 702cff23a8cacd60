#include "host/tool/config.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace hosttool {

namespace {

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
        // A carriage return ending the line is part of a CR LF line end, as the plug-in reads it.
        if (!lines.back().empty() && lines.back().back() == '\r') {
            lines.back().pop_back();
        }
    }
    return lines;
}

// Key and value split at the last "=", as the plug-in splits them.
bool splitLine(const std::string& line, std::string& key, std::string& value)
{
    const std::size_t equals = line.rfind('=');
    if (line.empty() || line[0] == '#' || line[0] == ';' || equals == std::string::npos) {
        return false;
    }
    key = line.substr(0, equals);
    value = line.substr(equals + 1);
    return true;
}

bool flagValue(const std::string& value)
{
    return value == "1" || value == "true";
}

// As the plug-in reads a level: a number in the C notation, not out of float range, not subnormal.
bool levelValue(const std::string& value, float& level)
{
    char* end = nullptr;
    errno = 0;
    const float number = std::strtof(value.c_str(), &end);
    if (end == value.c_str() || errno == ERANGE || std::fpclassify(number) == FP_SUBNORMAL) {
        return false;
    }
    level = number;
    return true;
}

std::string formatLevel(float level)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.6g", double(level));
    return text;
}

}  // namespace

std::string applyOverrides(const std::string& original, const ConfigOverrides& overrides)
{
    std::string result;
    for (const std::string& line : splitLines(original)) {
        std::string key;
        std::string value;
        if (splitLine(line, key, value) &&
            ((key == "targetLevelDB" && overrides.targetDB) || (key == "globalNormalize" && overrides.noBoost))) {
            continue;
        }
        result += line + "\n";
    }
    if (overrides.targetDB) {
        result += "targetLevelDB=" + formatLevel(*overrides.targetDB) + "\n";
    }
    if (overrides.noBoost) {
        result += "globalNormalize=0\n";
    }
    return result;
}

GlobalSettings readGlobalSettings(const std::string& text)
{
    GlobalSettings settings;
    for (const std::string& line : splitLines(text)) {
        std::string key;
        std::string value;
        if (!splitLine(line, key, value)) {
            continue;
        }
        if (key == "pluginEnabled") {
            settings.enabled = flagValue(value);
        } else if (key == "globalNormalize") {
            settings.boost = flagValue(value);
        } else if (key == "targetLevelDB") {
            levelValue(value, settings.targetDB);
        }
    }
    return settings;
}

SpeakerSettings readSpeakerSettings(const std::string& text, const std::string& uniqueIdentifier)
{
    SpeakerSettings settings;
    for (const std::string& line : splitLines(text)) {
        std::string key;
        std::string value;
        if (!splitLine(line, key, value)) {
            continue;
        }
        float level = 0.0f;
        if (key == "ignore_" + uniqueIdentifier && flagValue(value)) {
            settings.ignored = true;
        } else if (key == "target_" + uniqueIdentifier && levelValue(value, level)) {
            settings.targetDB = level;
        } else if (key == "norm_" + uniqueIdentifier) {
            settings.boost = flagValue(value);
        }
    }
    return settings;
}

}  // namespace hosttool

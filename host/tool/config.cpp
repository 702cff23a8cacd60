#include "host/tool/config.h"

#include <cerrno>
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
        const bool flag = value == "1" || value == "true";
        if (key == "pluginEnabled") {
            settings.enabled = flag;
        } else if (key == "globalNormalize") {
            settings.boost = flag;
        } else if (key == "targetLevelDB") {
            char* end = nullptr;
            errno = 0;
            const float level = std::strtof(value.c_str(), &end);
            if (end != value.c_str() && errno != ERANGE) {
                settings.targetDB = level;
            }
        }
    }
    return settings;
}

}  // namespace hosttool

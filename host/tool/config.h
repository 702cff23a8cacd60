// The settings a render starts from: the plug-in's own configuration file, with command-line overrides.
#pragma once

#include <optional>
#include <string>

namespace hosttool {

struct ConfigOverrides {
    std::optional<float> targetDB;
    bool noBoost = false;
};

// Text of a Calmvoice.ini: `original` with every line for an overridden key dropped and the
// overrides appended, so the plug-in reads them the way it reads a file the client saved.
std::string applyOverrides(const std::string& original, const ConfigOverrides& overrides);

// What the file's global lines say, for the report; defaults where a line is missing or unreadable.
struct GlobalSettings {
    bool enabled = true;
    bool boost = true;
    float targetDB = -10.0f;
};
GlobalSettings readGlobalSettings(const std::string& text);

// What the file remembers for one speaker, by unique identifier, as the plug-in applies it.
struct SpeakerSettings {
    bool ignored = false;
    std::optional<float> targetDB;
    std::optional<bool> boost;
};
SpeakerSettings readSpeakerSettings(const std::string& text, const std::string& uniqueIdentifier);

}  // namespace hosttool

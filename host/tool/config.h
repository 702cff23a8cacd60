// The settings a render starts from: the plug-in's own configuration file, with command-line overrides.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings_file/config_text.h"

namespace hosttool {

// The Calmvoice.ini in `folder`, with or without its trailing "/".
std::string settingsFilePath(const std::string& folder);

// "" when `folder` holds no Calmvoice.ini or one the plug-in can read without waiting (an empty
// one too); otherwise why not, for a message naming the file.
std::string unusableSettingsFile(const std::string& folder);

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

// One line per line of `text` that the plug-in skips, reads other than as written, or takes in a
// value the dialogs would never write; `identifiers` are the unique identifiers of the speakers
// present, so that a remembered line for someone else is seen beside them.
std::vector<std::string> reviewConfigText(const std::string& text, const std::vector<std::string>& identifiers,
                                          const ConfigOverrides& overrides = {});

// The lines of `text` that the plug-in's next save will not write again, since they hold nothing it
// keeps (comments, lines without a key it knows, values it cannot read, an ignore mark that is off),
// each as "line N: TEXT".
std::vector<std::string> linesASaveDrops(const std::string& text);

}  // namespace hosttool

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
    bool quietPauses = false;
};

// Text of a Calmvoice.ini: `original`'s lines as the plug-in reads them (UTF-8, each ended by a line
// feed), without those for an overridden key, and the overrides appended, so the plug-in reads them
// the way it reads a file the client saved. Of a file the plug-in cannot read, only the overrides.
std::string applyOverrides(const std::string& original, const ConfigOverrides& overrides);

// What the file's global lines say, for the report; defaults where a line is missing or unreadable.
struct GlobalSettings {
    bool enabled = true;
    bool boost = true;
    float targetDB = -10.0f;
    bool quietPauses = false;
};
GlobalSettings readGlobalSettings(const std::string& text);

// What the file remembers for one speaker, by unique identifier, as the plug-in applies it.
struct SpeakerSettings {
    bool ignored = false;
    std::optional<float> targetDB;
    std::optional<bool> boost;
};
SpeakerSettings readSpeakerSettings(const std::string& text, const std::string& uniqueIdentifier);

// What is said, in place of its lines, of a settings file at `file` that the plug-in cannot read.
std::string unreadableSettingsFileNote(const std::string& file);

// One line per line of `text` that the plug-in skips, reads other than as written, or takes in a
// value the dialogs would never write, numbered and shown as the plug-in reads the lines;
// `identifiers` are the unique identifiers of the speakers present, so that a remembered line for
// someone else is seen beside them. None for a file the plug-in cannot read.
std::optional<std::vector<std::string>> reviewConfigText(const std::string& text,
                                                         const std::vector<std::string>& identifiers,
                                                         const ConfigOverrides& overrides = {});

// The lines of `text` that the plug-in's next save will not write again, since they hold nothing it
// keeps (comments, lines without a key it knows, values it cannot read, an ignore mark or quiet pauses that is off),
// each as "line N: TEXT" as the plug-in reads it. None for a file the plug-in cannot read, which
// it never saves over.
std::optional<std::vector<std::string>> linesASaveDrops(const std::string& text);

}  // namespace hosttool

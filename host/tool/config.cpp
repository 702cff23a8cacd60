/*
 * Tells what the plug-in will make of a settings file, and builds the text a render uses in its
 * place. The text goes through the plug-in's own reading functions, so the notes and the settings
 * cannot drift from what the plug-in applies. reviewConfigText and linesASaveDrops go line by
 * line, sort each key with classifyConfigKey and return numbered notes; applyOverrides rewrites
 * the text with the command line's values; readGlobalSettings and readSpeakerSettings look up the
 * parsed result. Nothing here writes a file. The line-by-line functions return no value for
 * unreadable text, which differs from an empty list, meaning nothing to note.
 */
#include "host/tool/config.h"

#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "host/tool/files.h"
#include "settings_file/config_text.h"
#include "settings_file/number_reading.h"

namespace hosttool {

namespace {

// The file's lines as the plug-in reads them; none for a file it cannot read.
std::optional<std::vector<std::string>> linesAsThePluginReads(std::string_view text)
{
    // Each line is copied, so the result does not depend on how long the reader's views stay
    // valid. Lines collected before a failure are thrown away with it.
    std::vector<std::string> lines;
    if (!readConfigLines(text, [&lines](std::string_view line) { lines.emplace_back(line); })) {
        return std::nullopt;
    }
    return lines;
}

// Read with the plug-in's own reading, so the report says what the plug-in will apply: nothing
// of a file it cannot read.
ConfigChanges readAsThePluginDoes(const std::string& text)
{
    ConfigChanges changes;
    parseConfigText(text, changes);
    return changes;
}

// A hand-edited line can be any length; the note shows its start.
constexpr std::size_t kShownLineBytes = 80;

// A line of 80 bytes is shown whole; one of 81 shows its first 80 and "...".
std::string shownLine(std::string_view line)
{
    return line.size() > kShownLineBytes ? std::string(line.substr(0, kShownLineBytes)) + "..." : std::string(line);
}

// The range the plug-in's dialogs offer and write.
constexpr float kDialogMinDB = -30.0f;
// Both ends belong to the range. levelProblem's message spells out "-30 to 30 dB" as text, so a
// change here needs one there.
constexpr float kDialogMaxDB = 30.0f;

// %g leaves out zeros at the end: -6.0f gives "-6 dB" and 2.5f gives "2.5 dB".
std::string decibels(float level)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g dB", double(level));
    return text;
}

// How many bytes of `text` the plug-in's number reader (strtof in the C locale) takes.
std::size_t numberLength(std::string_view text)
{
    // Made once and kept for the whole run. With the process's own locale, a system that writes
    // decimals with a comma could take all of "1,5", and the comma note below would never appear.
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
    // strtof_l needs a NUL at the end, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    strtof_l(copy.c_str(), &end, c);
    // For "-6 dB" this is 2; for text that starts with no number, `end` stays at the start and the
    // result is 0.
    return std::size_t(end - copy.c_str());
}

// How the plug-in reads a level that is not a plain decimal number: only the number it starts with.
std::string unplainLevelProblem(std::string_view value, float level)
{
    // Expects a value that readConfigNumber has accepted, with `level` as its result. An empty
    // return means the value is a plain number.
    const std::size_t start = value.find_first_not_of(" \t");
    const std::string_view number = start == std::string_view::npos ? value : value.substr(start);
    const bool sign = !number.empty() && (number[0] == '-' || number[0] == '+');
    // Tested first because strtof takes hexadecimal: it would use up all of "0x10" as 16, leave no
    // rest, and the value would pass for plain. The sign is stepped over so that "-0x10" is found
    // too.
    if (number.substr(sign ? 1 : 0, 2) == "0x" || number.substr(sign ? 1 : 0, 2) == "0X") {
        return "a hexadecimal number; the plug-in reads it as " + decibels(level) + "; write " +
               writeConfigNumber(level) + " if that is meant";
    }
    // Anything but 0 here means blanks came first. From this point on `number` and `value` are the
    // same text.
    if (start != 0) {
        return "space before the number; the plug-in reads " + decibels(level) + "; write it without the space";
    }
    // Splits the value where the plug-in stops reading; `rest` is what it ignores.
    const std::size_t used = numberLength(number);
    const std::string_view rest = number.substr(used);
    const std::string written = writeConfigNumber(level);
    // "1,5" is read as 1 with the rest ",5". The suggestion puts the two back together around a
    // point, giving "1.5". This has to come before the general case, which would suggest the
    // shortened number.
    if (!rest.empty() && rest[0] == ',') {
        return "a comma is no decimal point here; the plug-in reads " + decibels(level) + " and skips \"" +
               std::string(rest) + "\"; write " + std::string(number.substr(0, used)) + "." +
               std::string(rest.substr(1)) + " for a fraction";
    }
    // "-6 dB" is read as -6 with " dB" skipped, so the level is right but the note still tells
    // what was ignored.
    if (!rest.empty()) {
        return "text after the number; the plug-in reads " + decibels(level) + " and skips \"" + std::string(rest) +
               "\"; write " + written;
    }
    return {};
}

// Returns the first problem that applies. The order runs from lines the plug-in skips, through
// numbers it reads in part, to plain numbers outside the dialogs' range, so "40dB" gets the note
// about its text and not the one about its range.
std::string levelProblem(std::string_view value)
{
    float level = 0.0f;
    // Looks at the number before readConfigNumber does, to give an infinity or NaN its own reason
    // rather than "not a number". A length of 0 means no number was found, and the next test
    // reports that.
    if (const LeadingNumber read = readLeadingNumber(value); read.length != 0 && !std::isfinite(read.value)) {
        return "an infinity or NaN is no level the plug-in can read; it skips the line";
    }
    // Also fills `level`, which the tests below describe; they must not run when it fails.
    if (!readConfigNumber(value, level)) {
        return "not a number; the plug-in skips the line";
    }
    if (std::string problem = unplainLevelProblem(value, level); !problem.empty()) {
        return problem;
    }
    if (level >= kDialogMinDB && level <= kDialogMaxDB) {
        return {};
    }
    char text[128];
    std::snprintf(text, sizeof(text), "level %g dB is outside the dialogs' -30 to 30 dB; the plug-in uses it as it is",
                  double(level));
    return text;
}

// Other values are not refused, just read one way or the other. readConfigFlag decides which, so
// the note gives the plug-in's answer and not a guess made here.
std::string flagProblem(std::string_view value)
{
    if (value == "0" || value == "1") {
        return {};
    }
    return std::string("neither 0 nor 1; the plug-in reads it as ") + (readConfigFlag(value) ? "1 (on)" : "0 (off)");
}

// Used for the speakers of this render in identifierProblem's last note.
std::string joinedIdentifiers(const std::vector<std::string>& identifiers)
{
    std::string text;
    for (const std::string& identifier : identifiers) {
        text += (text.empty() ? "" : ", ") + identifier;
    }
    return text;
}

// Why the plug-in finds no key in a line it does not skip as a comment or blank.
std::string unmatchedProblem(std::string_view line, std::string_view key)
{
    // Tested before the spaces, since a line without "=" has no key to correct.
    if (line.find('=') == std::string_view::npos) {
        return "holds no \"=\"; the plug-in skips the line";
    }
    const std::size_t first = key.find_first_not_of(" \t");
    const std::size_t last = key.find_last_not_of(" \t");
    // For a key of blanks alone, `first` is npos and the key is left as it is, because there is no
    // last character to measure to.
    const std::string_view trimmed = first == std::string_view::npos ? key : key.substr(first, last - first + 1);
    std::string_view identifier;
    // "targetLevelDB = -6" has the key "targetLevelDB " with a space at its end, which matches
    // nothing; trimmed, it does. The advice is given only when trimming turns the key into a known
    // one, so an unknown key with spaces gets the general note.
    if (trimmed != key && classifyConfigKey(trimmed, identifier) != ConfigKey::None) {
        return "matches no key: spaces around \"=\" belong to the key; write " + std::string(trimmed) + "=";
    }
    return "matches no key; the plug-in skips the line";
}

// A TeamSpeak unique identifier is 20 bytes in base64: 27 characters and the "=" that ends it.
constexpr std::size_t kIdentifierBodyLength = 27;

// 20 bytes are 160 bits and a base64 character holds 6, so 26 characters carry 156 bits and a 27th
// the last 4. Length and alphabet together make a guess about the form; they do not show that such
// a client exists.
bool looksLikeIdentifierWithoutItsEnd(std::string_view identifier)
{
    return identifier.size() == kIdentifierBodyLength &&
           identifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") ==
               std::string_view::npos;
}

// Whom a remembered line names: the line to write where its "=" was taken for the key's end.
std::string identifierProblem(std::string_view key, std::string_view identifier, std::string_view value,
                              const std::vector<std::string>& identifiers)
{
    // The key ends at the line's last "=", so an identifier written with just one "=" before the
    // value loses its own. `meant` puts it back for the comparison.
    const std::string meant = std::string(identifier) + "=";
    // The corrected line needs two signs: one ends the identifier, the other separates the value.
    // A key K with the value 1 gives "K==1".
    const std::string line = std::string(key) + "==" + std::string(value);
    // An exact match comes first: the line names a speaker of this render, and there is nothing to
    // correct.
    if (std::find(identifiers.begin(), identifiers.end(), identifier) != identifiers.end()) {
        return {};
    }
    // A speaker of this render fits once "=" is added, so the note can name that speaker. The test
    // on the form below covers identifiers this render does not know.
    if (std::find(identifiers.begin(), identifiers.end(), meant) != identifiers.end()) {
        return "names \"" + std::string(identifier) + "\", but this render's speaker has the unique identifier \"" +
               meant + "\" (the plug-in takes the key up to the last \"=\"); write " + line;
    }
    if (looksLikeIdentifierWithoutItsEnd(identifier)) {
        return "a unique identifier ends in \"=\", and the line needs a second one before the value: the plug-in "
               "reads it as \"" + std::string(identifier) + "\", whom no client has; write " + line;
    }
    // The identifier may well be right for someone else, so the note says whom the render does
    // have rather than calling the line wrong.
    return "names the speaker \"" + std::string(identifier) + "\", none of this render's: " +
           joinedIdentifiers(identifiers);
}

}  // namespace

// Adds a slash only where the folder does not end in one: "cfg" and "cfg/" give the same path.
std::string settingsFilePath(const std::string& folder)
{
    return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + kConfigFileName;
}

std::string unusableSettingsFile(const std::string& folder)
{
    const std::string file = settingsFilePath(folder);
    // A file that does not exist is no problem, so the reason is empty; the plug-in's defaults
    // then apply. Only a file that is there is tested for use.
    if (access(file.c_str(), F_OK) != 0) {
        return {};
    }
    return unusableInputReason(file, "a settings file", true);
}

std::string unreadableSettingsFileNote(const std::string& file)
{
    return "Settings file: " + file +
           " cannot be read: it is no text the plug-in reads (UTF-8, or well-formed UTF-16 without NUL characters); "
           "the plug-in applies none of it (its defaults apply) and never saves over it";
}

std::optional<std::vector<std::string>> reviewConfigText(const std::string& text,
                                                         const std::vector<std::string>& identifiers,
                                                         const ConfigOverrides& overrides)
{
    // Must outlive the loop below: its string_views, and the keys and values cut from them, point
    // into these strings.
    const std::optional<std::vector<std::string>> lines = linesAsThePluginReads(text);
    if (!lines) {
        return std::nullopt;
    }
    std::vector<std::string> notes;
    std::size_t number = 0;
    for (const std::string_view line : *lines) {
        // Counts every line, blank ones and comments too, so the number matches what an editor
        // shows.
        ++number;
        std::string_view key;
        std::string_view value;
        std::string problem;
        if (!splitConfigLine(line, key, value)) {
            // A line that does not split is silent when it is empty or a comment. The mark has to
            // be the first character: a "#" after a space gets a note.
            if (!line.empty() && line.front() != '#' && line.front() != ';') {
                problem = unmatchedProblem(line, line);
            }
        } else {
            std::string_view identifier;
            const ConfigKey kind = classifyConfigKey(key, identifier);
            // These three kinds carry a speaker's identifier in the key, so they get a second test
            // for whom they name.
            const bool remembered = kind == ConfigKey::Ignore || kind == ConfigKey::Target || kind == ConfigKey::Norm;
            if (kind == ConfigKey::None) {
                problem = unmatchedProblem(line, key);
            } else if (kind == ConfigKey::TargetLevel || kind == ConfigKey::Target) {
                // Both kinds of level go through the same test; all remaining known kinds are
                // flags.
                problem = levelProblem(value);
            } else {
                problem = flagProblem(value);
            }
            // Names the option that makes this line irrelevant in the render. The target override
            // is tested for being set, not for its value, so one of 0 dB counts. The options act
            // on global keys, so a speaker's own line is never marked as replaced.
            const char* replacedBy = kind == ConfigKey::TargetLevel && overrides.targetDB         ? "--target"
                                     : kind == ConfigKey::GlobalNormalize && overrides.noBoost   ? "--no-boost"
                                     : kind == ConfigKey::QuietPauses && overrides.quietPauses ? "--quiet-pauses"
                                                                                                 : nullptr;
            // The remark goes only onto a line that already has a problem; a correct line that is
            // replaced gets no note.
            if (!problem.empty() && replacedBy != nullptr) {
                problem += std::string(" (but ") + replacedBy + " replaces the line in this render)";
            }
            if (remembered) {
                const std::string identity = identifierProblem(key, identifier, value, identifiers);
                // The value and the identifier can both be wrong. The separator is added only when
                // there is text on both sides.
                problem += (problem.empty() || identity.empty() ? "" : "; ") + identity;
            }
        }
        if (!problem.empty()) {
            notes.push_back("line " + std::to_string(number) + ": " + shownLine(line) + ": " + problem);
        }
    }
    return notes;
}

// Lists the lines whose content the plug-in would not write back when it saves: comments, unknown
// keys, and values it does not keep. Each is shown with its number, so the user can look it up in
// the file.
std::optional<std::vector<std::string>> linesASaveDrops(const std::string& text)
{
    const std::optional<std::vector<std::string>> lines = linesAsThePluginReads(text);
    if (!lines) {
        return std::nullopt;
    }
    std::vector<std::string> dropped;
    std::size_t number = 0;
    for (const std::string_view line : *lines) {
        ++number;
        if (line.empty()) {
            continue;  // nobody misses an empty line
        }
        std::string_view key;
        std::string_view value;
        // Starts as false, so a line that does not split, or a kind the switch does not name,
        // counts as dropped.
        bool kept = false;
        if (splitConfigLine(line, key, value)) {
            std::string_view identifier;
            float level = 0.0f;
            switch (classifyConfigKey(key, identifier)) {
            case ConfigKey::PluginEnabled:
            case ConfigKey::GlobalNormalize:
            case ConfigKey::Norm:
                // Kept whatever the value is, since any text reads as on or off and that state is
                // written again.
                kept = true;
                break;
            case ConfigKey::TargetLevel:
            case ConfigKey::Target:
                // A level that cannot be read is never applied, so there is nothing to save.
                // `level` is needed for the call alone.
                kept = readConfigNumber(value, level);
                break;
            case ConfigKey::QuietPauses:  // written only when on, as an ignore mark is
            case ConfigKey::Ignore:
                // "quietPauses=0" is reported as dropped: off is expressed by having no line.
                kept = readConfigFlag(value);
                break;
            case ConfigKey::None:
                break;
            }
        }
        if (!kept) {
            dropped.push_back("line " + std::to_string(number) + ": " + shownLine(line));
        }
    }
    return dropped;
}

// Builds the text that a render reads in place of the user's file. Lines that an override replaces
// are left out and the new ones added at the end, so each overridden key stands in the result
// once.
std::string applyOverrides(const std::string& original, const ConfigOverrides& overrides)
{
    // A mark first, which the plug-in skips, so that whatever the first line starts with (a second
    // mark, a NUL byte) is read as part of it and never as the text's encoding.
    std::string result(kUtf8ByteOrderMark);
    // Of a file the plug-in cannot read, it applies nothing: the overrides alone say the same.
    const std::vector<std::string> lines = linesAsThePluginReads(original).value_or(std::vector<std::string>{});
    for (const std::string_view line : lines) {
        std::string_view key;
        std::string_view value;
        // Compares whole keys, as the plug-in does. "targetLevelDB " with a space stays in the
        // text, where it has no effect. A speaker's own level or boost line stays as well and
        // still applies to that speaker.
        if (splitConfigLine(line, key, value) &&
            ((key == "targetLevelDB" && overrides.targetDB) || (key == "globalNormalize" && overrides.noBoost) ||
             (key == "quietPauses" && overrides.quietPauses))) {
            continue;
        }
        // Lines are joined with "\n" again, whatever ended them in the original.
        result.append(line);
        result += '\n';
    }
    // Tests whether a target was given, so 0 dB is written like any other.
    if (overrides.targetDB) {
        result += "targetLevelDB=" + writeConfigNumber(*overrides.targetDB) + "\n";
    }
    if (overrides.noBoost) {
        // The option turns boosting off, so it is written as 0, while quietPauses below is written
        // as 1. Neither can switch its setting the other way; without the option the file's own
        // line stands.
        result += "globalNormalize=0\n";
    }
    if (overrides.quietPauses) {
        result += "quietPauses=1\n";
    }
    return result;
}

// A key the text does not set keeps the value GlobalSettings starts with, so those starting values
// have to agree with the plug-in's own defaults. Unreadable text gives the defaults throughout.
GlobalSettings readGlobalSettings(const std::string& text)
{
    const ConfigChanges changes = readAsThePluginDoes(text);
    GlobalSettings settings;
    settings.enabled = changes.pluginEnabled.value_or(settings.enabled);
    settings.boost = changes.globalNormalize.value_or(settings.boost);
    settings.targetDB = changes.targetLevelDB.value_or(settings.targetDB);
    settings.quietPauses = changes.quietPauses.value_or(settings.quietPauses);
    return settings;
}

// Looks the speaker up by the exact identifier, with the "=" at its end. A speaker the text does
// not mention keeps what SpeakerSettings starts with.
SpeakerSettings readSpeakerSettings(const std::string& text, const std::string& uniqueIdentifier)
{
    const ConfigChanges changes = readAsThePluginDoes(text);
    SpeakerSettings settings;
    // Being in the set is the whole mark; there is no value to read.
    settings.ignored = changes.ignored.count(uniqueIdentifier) != 0;
    if (const auto level = changes.targetDBs.find(uniqueIdentifier); level != changes.targetDBs.end()) {
        settings.targetDB = level->second;
    }
    // Tests for an entry rather than for its value, so a speaker set to "off" is copied as off and
    // not mistaken for one without a setting.
    if (const auto boost = changes.normalizeOverrides.find(uniqueIdentifier); boost != changes.normalizeOverrides.end()) {
        settings.boost = boost->second;
    }
    return settings;
}

}  // namespace hosttool

// The text of the configuration file: its line grammar, flags and numbers. Pure functions,
// independent of the process's locale and of the settings lock.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// The file's name in the host's configuration folder, for the plug-in and the tool alike.
constexpr const char* kConfigFileName = "Calmvoice.ini";

// Far above any real file; what is longer (or endless) is not a settings file. A save never writes
// more, so that the next start can read whatever was saved.
constexpr std::size_t kMaxConfigFileSize = std::size_t{64} << 20;

// Everything the file stores, as one consistent copy; the defaults are the values at library load.
struct ConfigState {
    bool pluginEnabled = true;
    bool globalNormalize = true;
    float targetLevelDB = -10.0f;
    bool quietPauses = false;
    std::set<std::string> persistentIgnored;
    std::map<std::string, float> persistentTargetDBs;
    std::map<std::string, bool> persistentClientNormalizeOverrides;
};

// What a file read asks for; applying it only adds and overwrites.
struct ConfigChanges {
    std::optional<bool> pluginEnabled;
    std::optional<bool> globalNormalize;
    std::optional<float> targetLevelDB;
    std::optional<bool> quietPauses;
    std::set<std::string> ignored;
    std::map<std::string, float> targetDBs;
    std::map<std::string, bool> normalizeOverrides;
};

// True exactly for "1" and "true".
bool readConfigFlag(std::string_view value);

// As strtof in the C locale reads the leading number; false when none is there or when the
// conversion reports a range error (overflow, and underflow too: both are ERANGE), or gives a
// subnormal value, which no saved file could hold, or an infinity or NaN, which is no level.
bool readConfigNumber(std::string_view value, float& number);

// The float widened to double and printed as %.6g in the C locale, or with as many more digits
// (up to %.9g) as it takes to read back as the same float.
std::string writeConfigNumber(float number);

// Splits at the last "="; false for an empty line, a comment ("#", ";") or a line without "=".
bool splitConfigLine(std::string_view line, std::string_view& key, std::string_view& value);

// What a key names: one of the global keys exactly, else the first of the prefixes it begins
// with; `identifier` is then what follows the prefix.
enum class ConfigKey { PluginEnabled, GlobalNormalize, TargetLevel, QuietPauses, Ignore, Target, Norm, None };
ConfigKey classifyConfigKey(std::string_view key, std::string_view& identifier);

// Records what one line (without its line end) asks for; later lines override earlier ones.
void parseConfigLine(std::string_view line, ConfigChanges& changes);

// What an editor may put before UTF-8 text; skipped once when the file is read.
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

namespace config_text_detail {
// The file's text as UTF-8 without its byte-order mark: a view of `bytes`, or of `decoded` where
// the file is UTF-16. False for what is no text this file holds.
bool decodeConfigText(std::string_view bytes, std::string& decoded, std::string_view& text);
}  // namespace config_text_detail

// Gives `visitLine` each line of a whole file's bytes in turn, without its end, as the plug-in reads
// them: UTF-16 (a byte-order mark, or a NUL in either of the first two bytes) is decoded to UTF-8, a
// UTF-8 byte-order mark is skipped, and a line ends at LF, CR LF or a lone CR; a last line without
// its end is a line as well. False, before any line is given, for what is no text this file holds:
// UTF-16 that is not well formed or holds a NUL character.
template <typename VisitLine>
bool readConfigLines(std::string_view bytes, VisitLine&& visitLine)
{
    std::string decoded;
    std::string_view text;
    if (!config_text_detail::decodeConfigText(bytes, decoded, text)) {
        return false;
    }
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\n\r");
        if (end == std::string_view::npos) {
            visitLine(text);
            break;
        }
        visitLine(text.substr(0, end));
        const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        text.remove_prefix(end + (crlf ? 2 : 1));
    }
    return true;
}

// Records what a whole file's bytes ask for, line by line as readConfigLines gives them. False,
// with `changes` left as it was, for what is no text this file holds.
bool parseConfigText(std::string_view bytes, ConfigChanges& changes);

// Whether a line of the file can hold the identifier: one holding a line end would write lines of
// its own, so it is kept in memory only and never written.
bool configFileCanHoldIdentifier(std::string_view identifier);

// The whole file, every line ended by a line feed. Quiet pauses is written only when on, so that
// the file of someone who never chose it stays as earlier versions wrote and read it.
std::string writeConfigText(const ConfigState& state);

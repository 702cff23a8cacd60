#include "settings_file/config_text.h"

#include <cmath>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

#include "settings_file/number_reading.h"

namespace {

constexpr std::string_view kPluginEnabledKey = "pluginEnabled";
constexpr std::string_view kGlobalNormalizeKey = "globalNormalize";
constexpr std::string_view kTargetLevelKey = "targetLevelDB";
constexpr std::string_view kQuietPausesKey = "quietPauses";
// No global key begins with one of these prefixes ("targetLevelDB" has an "L" where "target_" has
// its underscore), and no prefix begins another. A new key or prefix has to keep that, or the
// order of the checks in classifyConfigKey starts to matter.
constexpr std::string_view kIgnorePrefix = "ignore_";
constexpr std::string_view kTargetPrefix = "target_";
constexpr std::string_view kNormPrefix = "norm_";

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr clamps to the text's length, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

void appendFlag(std::string& text, bool flag)
{
    text += flag ? '1' : '0';
}

bool writableIdentifier(const std::string& identifier)
{
    return configFileCanHoldIdentifier(identifier);
}

// High surrogates run from 0xD800 to 0xDBFF and low ones from 0xDC00 to 0xDFFF; each constant is
// also the exclusive end of the range before it.
constexpr char32_t kHighSurrogateFirst = 0xD800;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kSurrogateEnd = 0xE000;

// The first byte tells the length and each further byte carries six bits: 0x20AC becomes E2 82 AC.
// The caller has already refused lone surrogates, and a pair gives at most 0x10FFFF, so four bytes
// are enough.
void appendUtf8(std::string& text, char32_t c)
{
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Without a byte-order mark, only NUL bytes say UTF-16: a unit of two ASCII bytes is then two
// characters of a text with a stray NUL, whose byte pairs would read as meaningless characters.
bool twoAsciiBytes(char32_t unit)
{
    // The first test keeps units whose two bytes are both below 0x80, the others drop those with a
    // NUL half: 0x6162 is such a pair, 0x0061 is an ordinary "a".
    return (unit & 0x8080) == 0 && (unit & 0xFF00) != 0 && (unit & 0x00FF) != 0;
}

// UTF-16 in the given byte order, as UTF-8; false for an odd length, a lone surrogate or a NUL
// character (what UTF-32 looks like, read two bytes at a time).
bool utf16ToUtf8(std::string_view bytes, bool bigEndian, bool marked, std::string& text)
{
    if (bytes.size() % 2 != 0) {
        return false;
    }
    const auto unitAt = [&](std::size_t at) {
        // Without the unsigned step, a byte from 0x80 up could be sign-extended where char is
        // signed and spoil the combined unit.
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char32_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    };
    text.reserve(bytes.size() / 2);
    for (std::size_t at = 0; at < bytes.size(); at += 2) {
        char32_t c = unitAt(at);
        // A low surrogate seen here has no high one before it, since the branch below consumes the
        // second half of a pair.
        if (c == 0 || (c >= kLowSurrogateFirst && c < kSurrogateEnd) || (!marked && twoAsciiBytes(c))) {
            return false;
        }
        if (c >= kHighSurrogateFirst && c < kLowSurrogateFirst) {
            at += 2;
            if (at >= bytes.size()) {
                return false;
            }
            const char32_t low = unitAt(at);
            if (low < kLowSurrogateFirst || low >= kSurrogateEnd) {
                return false;
            }
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            c = 0x10000 + ((c - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst);
        }
        appendUtf8(text, c);
    }
    return true;
}

}  // namespace

bool configFileCanHoldIdentifier(std::string_view identifier)
{
    return identifier.find_first_of("\n\r") == std::string_view::npos;
}

bool readConfigFlag(std::string_view value)
{
    return value == "1" || value == "true";
}

bool readConfigNumber(std::string_view value, float& number)
{
    const LeadingNumber read = readLeadingNumber(value);
    // A subnormal level is refused even where strtof reports no range error (an exact one such
    // as 0x1p-140): its six-digit form would be an underflow, so it could not survive a save. An
    // infinity or NaN is no level at all: it would mute a speaker, boost one into the limiter, or
    // pass one untouched while the info line says it is levelled.
    if (read.length == 0 || read.rangeError || !std::isfinite(read.value) ||
        std::fpclassify(read.value) == FP_SUBNORMAL) {
        return false;
    }
    number = read.value;
    return true;
}

std::string writeConfigNumber(float number)
{
    // to_chars in general format with a precision is %.*g in the C locale, by definition. Six
    // digits, as the file has always had them, where they read back as the same float (every level
    // the dialogs set); else the fewest beyond, up to the nine that always do.
    constexpr int kUsualDigits = 6;
    constexpr int kRoundTripDigits = 9;
    char buffer[32];
    for (int digits = kUsualDigits;; ++digits) {
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(number),
                                          std::chars_format::general, digits);
        const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
        const float reread = readLeadingNumber(text).value;
        if (digits == kRoundTripDigits || !std::isfinite(number) ||
            std::memcmp(&reread, &number, sizeof number) == 0) {
            return std::string(text);
        }
    }
}

bool splitConfigLine(std::string_view line, std::string_view& key, std::string_view& value)
{
    if (line.empty() || line.front() == '#' || line.front() == ';') {
        return false;
    }
    // An identifier may itself contain "=", but a written value never does: "ignore_a=b=1" gives
    // the key "ignore_a=b" and the value "1".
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
    if (key == kQuietPausesKey) {
        return ConfigKey::QuietPauses;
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
    case ConfigKey::QuietPauses:
        changes.quietPauses = readConfigFlag(value);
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

bool config_text_detail::decodeConfigText(std::string_view bytes, std::string& decoded, std::string_view& text)
{
    // A file saved by an editor as "Unicode": its byte-order mark, or ASCII with NUL high bytes.
    const bool littleEndian = bytes.substr(0, 2) == "\xFF\xFE";
    const bool bigEndian = bytes.substr(0, 2) == "\xFE\xFF";
    // The length is checked before either byte is indexed. A NUL in the first byte means
    // big-endian, one in the second little-endian.
    const bool nulAtStart = bytes.size() >= 2 && (bytes[0] == '\0' || bytes[1] == '\0');
    text = bytes;
    if (littleEndian || bigEndian || nulAtStart) {
        if (!utf16ToUtf8(bytes, bigEndian || (nulAtStart && bytes[0] == '\0'), littleEndian || bigEndian, decoded)) {
            return false;
        }
        text = decoded;
    }
    // UTF-16's own mark is decoded into this one.
    if (text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
        text.remove_prefix(kUtf8ByteOrderMark.size());
    }
    return true;
}

bool parseConfigText(std::string_view bytes, ConfigChanges& changes)
{
    return readConfigLines(bytes, [&changes](std::string_view line) { parseConfigLine(line, changes); });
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
    if (state.quietPauses) {
        text += kQuietPausesKey;
        text += "=1\n";
    }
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

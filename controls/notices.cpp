#include "controls/notices.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ts3api/host_functions.h"

namespace {

constexpr std::size_t kNoticeTextLimit = kNoticeSize - 1;  // the NUL takes the last byte

// The host renders chat text as BBCode: a zero-width space after each "[" of a nickname lets none of
// its tags take effect, while the name reads as it is written.
constexpr char kZeroWidthSpace[] = "\xE2\x80\x8B";
// Stands for the part of a nickname too long for the notice.
constexpr char kEllipsis[] = "\xE2\x80\xA6";

// Shown for bytes that are no UTF-8: the host is never handed a malformed notice.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The character that starts at `c`: its length, or, when it is malformed, the length of the
// longest start of one there (at least a byte), which one replacement then stands for. Stops at
// the NUL, since no continuation byte is 0.
struct Character {
    std::size_t length;
    bool wellFormed;
};

Character characterAt(const unsigned char* c)
{
    std::size_t length = 0;
    // The second byte's range, narrowed against overlong forms, surrogates and code points past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c[0] < 0x80) {
        return {1, true};
    } else if (c[0] >= 0xC2 && c[0] <= 0xDF) {
        length = 2;
    } else if (c[0] >= 0xE0 && c[0] <= 0xEF) {
        length = 3;
        low = c[0] == 0xE0 ? 0xA0 : low;
        high = c[0] == 0xED ? 0x9F : high;
    } else if (c[0] >= 0xF0 && c[0] <= 0xF4) {
        length = 4;
        low = c[0] == 0xF0 ? 0x90 : low;
        high = c[0] == 0xF4 ? 0x8F : high;
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (c[i] < low || c[i] > high) {
            return {i, false};
        }
        low = 0x80;
        high = 0xBF;
    }
    return {length, true};
}

// The nickname as the notice shows it, one piece per character: a "[" with its zero-width space is
// one piece, so that no cut can part them.
std::vector<std::string> shownCharacters(const char* nickname)
{
    std::vector<std::string> pieces;
    for (const auto* c = reinterpret_cast<const unsigned char*>(nickname); *c != 0;) {
        const Character character = characterAt(c);
        if (!character.wellFormed) {
            pieces.emplace_back(kReplacement);
        } else {
            pieces.emplace_back(reinterpret_cast<const char*>(c), character.length);
            if (*c == '[') {
                pieces.back() += kZeroWidthSpace;
            }
        }
        c += character.length;
    }
    return pieces;
}

// The nickname in at most `room` bytes: whole, or as many whole characters as leave room for "…".
std::string fittedNickname(const char* nickname, std::size_t room)
{
    const std::vector<std::string> pieces = shownCharacters(nickname);
    std::string whole;
    for (const std::string& piece : pieces) {
        whole += piece;
    }
    if (whole.size() <= room) {
        return whole;
    }
    const std::size_t ellipsis = sizeof kEllipsis - 1;
    std::string shortened;
    for (const std::string& piece : pieces) {
        if (shortened.size() + piece.size() + ellipsis > room) {
            break;
        }
        shortened += piece;
    }
    return room >= ellipsis ? shortened + kEllipsis : std::string();
}

}  // namespace

void formatAgcNotice(char (&notice)[kNoticeSize], bool enabled)
{
    std::snprintf(notice, kNoticeSize, "Calmvoice AGC is now %s.", enabled ? "ENABLED" : "DISABLED");
}

void formatIgnoreNotice(char (&notice)[kNoticeSize], bool nowIgnored, const char* nickname)
{
    // The nickname is copied, never used as a format: "%s%n" in a name is printed as it stands.
    const std::string_view before = "Client '";
    const std::string_view after = nowIgnored ? "' is now IGNORED by Calmvoice." : "' is no longer ignored by Calmvoice.";
    const std::string name = fittedNickname(nickname, kNoticeTextLimit - before.size() - after.size());
    std::string text;
    text.reserve(kNoticeTextLimit);
    text.append(before).append(name).append(after);
    std::memcpy(notice, text.c_str(), text.size() + 1);
}

void printNotice(const char (&notice)[kNoticeSize])
{
    ts3Functions.printMessageToCurrentTab(notice);
}

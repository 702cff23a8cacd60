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

bool continuesCharacter(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u;
}

// The nickname as the notice shows it, one piece per character: a "[" with its zero-width space is
// one piece, so that no cut can part them.
std::vector<std::string> shownCharacters(const char* nickname)
{
    std::vector<std::string> pieces;
    for (const char* c = nickname; *c != '\0'; ++c) {
        if (pieces.empty() || !continuesCharacter(*c)) {
            pieces.emplace_back();
        }
        pieces.back() += *c;
        if (*c == '[') {
            pieces.back() += kZeroWidthSpace;
        }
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

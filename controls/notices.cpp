#include "controls/notices.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "controls/shown_nickname.h"
#include "ts3api/host_functions.h"

namespace {

constexpr std::size_t kNoticeTextLimit = kNoticeSize - 1;  // the NUL takes the last byte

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
    const std::string name =
        shownNickname(nickname, NicknamePlace::Chat, kNoticeTextLimit - before.size() - after.size());
    std::string text;
    text.reserve(kNoticeTextLimit);
    text.append(before).append(name).append(after);
    std::memcpy(notice, text.c_str(), text.size() + 1);
}

void printNotice(const char (&notice)[kNoticeSize])
{
    ts3Functions.printMessageToCurrentTab(notice);
}

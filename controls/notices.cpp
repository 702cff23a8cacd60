#include "controls/notices.h"

#include <cstdio>

#include "ts3api/host_functions.h"

void formatAgcNotice(char (&notice)[kNoticeSize], bool enabled)
{
    std::snprintf(notice, kNoticeSize, "Calmvoice AGC is now %s.", enabled ? "ENABLED" : "DISABLED");
}

void formatIgnoreNotice(char (&notice)[kNoticeSize], bool nowIgnored, const char* nickname)
{
    // The nickname is an argument, never the format: "%s%n" in a name is printed as it stands.
    if (nowIgnored) {
        std::snprintf(notice, kNoticeSize, "Client '%s' is now IGNORED by Calmvoice.", nickname);
    } else {
        std::snprintf(notice, kNoticeSize, "Client '%s' is no longer ignored by Calmvoice.", nickname);
    }
}

void printNotice(const char (&notice)[kNoticeSize])
{
    ts3Functions.printMessageToCurrentTab(notice);
}

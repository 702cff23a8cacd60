// The chat notices printed into the current tab after a menu toggle.
#pragma once

#include <cstddef>

// Formatted as snprintf does into this many bytes: longer text is cut at 255 bytes.
constexpr std::size_t kNoticeSize = 256;

void formatAgcNotice(char (&notice)[kNoticeSize], bool enabled);
// The nickname is shown as shownNickname shows it in the chat: literally, a zero-width space after
// each of its "[", isolated where it could turn the words around it; too long for the 255 bytes,
// shortened to whole characters and "…", so that the notice stays UTF-8 and keeps its end.
void formatIgnoreNotice(char (&notice)[kNoticeSize], bool nowIgnored, const char* nickname);

// "Toggle Calmvoice Ignore" on the user's own client, which Calmvoice never levels.
constexpr const char* kOwnVoiceNotice =
    "Calmvoice levels only what you hear, never your own voice: there is nothing of yours to ignore.";

// Hands the notice to the host; never inside a StoreView or StoreEdit, in case the host calls back.
void printNotice(const char (&notice)[kNoticeSize]);

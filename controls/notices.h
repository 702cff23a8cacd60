// The chat notices printed into the current tab after a menu toggle.
#pragma once

#include <cstddef>

// Formatted as snprintf does into this many bytes: longer text is cut at 255 bytes.
constexpr std::size_t kNoticeSize = 256;

void formatAgcNotice(char (&notice)[kNoticeSize], bool enabled);
void formatIgnoreNotice(char (&notice)[kNoticeSize], bool nowIgnored, const char* nickname);

// Hands the notice to the host; never inside a StoreView or StoreEdit, in case the host calls back.
void printNotice(const char (&notice)[kNoticeSize]);

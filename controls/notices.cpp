#include "controls/notices.h"

#include <cstdio>
#include <cstring>

#include "ts3api/host_functions.h"

namespace {

constexpr std::size_t kNoticeTextLimit = kNoticeSize - 1;  // the NUL takes the last byte

// The host renders chat text as BBCode: a zero-width space after each "[" of a nickname lets none of
// its tags take effect, while the name reads as it is written.
constexpr char kZeroWidthSpace[] = "\xE2\x80\x8B";

// Fills a notice from the left, always NUL-terminated, cut at kNoticeTextLimit bytes as snprintf cuts.
class NoticeWriter {
public:
    explicit NoticeWriter(char (&notice)[kNoticeSize]) : notice_(notice) { notice_[0] = '\0'; }

    bool hasRoom() const { return !closed_ && used_ < kNoticeTextLimit; }

    // As many of the first `size` bytes as fit (stopping at a NUL).
    void text(const char* text, std::size_t size = kNoticeSize)
    {
        for (std::size_t i = 0; i < size && text[i] != '\0' && hasRoom(); ++i) {
            notice_[used_++] = text[i];
        }
        notice_[used_] = '\0';
    }

    // All of it or none; when it does not fit the notice ends here, so no later byte slips into the rest.
    void whole(const char* sequence, std::size_t size)
    {
        if (!hasRoom() || kNoticeTextLimit - used_ < size) {
            closed_ = true;
            return;
        }
        std::memcpy(notice_ + used_, sequence, size);
        used_ += size;
        notice_[used_] = '\0';
    }

private:
    char (&notice_)[kNoticeSize];
    std::size_t used_ = 0;
    bool closed_ = false;
};

}  // namespace

void formatAgcNotice(char (&notice)[kNoticeSize], bool enabled)
{
    std::snprintf(notice, kNoticeSize, "Calmvoice AGC is now %s.", enabled ? "ENABLED" : "DISABLED");
}

void formatIgnoreNotice(char (&notice)[kNoticeSize], bool nowIgnored, const char* nickname)
{
    // The nickname is copied, never used as a format: "%s%n" in a name is printed as it stands.
    NoticeWriter writer(notice);
    writer.text("Client '");
    for (const char* c = nickname; *c != '\0' && writer.hasRoom(); ++c) {
        writer.text(c, 1);
        if (*c == '[') {
            writer.whole(kZeroWidthSpace, sizeof kZeroWidthSpace - 1);
        }
    }
    writer.text(nowIgnored ? "' is now IGNORED by Calmvoice." : "' is no longer ignored by Calmvoice.");
}

void printNotice(const char (&notice)[kNoticeSize])
{
    ts3Functions.printMessageToCurrentTab(notice);
}

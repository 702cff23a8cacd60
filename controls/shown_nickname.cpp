#include "controls/shown_nickname.h"

#include <string_view>
#include <vector>

namespace {

constexpr char kZeroWidthSpace[] = "\xE2\x80\x8B";
// Stands for the part of a nickname too long for its place.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
// Shown for bytes that are no UTF-8: the host is never handed malformed text.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

constexpr char32_t kLeftToRightEmbedding = 0x202A;
constexpr char32_t kRightToLeftEmbedding = 0x202B;
constexpr char32_t kPopDirectionalFormatting = 0x202C;
constexpr char32_t kLeftToRightOverride = 0x202D;
constexpr char32_t kRightToLeftOverride = 0x202E;
constexpr char32_t kLeftToRightIsolate = 0x2066;
constexpr char32_t kRightToLeftIsolate = 0x2067;
constexpr char32_t kFirstStrongIsolate = 0x2068;
constexpr char32_t kPopDirectionalIsolate = 0x2069;
constexpr char32_t kLeftToRightMark = 0x200E;
constexpr char32_t kRightToLeftMark = 0x200F;
constexpr char32_t kArabicLetterMark = 0x061C;

constexpr std::string_view kFirstStrongIsolateText = "\xE2\x81\xA8";
constexpr std::string_view kPopIsolateText = "\xE2\x81\xA9";
constexpr std::string_view kPopFormattingText = "\xE2\x80\xAC";
// Every control that closes one is three bytes in UTF-8.
constexpr std::size_t kCloserSize = 3;

// The character that starts at `c`: its length and code point, or, when it is malformed, the
// length of the longest start of one there (at least a byte), which one replacement then stands
// for. Stops at the NUL, since no continuation byte is 0.
struct Character {
    std::size_t length;
    bool wellFormed;
    char32_t codePoint;
};

Character characterAt(const unsigned char* c)
{
    std::size_t length = 0;
    // The second byte's range, narrowed against overlong forms, surrogates and code points past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t codePoint = 0;
    if (c[0] < 0x80) {
        return {1, true, c[0]};
    } else if (c[0] >= 0xC2 && c[0] <= 0xDF) {
        length = 2;
        codePoint = c[0] & 0x1F;
    } else if (c[0] >= 0xE0 && c[0] <= 0xEF) {
        length = 3;
        codePoint = c[0] & 0x0F;
        low = c[0] == 0xE0 ? 0xA0 : low;
        high = c[0] == 0xED ? 0x9F : high;
    } else if (c[0] >= 0xF0 && c[0] <= 0xF4) {
        length = 4;
        codePoint = c[0] & 0x07;
        low = c[0] == 0xF0 ? 0x90 : low;
        high = c[0] == 0xF4 ? 0x8F : high;
    } else {
        return {1, false, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (c[i] < low || c[i] > high) {
            return {i, false, 0};
        }
        codePoint = (codePoint << 6) | (c[i] & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {length, true, codePoint};
}

// What a character does to the direction of the text after it.
enum class Control { None, OpensEmbedding, ClosesEmbedding, OpensIsolate, ClosesIsolate, Mark };

Control controlOf(char32_t c)
{
    switch (c) {
    case kLeftToRightEmbedding:
    case kRightToLeftEmbedding:
    case kLeftToRightOverride:
    case kRightToLeftOverride:
        return Control::OpensEmbedding;
    case kPopDirectionalFormatting:
        return Control::ClosesEmbedding;
    case kLeftToRightIsolate:
    case kRightToLeftIsolate:
    case kFirstStrongIsolate:
        return Control::OpensIsolate;
    case kPopDirectionalIsolate:
        return Control::ClosesIsolate;
    case kLeftToRightMark:
    case kRightToLeftMark:
    case kArabicLetterMark:
        return Control::Mark;
    default:
        return Control::None;
    }
}

// The blocks of the right-to-left scripts (Hebrew to Arabic Extended, their presentation forms, the
// historic and Adlam planes' blocks): a character there may turn the words around it.
bool rightToLeftBlock(char32_t c)
{
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE) ||
           (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

struct Piece {
    std::string text;
    Control control = Control::None;
    bool rightToLeft = false;
};

// One piece per character: a "[" with its zero-width space is one piece, so that no cut can part them.
std::vector<Piece> piecesOf(const char* nickname, NicknamePlace place)
{
    std::vector<Piece> pieces;
    for (const auto* c = reinterpret_cast<const unsigned char*>(nickname); *c != 0;) {
        const Character character = characterAt(c);
        Piece piece;
        if (!character.wellFormed) {
            piece.text = kReplacement;
        } else {
            piece.text.assign(reinterpret_cast<const char*>(c), character.length);
            piece.control = controlOf(character.codePoint);
            piece.rightToLeft = rightToLeftBlock(character.codePoint);
            if (*c == '[' && place == NicknamePlace::Chat) {
                piece.text += kZeroWidthSpace;
            }
        }
        pieces.push_back(std::move(piece));
        c += character.length;
    }
    return pieces;
}

// The direction controls the nickname opened and has not closed yet, innermost last.
using OpenControls = std::vector<Control>;

// What a piece adds to the isolated text: a control that closes what the nickname did not open
// (or, for a PDF, what lies beyond an isolate it opened) adds nothing; a PDI first closes the
// embeddings opened inside its isolate, so that even a layout without isolates ends them there.
std::string balancedText(const Piece& piece, OpenControls& open)
{
    switch (piece.control) {
    case Control::OpensEmbedding:
    case Control::OpensIsolate:
        open.push_back(piece.control);
        return piece.text;
    case Control::ClosesEmbedding:
        if (open.empty() || open.back() != Control::OpensEmbedding) {
            return {};
        }
        open.pop_back();
        return piece.text;
    case Control::ClosesIsolate: {
        std::size_t embeddings = 0;
        while (embeddings < open.size() && open[open.size() - 1 - embeddings] == Control::OpensEmbedding) {
            ++embeddings;
        }
        if (embeddings == open.size()) {
            return {};
        }
        std::string text;
        for (std::size_t i = 0; i < embeddings; ++i) {
            text += kPopFormattingText;
        }
        open.resize(open.size() - embeddings - 1);
        return text + piece.text;
    }
    case Control::None:
    case Control::Mark:
        return piece.text;
    }
    return piece.text;
}

std::string closing(const OpenControls& open)
{
    std::string text;
    for (auto control = open.rbegin(); control != open.rend(); ++control) {
        text += *control == Control::OpensIsolate ? kPopIsolateText : kPopFormattingText;
    }
    return text;
}

// The pieces in at most `room` bytes, each wrapped as given: whole, or as many whole pieces as leave
// room for "…" and what closes the nickname.
template <typename Add>
std::string fitted(const std::vector<Piece>& pieces, std::size_t room, std::size_t wrapping, Add add)
{
    OpenControls open;
    std::string whole;
    for (const Piece& piece : pieces) {
        whole += add(piece, open);
    }
    whole += closing(open);
    if (whole.size() + wrapping <= room) {
        return whole;
    }
    open.clear();
    std::string shortened;
    for (const Piece& piece : pieces) {
        OpenControls after = open;
        const std::string text = add(piece, after);
        if (shortened.size() + text.size() + kEllipsis.size() + after.size() * kCloserSize + wrapping > room) {
            break;
        }
        shortened += text;
        open = std::move(after);
    }
    if (shortened.size() + kEllipsis.size() + open.size() * kCloserSize + wrapping > room) {
        return {};
    }
    return shortened + std::string(kEllipsis) + closing(open);
}

}  // namespace

std::string shownNickname(const char* nickname, NicknamePlace place, std::size_t room)
{
    const std::vector<Piece> pieces = piecesOf(nickname, place);
    bool isolate = false;
    for (const Piece& piece : pieces) {
        isolate = isolate || piece.rightToLeft || piece.control != Control::None;
    }
    if (!isolate) {
        return fitted(pieces, room, 0, [](const Piece& piece, OpenControls&) { return piece.text; });
    }
    const std::size_t wrapping = kFirstStrongIsolateText.size() + kPopIsolateText.size();
    if (room < wrapping) {
        return {};
    }
    const std::string inside = fitted(pieces, room, wrapping, balancedText);
    if (inside.empty()) {
        return {};
    }
    return std::string(kFirstStrongIsolateText) + inside + std::string(kPopIsolateText);
}

#include "settings_file/number_reading.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace {

// The quiet bit and the payload bits beneath it, as glibc fills them from "nan(payload)".
constexpr std::uint32_t kQuietNaNBits = 0x7FC00000u;
constexpr std::uint32_t kNaNPayloadMask = 0x003FFFFFu;

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool startsWithNoCase(std::string_view text, std::string_view lowerPrefix)
{
    if (text.size() < lowerPrefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lowerPrefix[i]) {
            return false;
        }
    }
    return true;
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return 99;
}

struct UnsignedRead {
    std::uint64_t value = 0;
    bool whole = false;     // every byte was a digit
    bool overflow = false;  // strtoull's range error, which glibc leaves in errno for strtof
};

// strtoull with base 0 over a NaN's payload.
UnsignedRead readUnsigned(std::string_view digits)
{
    UnsignedRead read;
    int base = 10;
    if (digits.size() >= 3 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') &&
        digitValue(digits[2]) < 16) {
        base = 16;
        digits.remove_prefix(2);
    } else if (!digits.empty() && digits[0] == '0') {
        base = 8;
    }
    std::size_t used = 0;
    for (; used < digits.size() && digitValue(digits[used]) < base; ++used) {
        const auto digit = static_cast<std::uint64_t>(digitValue(digits[used]));
        const std::uint64_t limit = (std::numeric_limits<std::uint64_t>::max() - digit) / base;
        if (read.value > limit) {
            read.overflow = true;
            read.value = std::numeric_limits<std::uint64_t>::max();
        } else if (!read.overflow) {
            read.value = read.value * base + digit;
        }
    }
    read.whole = used == digits.size();
    return read;
}

// "nan", "nan(...)" with its payload as glibc sets it; the length read, 0 for no NaN.
std::size_t readNaN(std::string_view text, float& value, bool& rangeError)
{
    if (!startsWithNoCase(text, "nan")) {
        return 0;
    }
    std::uint32_t bits = kQuietNaNBits;
    std::size_t length = 3;
    if (text.size() > 3 && text[3] == '(') {
        std::size_t close = 4;
        while (close < text.size() && (digitValue(text[close]) < 36 || text[close] == '_')) {
            ++close;
        }
        if (close < text.size() && text[close] == ')') {
            const UnsignedRead payload = readUnsigned(text.substr(4, close - 4));
            if (payload.whole) {
                bits |= static_cast<std::uint32_t>(payload.value) & kNaNPayloadMask;
            }
            rangeError = payload.overflow;
            length = close + 1;
        }
    }
    std::memcpy(&value, &bits, sizeof value);
    return length;
}

// The length of a hexadecimal number's digits, point and exponent as strtof takes them: an exponent
// counts only with one sign at most and a digit ("0x0P+-07" is 0 followed by "P+-07"), which
// from_chars alone does not hold to.
std::size_t hexSpan(std::string_view text)
{
    std::size_t end = 0;
    while (end < text.size() && digitValue(text[end]) < 16) {
        ++end;
    }
    if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && digitValue(text[end]) < 16) {
            ++end;
        }
    }
    if (end < text.size() && (text[end] == 'p' || text[end] == 'P')) {
        std::size_t exponent = end + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) {
            ++exponent;
        }
        if (exponent < text.size() && digitValue(text[exponent]) < 10) {
            while (exponent < text.size() && digitValue(text[exponent]) < 10) {
                ++exponent;
            }
            end = exponent;
        }
    }
    return end;
}

// Whether a digit before the exponent is not zero: a number that strtof reports as underflow
// when it comes out zero.
bool nonZeroMantissa(std::string_view number, bool hex)
{
    for (const char c : number) {
        if ((hex && (c == 'p' || c == 'P')) || (!hex && (c == 'e' || c == 'E'))) {
            break;
        }
        const int digit = digitValue(c);
        if (digit != 0 && digit < (hex ? 16 : 10)) {
            return true;
        }
    }
    return false;
}

}  // namespace

LeadingNumber readLeadingNumber(std::string_view text)
{
    LeadingNumber result;
    std::size_t start = 0;
    while (start < text.size() && isCSpace(text[start])) {
        ++start;
    }
    bool negative = false;
    if (start < text.size() && (text[start] == '+' || text[start] == '-')) {
        negative = text[start] == '-';
        ++start;
    }
    const std::string_view rest = text.substr(start);
    // from_chars takes a "-" of its own; strtof takes one sign only.
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
        return result;
    }
    float value = 0.0f;
    std::size_t length = 0;
    bool hex = false;
    if (const std::size_t nan = readNaN(rest, value, result.rangeError); nan != 0) {
        length = nan;
    } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        // from_chars would take "inf" and "nan" here too; after "0x" only digits and a point count.
        const bool digitsFollow = rest.size() > 2 && (digitValue(rest[2]) < 16 || rest[2] == '.');
        const auto parsed = digitsFollow ? std::from_chars(rest.data() + 2, rest.data() + 2 + hexSpan(rest.substr(2)),
                                                           value, std::chars_format::hex)
                                         : std::from_chars_result{rest.data(), std::errc::invalid_argument};
        if (parsed.ec == std::errc::invalid_argument) {
            // "0x" with no hexadecimal digits after it is the number 0 followed by an "x".
            value = 0.0f;
            length = 1;
        } else {
            length = static_cast<std::size_t>(parsed.ptr - rest.data());
            result.rangeError = parsed.ec == std::errc::result_out_of_range;
            hex = true;
        }
    } else {
        const auto parsed =
            std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
        if (parsed.ec == std::errc::invalid_argument) {
            return result;
        }
        length = static_cast<std::size_t>(parsed.ptr - rest.data());
        result.rangeError = parsed.ec == std::errc::result_out_of_range;
    }
    if (!result.rangeError && !std::isnan(value)) {
        const std::string_view number = rest.substr(hex ? 2 : 0, hex ? length - 2 : length);
        const bool written = number.empty() || digitValue(number[0]) < 10 || number[0] == '.';
        result.rangeError = (std::isinf(value) && written) ||
                            ((value == 0.0f || std::fpclassify(value) == FP_SUBNORMAL) &&
                             nonZeroMantissa(number, hex));
    }
    result.value = negative ? -value : value;
    result.length = start + length;
    return result;
}

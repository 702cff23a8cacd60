#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "settings_file/config_text.h"

namespace {

using namespace std::string_literals;

// Copying the bytes reaches values that are awkward to write as literals, such as fromBits(1), the
// smallest subnormal.
float fromBits(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Lets EXPECT_EQ tell -0 (0x80000000) from 0, which compare equal as floats.
std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// What the file format is defined by: %.6g of the widened float in the C locale, or the fewest
// digits beyond that (at most 9) with which glibc's strtof gives the same float back.
std::string printfShortestG(float value)
{
    char buffer[64];
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, static_cast<double>(value));
        const float reread = std::strtof(buffer, nullptr);
        if (!std::isfinite(value) || std::memcmp(&reread, &value, sizeof value) == 0) {
            break;
        }
    }
    return buffer;
}

TEST(ConfigFlag, OnlyOneAndTrueAreTrue)
{
    // The match is exact: no trimming, no case folding, no numeric reading, so "01" and "1\r" are
    // false. The s suffix on "1\0" keeps the NUL as a second character; a plain literal would
    // shrink to "1" and be true.
    const struct {
        std::string value;
        bool expected;
    } cases[] = {
        {"1", true},        {"true", true},     {"", false},         {"0", false},
        {"TRUE", false},    {"True", false},    {"yes", false},      {"on", false},
        {"1\r", false},     {"true\r", false},  {" 1", false},       {"1 ", false},
        {"\ttrue", false},  {"11", false},      {"01", false},       {"1\0"s, false},
        {"truex", false},   {"2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("value \"" + c.value + "\"");
        EXPECT_EQ(readConfigFlag(c.value), c.expected);
    }
}

TEST(ConfigNumber, ReadsTheLeadingNumberAsStrtofDoes)
{
    const struct {
        std::string value;
        float expected;
    } cases[] = {
        {"-12.5dB", -12.5f},  {" -7", -7.0f},        {"\t\n 3", 3.0f},       {"-5\r", -5.0f},
        {"+5", 5.0f},         {".5", 0.5f},          {"1.5e", 1.5f},         {"2e1x", 20.0f},
        {"5,5", 5.0f},        {"0x1p-3", 0.125f},    {"0X1.8P1", 3.0f},      {"0x10", 16.0f},   {"0x", 0.0f},
        {"3.4028235e38", FLT_MAX},
        {"1.17549435e-38", FLT_MIN},                 {"0.1", 0.1f},          {"7\0" "9"s, 7.0f},
        {"1e-05", 1e-05f},    {"1e+06", 1e+06f},     {"-30", -30.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("value \"" + c.value + "\"");
        float number = 123.0f;
        ASSERT_TRUE(readConfigNumber(c.value, number));
        EXPECT_EQ(bitsOf(number), bitsOf(c.expected)) << number;
    }
}

TEST(ConfigNumber, SignedZeroKeepsItsSign)
{
    float number = 1.0f;
    ASSERT_TRUE(readConfigNumber("-0", number));
    EXPECT_TRUE(number == 0.0f && std::signbit(number));
}

// Overflow and underflow come back from strtof as a range error: neither is taken. Nor is an
// exactly representable subnormal, which strtof takes silently but whose saved form would underflow,
// nor an infinity or NaN: no level, they would mute a speaker, boost one into the limiter or pass
// one untouched.
TEST(ConfigNumber, NoNumberOrARangeErrorFailsAndLeavesTheTargetAlone)
{
    const std::string cases[] = {
        "", " ", "\r", "abc", "dB", "-", ".", "e5", "x1", "\0" "5"s,
        "1e39", "-1e39", "3.5e38", "0x1p128", "1e-50", "-1e-50", "1e-40", "1e-45",
        "0x1p-149", "0x1p-140", "-0x1p-127",
        "inf", "-inf", "+INF", "-Infinity", "infinity dB", "nan", "-nan", "NaN(123)", " nan", "0x1p128",
    };
    for (const auto& value : cases) {
        SCOPED_TRACE("value \"" + value + "\"");
        float number = 42.0f;
        EXPECT_FALSE(readConfigNumber(value, number));
        EXPECT_EQ(number, 42.0f);
    }
}

// What the dialogs and hotkeys set keeps its six-digit text; a level that six digits would
// change (FLT_MIN would come back as a subnormal, and be refused) gets the digits it needs.
TEST(ConfigNumber, WritesSixSignificantDigitsUnlessMoreAreNeededToReadBack)
{
    const struct {
        float value;
        const char* expected;
    } cases[] = {
        {-20.0f, "-20"},        {0.0f, "0"},          {15.0f, "15"},        {-30.0f, "-30"},
        {-12.5f, "-12.5"},      {0.1f, "0.1"},        {1e6f, "1e+06"},      {-7.25f, "-7.25"},
        {1e-5f, "1e-05"},       {-0.0f, "-0"},        {123456.7f, "123456.7"},
        {999999.5f, "999999.5"},  {0.0001f, "0.0001"},  {1.23456789f, "1.2345679"},
        {FLT_MIN, "1.1754944e-38"},                   {FLT_MAX, "3.4028235e+38"},
        {fromBits(1), "1.4013e-45"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(writeConfigNumber(c.value), c.expected);
    }
}

// A sweep over the whole float range, every exponent and both signs, NaNs included: the text is
// printf's, and every finite level but a subnormal one (refused on reading) reads back as the same float.
TEST(ConfigNumber, WrittenTextEqualsPrintfAndReadsBackAsTheSameFloat)
{
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521) {
        const float value = fromBits(static_cast<std::uint32_t>(bits));
        const std::string text = writeConfigNumber(value);
        ASSERT_EQ(text, printfShortestG(value)) << "bits " << std::hex << bits;
        if (std::fpclassify(value) != FP_NORMAL && value != 0.0f) {
            continue;
        }
        float reread = 0.0f;
        ASSERT_TRUE(readConfigNumber(text, reread)) << text;
        ASSERT_EQ(bitsOf(reread), bitsOf(value)) << text;
    }
}

TEST(ConfigLine, SplitsAtTheLastEqualsSign)
{
    // Cutting at the last sign lets a key contain "=": "target_a=b==c=-3" gives "target_a=b==c"
    // and "-3". Spaces and a trailing CR stay in place. A line is refused if it has no "=" or
    // starts with "#" or ";", but a space before the "#" makes it an ordinary line.
    const struct {
        std::string line;
        bool split;
        std::string key;
        std::string value;
    } cases[] = {
        {"pluginEnabled=1", true, "pluginEnabled", "1"},
        {"ignore_abc==1", true, "ignore_abc=", "1"},
        {"target_a=b==c=-3", true, "target_a=b==c", "-3"},
        {"key=", true, "key", ""},
        {"=1", true, "", "1"},
        {"=", true, "", ""},
        {"pluginEnabled = 1", true, "pluginEnabled ", " 1"},
        {" #pluginEnabled=0", true, " #pluginEnabled", "0"},
        {"pluginEnabled=1\r", true, "pluginEnabled", "1\r"},
        {"", false, "", ""},
        {"#pluginEnabled=0", false, "", ""},
        {";pluginEnabled=0", false, "", ""},
        {"pluginEnabled", false, "", ""},
        {"\r", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("line \"" + c.line + "\"");
        std::string_view key = "untouched";
        std::string_view value = "untouched";
        ASSERT_EQ(splitConfigLine(c.line, key, value), c.split);
        if (c.split) {
            EXPECT_EQ(key, c.key);
            EXPECT_EQ(value, c.value);
        }
    }
}

// Lines are counted and cut as the plug-in reads them: an empty line is a line, a line end is
// never part of one, and a file that is no text gives no line at all.
TEST(ConfigLines, EveryLineEndAndEncodingGivesTheSameLines)
{
    const std::vector<std::string> none;
    // Literals are split after "\xFF\xFE" because a following "a" would be taken as another hex
    // digit. In UTF-16 LE the bytes AC 20 are U+20AC, in UTF-8 E2 82 AC; the pair D83D DE00 is
    // U+1F600, in UTF-8 F0 9F 98 80.
    const struct {
        const char* name;
        std::string bytes;
        bool read;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty", "", true, none},
        {"no end at the last line", "a=1\n\nb", true, {"a=1", "", "b"}},
        {"LF, CR LF and lone CRs mixed", "a\r\n\r\rb\n\r\n", true, {"a", "", "", "b", ""}},
        {"CR before CR LF", "a\r\r\nb", true, {"a", "", "b"}},
        {"UTF-8 mark, once", "\xEF\xBB\xBF\xEF\xBB\xBF=1\n", true, {"\xEF\xBB\xBF=1"}},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", true, none},
        {"UTF-16 LE with mark, CR LF", "\xFF\xFE" "a\0\r\0\n\0\xAC\x20\r\0"s, true, {"a", "\xE2\x82\xAC"}},
        {"UTF-16 BE with mark, a second mark kept", "\xFE\xFF\xFE\xFF\0a"s, true, {"\xEF\xBB\xBF" "a"}},
        {"UTF-16 BE without mark, surrogate pair", "\0a\0\n\xD8\x3D\xDE\x00"s, true, {"a", "\xF0\x9F\x98\x80"}},
        {"UTF-16 mark alone", "\xFF\xFE", true, none},
        {"UTF-16 cut short", "\xFF\xFE" "a\0b"s, false, none},
        {"UTF-16 lone high surrogate", "\xFF\xFE\x3D\xD8" "a\0"s, false, none},
        {"UTF-16 lone low surrogate", "\xFF\xFE" "a\0\x00\xDE"s, false, none},
        {"UTF-16 NUL character", "\xFF\xFE" "a\0\0\0"s, false, none},
        {"UTF-8 with a NUL second byte", "#\0#pluginEnabled=0\n\n"s, false, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        // Lines are collected even when the read fails, so a refused file that had already handed
        // over its good first character would show up below.
        EXPECT_EQ(readConfigLines(c.bytes, [&lines](std::string_view line) { lines.emplace_back(line); }), c.read);
        EXPECT_EQ(lines, c.lines);
    }
}

}  // namespace

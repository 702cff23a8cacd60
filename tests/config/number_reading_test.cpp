// The locale-free reader against glibc's strtof_l in the C locale, on a table and a sample of
// number-like texts: the same value (to the bit), length and range error, under a comma locale too.
#include <gtest/gtest.h>

#include <locale.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings_file/number_reading.h"
#include "tests/config/number_samples.h"

namespace {

using namespace std::string_literals;

std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// What glibc reads; its range error as the reader reports one (a subnormal counts, see the header).
LeadingNumber strtofInCLocale(const std::string& text)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    char* end = nullptr;
    errno = 0;
    const float value = strtof_l(text.c_str(), &end, cLocale);
    LeadingNumber read;
    read.length = static_cast<std::size_t>(end - text.c_str());
    read.value = value;
    read.rangeError = errno == ERANGE || std::fpclassify(value) == FP_SUBNORMAL;
    return read;
}

void expectSameAsStrtof(const std::string& text)
{
    SCOPED_TRACE("text \"" + text + "\"");
    // strtof stops at a NUL, the reader must too.
    const LeadingNumber expected = strtofInCLocale(text);
    const LeadingNumber read = readLeadingNumber(text);
    ASSERT_EQ(read.length, expected.length);
    if (expected.length == 0) {
        return;
    }
    ASSERT_EQ(read.rangeError, expected.rangeError);
    if (!expected.rangeError) {
        ASSERT_EQ(bitsOf(read.value), bitsOf(expected.value));
    }
}

TEST(NumberReading, EqualsStrtofOnATable)
{
    const std::string cases[] = {
        "", " ", "-", "+", ".", "-.", "e5", "-12.5dB", " \t\n\v\f\r-7", "+5", ".5", "5.", "1.5e", "2e1x", "1e+",
        "5,5", "0x1p-3", "0X1.8P1", "0x10", "0x", "0x.", "0x.8", "0xp1", "0x1p", "-0x1.fffffep127", "0x1p128",
        "inf", "-Infinity", "infin", "INF", "nan", "-nan", "nan()", "nan(123)", "-nan(0x7f)", "nan(017)",
        "nan(0x)", "nan(12", "nan(a_b)", "nan(4194305)", "nan(99999999999999999999999)", "3.4028235e38",
        "3.40282357e38", "3.4028236e38", "1e39", "1.17549435e-38", "1.1754942e-38", "1e-40", "1e-45", "1e-46",
        "1e-50", "0x1p-149", "0x1p-150", "0x1p-126", "0x0p0", "0x0P+-07", "0x1p-+3", "0x1p+", "0e999999", "0.000000000000000000000000001e5",
        "7\0" "9"s, "1e-05", "1e+06", "-30", "-0", "00000000000000000000000000000000000001.5",
        "123456789012345678901234567890", "0.1", "-12.19", "8.81", "14.34",
    };
    for (const auto& text : cases) {
        expectSameAsStrtof(text);
    }
}

TEST(NumberReading, EqualsStrtofOnASampleUnderACommaLocaleToo)
{
    const auto samples = testing_support::numberSamples(200000);
    for (const auto& text : samples) {
        expectSameAsStrtof(text);
        if (HasFatalFailure()) {
            return;
        }
    }
    // The reader is locale-free: the process's locale changes none of it.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "de_DE.UTF-8 is not installed: the comma-locale half was NOT run";
    }
    for (std::size_t i = 0; i < 20000; ++i) {
        expectSameAsStrtof(samples[i]);
        if (HasFatalFailure()) {
            break;
        }
    }
    std::setlocale(LC_ALL, "C");
}

}  // namespace

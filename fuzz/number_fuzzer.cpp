// The locale-free number reader against glibc's strtof_l in the C locale: for any text the same
// length read, the same range error and the same value to the bit, or the run stops.
#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings_file/number_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string text(reinterpret_cast<const char*>(data), size);
    char* end = nullptr;
    errno = 0;
    const float expected = strtof_l(text.c_str(), &end, cLocale);
    const bool expectedRangeError = errno == ERANGE || std::fpclassify(expected) == FP_SUBNORMAL;
    const auto expectedLength = static_cast<std::size_t>(end - text.c_str());

    const LeadingNumber read = readLeadingNumber(text);
    std::uint32_t expectedBits;
    std::uint32_t readBits;
    std::memcpy(&expectedBits, &expected, sizeof expectedBits);
    std::memcpy(&readBits, &read.value, sizeof readBits);
    const bool same = read.length == expectedLength &&
                      (expectedLength == 0 || (read.rangeError == expectedRangeError &&
                                               (expectedRangeError || readBits == expectedBits)));
    if (!same) {
        std::fprintf(stderr, "\"%s\": strtof_l read %zu bytes, %08x, range error %d; the reader %zu, %08x, %d\n",
                     text.c_str(), expectedLength, expectedBits, expectedRangeError, read.length, readBits,
                     read.rangeError);
        std::abort();
    }
    return 0;
}

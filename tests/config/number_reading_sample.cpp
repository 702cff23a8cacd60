// Prints what the number reader makes of the shared sample, one line per text (length, range
// error, value bits), then the written form of floats over the whole range, every exponent and
// both signs, NaNs included. Built for Linux and Windows, whose outputs must be equal.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "settings_file/config_text.h"
#include "settings_file/number_reading.h"
#include "tests/config/number_samples.h"

// With a locale's name, runs in that locale, which must have a decimal comma: the output may not change.
int main(int argc, char** argv)
{
    if (argc > 1 && (std::setlocale(LC_ALL, argv[1]) == nullptr || *std::localeconv()->decimal_point != ',')) {
        std::fprintf(stderr, "no decimal-comma locale %s\n", argv[1]);
        return 1;
    }
    for (const auto& text : testing_support::numberSamples(200000)) {
        const LeadingNumber read = readLeadingNumber(text);
        std::uint32_t bits;
        std::memcpy(&bits, &read.value, sizeof bits);
        std::printf("%zu %d %08x\n", read.length, read.rangeError ? 1 : 0, read.length == 0 ? 0u : bits);
    }
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521) {
        const auto word = static_cast<std::uint32_t>(bits);
        float value;
        std::memcpy(&value, &word, sizeof value);
        std::printf("%08x %s\n", word, writeConfigNumber(value).c_str());
    }
    return 0;
}

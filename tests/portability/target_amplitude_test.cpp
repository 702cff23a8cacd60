// The leveller's target amplitude is taken from glibc's first powf (GLIBC_2.2.5), so that the library
// loads where powf@GLIBC_2.27 is missing. It must give the float the current powf gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "leveller/agc.h"

namespace {

// What the leveller computed before: the newest powf, in the written order.
float currentAmplitude(float targetDB) { return powf(10.0f, targetDB / 20.0f) * 32768.0f; }

std::uint32_t bits(float value)
{
    std::uint32_t out = 0;
    std::memcpy(&out, &value, sizeof(out));
    return out;
}

TEST(TargetAmplitude, EqualsTheCurrentPowfOnEveryWholeAndHundredthDecibel)
{
    for (int centi = -3000; centi <= 3000; ++centi) {
        const float targetDB = static_cast<float>(centi) / 100.0f;
        SCOPED_TRACE(targetDB);
        ASSERT_EQ(bits(agc::targetAmplitude(targetDB)), bits(currentAmplitude(targetDB)));
    }
}

TEST(TargetAmplitude, EqualsTheCurrentPowfOnASampleOfEveryFloat)
{
    // Every 251st bit pattern: all signs, exponents and about 17 million targets, the file's extremes too.
    std::uint64_t compared = 0;
    std::uint64_t differing = 0;
    for (std::uint64_t pattern = 0; pattern <= 0xffffffffu; pattern += 251) {
        const std::uint32_t word = static_cast<std::uint32_t>(pattern);
        float targetDB = 0;
        std::memcpy(&targetDB, &word, sizeof(targetDB));
        if (std::isnan(targetDB)) {
            continue;
        }
        ++compared;
        if (bits(agc::targetAmplitude(targetDB)) != bits(currentAmplitude(targetDB))) {
            if (++differing <= 5) {
                ADD_FAILURE() << "target " << targetDB << " dB: " << agc::targetAmplitude(targetDB) << " instead of "
                              << currentAmplitude(targetDB);
            }
        }
    }
    EXPECT_EQ(differing, 0u) << "of " << compared;
    for (const float edge : {INFINITY, -INFINITY, 0.0f, -0.0f, 770.0f, -900.0f}) {
        EXPECT_EQ(bits(agc::targetAmplitude(edge)), bits(currentAmplitude(edge))) << edge;
    }
}

}  // namespace

// Decibels of the "quiet pauses" leveller, by its own base-2 logarithm and power: a fixed list of
// single-precision operations, so that Linux and Windows give the same bits (no libm call, whose
// results differ between C runtimes). Accurate to about 1e-5 dB over the range the leveller uses.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace quiet {

constexpr float kDbPerPowerOctave = 3.0103f;          // 10 * log10(2)
constexpr float kDbPerAmplitudeOctave = 6.0206f;      // 20 * log10(2)
constexpr float kAmplitudeOctavesPerDb = 0.16609640f;  // log2(10) / 20

// log2 of x for a normal positive x. x = m * 2^e with m in [sqrt(1/2), sqrt(2)); then
// log2(m) = (2 / ln 2) * atanh(s), s = (m - 1) / (m + 1), |s| < 0.172, by its series to s^7.
inline float log2Approx(float x)
{
    constexpr std::uint32_t kMantissa = 0x007FFFFFu;
    constexpr std::uint32_t kOneExponent = 0x3F800000u;  // the bits of 1.0f
    constexpr float kSqrtTwo = 1.41421356f;
    constexpr float kC1 = 2.88539008f;   // 2 / ln 2
    constexpr float kC3 = 0.961796694f;  // kC1 / 3
    constexpr float kC5 = 0.577078016f;  // kC1 / 5
    constexpr float kC7 = 0.412198583f;  // kC1 / 7
    std::uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    int exponent = static_cast<int>(bits >> 23) - 127;
    const std::uint32_t mantissaBits = (bits & kMantissa) | kOneExponent;
    float m = 0.0f;
    std::memcpy(&m, &mantissaBits, sizeof m);
    if (m > kSqrtTwo) {
        m = m * 0.5f;
        exponent = exponent + 1;
    }
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    const float series = s * (kC1 + s2 * (kC3 + s2 * (kC5 + s2 * kC7)));
    return static_cast<float>(exponent) + series;
}

// 2^y for y in [-126, 127]: 2^floor(y), built from its bits, times e^(f ln 2) for the fraction f
// by its series to the 7th power (relative error below 2e-6).
inline float exp2Approx(float y)
{
    constexpr float kLn2 = 0.693147181f;
    const float whole = std::floor(y);
    const float t = (y - whole) * kLn2;
    const float series =
        1.0f + t * (1.0f + t * (0.5f + t * (0.166666672f + t * (0.0416666679f + t * (0.00833333377f +
                                                                   t * (0.00138888892f + t * 0.000198412701f))))));
    const std::uint32_t scaleBits = static_cast<std::uint32_t>(static_cast<int>(whole) + 127) << 23;
    float scale = 0.0f;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    return series * scale;
}

// dB of a power (mean square relative to full scale squared), of an amplitude ratio, and back.
inline float powerDb(float power)
{
    return kDbPerPowerOctave * log2Approx(power);
}

inline float amplitudeDb(float ratio)
{
    return kDbPerAmplitudeOctave * log2Approx(ratio);
}

inline float gainFromDb(float db)
{
    return exp2Approx(db * kAmplitudeOctavesPerDb);
}

}  // namespace quiet

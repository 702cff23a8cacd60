#include "leveller/agc.h"

#include <cmath>

namespace agc {

float targetAmplitude(float targetDB)
{
    const float exponent = targetDB / kDbDivisor;
    return powf(kDbBase, exponent) * kFullScale;
}

namespace {

// Bends everything beyond ±knee toward full scale without reaching it.
inline std::int16_t limit(float y)
{
    if (y > kLimiterKnee) {
        const float t = y - kLimiterKnee;
        const float z = t / (t / kLimiterShape + 1.0f) + kLimiterKnee;
        return z > kOutputMax ? std::int16_t{32767} : static_cast<std::int16_t>(static_cast<int>(z));
    }
    if (y < -kLimiterKnee) {
        const float numerator = y + kLimiterKnee;
        const float excess = -y - kLimiterKnee;
        const float z = numerator / (excess / kLimiterShape + 1.0f) - kLimiterKnee;
        return z < kOutputMin ? std::int16_t{-32768} : static_cast<std::int16_t>(static_cast<int>(z));
    }
    return static_cast<std::int16_t>(static_cast<int>(y));
}

}  // namespace

void levelSamples(AGCState& state, std::int16_t* samples, std::size_t count, float amplitude, bool boost)
{
    const float cap = boost ? kBoostGainCap : kNoBoostGainCap;
    float gain = state.gain;
    float envelope = state.envelope;

    for (std::size_t i = 0; i < count; ++i) {
        const float x = static_cast<float>(samples[i]);
        const float a = std::fabs(x);

        envelope = a > envelope ? envelope * kFastCoeff + a * kFastComplement
                                : envelope * kEnvelopeFallCoeff + a * kEnvelopeFallComplement;

        const float divisor = kEnvelopeFloor > envelope ? kEnvelopeFloor : envelope;
        float desired = amplitude / divisor;
        if (desired > cap) {
            desired = cap;
        }

        gain = gain > desired ? gain * kFastCoeff + desired * kFastComplement
                              : gain * kGainRiseCoeff + desired * kGainRiseComplement;

        samples[i] = limit(x * gain);
    }

    state.gain = gain;
    state.envelope = envelope;
}

}  // namespace agc

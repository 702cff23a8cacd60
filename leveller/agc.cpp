#include "leveller/agc.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "leveller/powf_binding.h"

namespace agc {

float targetAmplitude(float targetDB)
{
    const float exponent = targetDB / kDbDivisor;
    return powf(kDbBase, exponent) * kFullScale;
}

namespace {

// Samples levelled per pass; the gains of one pass live on the stack.
constexpr std::size_t kBlockSamples = 256;

// The curve's value truncated; within ±knee it is y, whose truncation always fits 16 bits.
inline std::int16_t limit(float y)
{
    const float z = limiterCurve(y);
    if (z > kOutputMax) {
        return std::int16_t{32767};
    }
    if (z < kOutputMin) {
        return std::int16_t{-32768};
    }
    return static_cast<std::int16_t>(static_cast<int>(z));
}

// Where applyGain puts each sample's y: the hook's 16 bits in place, or, for the evaluation, the
// curve's value before truncation. Both get the same y from the same code.
struct TruncatedOutput {
    std::int16_t* samples;

    TruncatedOutput from(std::size_t offset) const { return {samples + offset}; }
    void put(std::size_t i, float y) const { samples[i] = limit(y); }
    // Eight y within ±knee: every truncated value fits 16 bits, so the pack never saturates.
    void putInside(std::size_t i, __m128 low, __m128 high) const
    {
        const __m128i out = _mm_packs_epi32(_mm_cvttps_epi32(low), _mm_cvttps_epi32(high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + i), out);
    }
    // Every output is 0 * gain = 0, which the buffer already holds.
    void putSilence(std::size_t /*count*/) const {}
};

struct UnroundedOutput {
    float* values;

    UnroundedOutput from(std::size_t offset) const { return {values + offset}; }
    void put(std::size_t i, float y) const { values[i] = limiterCurve(y); }
    void putInside(std::size_t i, __m128 low, __m128 high) const
    {
        _mm_storeu_ps(values + i, low);
        _mm_storeu_ps(values + i + 4, high);
    }
    void putSilence(std::size_t count) const
    {
        for (std::size_t i = 0; i < count; ++i) {
            values[i] = 0.0f;
        }
    }
};

// Envelope and gain are the only values carried from sample to sample; this loop does
// nothing else, so that their two chains of latency set its pace.
void trackGain(float& envelope, float& gain, const std::int16_t* samples, std::size_t count, float amplitude,
               float cap, float* gains)
{
    float e = envelope;
    float g = gain;
    for (std::size_t i = 0; i < count; ++i) {
        const float a = std::fabs(static_cast<float>(samples[i]));

        e = a > e ? e * kFastCoeff + a * kFastComplement : e * kEnvelopeFallCoeff + a * kEnvelopeFallComplement;

        const float divisor = kEnvelopeFloor > e ? kEnvelopeFloor : e;
        float desired = amplitude / divisor;
        if (desired > cap) {
            desired = cap;
        }

        g = g > desired ? g * kFastCoeff + desired * kFastComplement
                        : g * kGainRiseCoeff + desired * kGainRiseComplement;
        gains[i] = g;
    }
    envelope = e;
    gain = g;
}

// y = x * gain per sample, eight at a time. Lane-wise multiplication and truncation are the
// same IEEE operations as the scalar ones; a group with any y beyond the knee (or a NaN)
// goes through the scalar limiter.
template <typename Output>
void applyGain(const std::int16_t* samples, const float* gains, std::size_t count, Output output)
{
    const __m128 knee = _mm_set1_ps(kLimiterKnee);
    const __m128 negativeKnee = _mm_set1_ps(-kLimiterKnee);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16);
        const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(raw, raw), 16);
        const __m128 yLow = _mm_mul_ps(_mm_cvtepi32_ps(low), _mm_loadu_ps(gains + i));
        const __m128 yHigh = _mm_mul_ps(_mm_cvtepi32_ps(high), _mm_loadu_ps(gains + i + 4));
        const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmple_ps(yLow, knee), _mm_cmpge_ps(yLow, negativeKnee)),
                                         _mm_and_ps(_mm_cmple_ps(yHigh, knee), _mm_cmpge_ps(yHigh, negativeKnee)));
        if (_mm_movemask_ps(inside) == 0xF) {
            output.putInside(i, yLow, yHigh);
        } else {
            for (std::size_t j = i; j < i + 8; ++j) {
                output.put(j, static_cast<float>(samples[j]) * gains[j]);
            }
        }
    }
    for (; i < count; ++i) {
        output.put(i, static_cast<float>(samples[i]) * gains[i]);
    }
}

// A silent sample leaves an envelope at this point where it is: once the decay has rounded
// to nothing (in the subnormal range, after about ten seconds, or at 0.0 from the start).
// Such samples would otherwise pay for subnormal arithmetic.
inline bool envelopeHoldsInSilence(float e)
{
    const float a = 0.0f;
    return e * kEnvelopeFallCoeff + a * kEnvelopeFallComplement == e;
}

bool allSilent(const std::int16_t* samples, std::size_t count)
{
    __m128i any = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)));
    }
    int tail = 0;
    for (; i < count; ++i) {
        tail |= samples[i];
    }
    return tail == 0 && _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
}

// The same gain steps as trackGain with a held envelope, hence a fixed desired gain; every
// output is 0 * gain = 0, which the buffer already holds.
float trackGainThroughSilence(float gain, float envelope, std::size_t count, float amplitude, float cap)
{
    const float divisor = kEnvelopeFloor > envelope ? kEnvelopeFloor : envelope;
    float desired = amplitude / divisor;
    if (desired > cap) {
        desired = cap;
    }
    float g = gain;
    for (std::size_t i = 0; i < count; ++i) {
        g = g > desired ? g * kFastCoeff + desired * kFastComplement
                        : g * kGainRiseCoeff + desired * kGainRiseComplement;
    }
    return g;
}

// Below the normal range a float is its significand m times 2^-149, so the envelope's step in
// silence, e * fall (+ 0), is round-to-nearest-even(m * fall) times 2^-149. In double precision
// m * fall is exact, and adding and taking away 2^52 rounds it to an integer, ties to even:
// the same bits as the float operations, without the assists subnormal operands can cost.
// The envelope stays below the floor here, so the desired gain is fixed as well.
float trackGainThroughSubnormalSilence(float gain, float& envelope, std::size_t count, float amplitude, float cap)
{
    float desired = amplitude / kEnvelopeFloor;
    if (desired > cap) {
        desired = cap;
    }
    std::uint32_t bits = 0;
    std::memcpy(&bits, &envelope, sizeof bits);
    double significand = static_cast<double>(bits);
    const double fall = kEnvelopeFallCoeff;
    constexpr double kToInteger = 0x1p52;
    float g = gain;
    for (std::size_t i = 0; i < count; ++i) {
        significand = (significand * fall + kToInteger) - kToInteger;
        g = g > desired ? g * kFastCoeff + desired * kFastComplement
                        : g * kGainRiseCoeff + desired * kGainRiseComplement;
    }
    bits = static_cast<std::uint32_t>(significand);
    std::memcpy(&envelope, &bits, sizeof envelope);
    return g;
}

}  // namespace

namespace {

template <typename Output>
void levelInto(AGCState& state, const std::int16_t* samples, Output output, std::size_t count,
               float amplitude, bool boost)
{
    const float cap = boost ? kBoostGainCap : kNoBoostGainCap;
    float gain = state.gain;
    float envelope = state.envelope;

    float gains[kBlockSamples];
    for (std::size_t start = 0; start < count; start += kBlockSamples) {
        const std::size_t block = count - start < kBlockSamples ? count - start : kBlockSamples;
        const bool subnormal = std::fpclassify(envelope) == FP_SUBNORMAL;
        if ((subnormal || envelope == 0.0f) && allSilent(samples + start, block)) {
            gain = envelopeHoldsInSilence(envelope)
                       ? trackGainThroughSilence(gain, envelope, block, amplitude, cap)
                       : trackGainThroughSubnormalSilence(gain, envelope, block, amplitude, cap);
            output.from(start).putSilence(block);
            continue;
        }
        trackGain(envelope, gain, samples + start, block, amplitude, cap, gains);
        applyGain(samples + start, gains, block, output.from(start));
    }

    state.gain = gain;
    state.envelope = envelope;
}

}  // namespace

void levelSamples(AGCState& state, std::int16_t* samples, std::size_t count, float amplitude, bool boost)
{
    levelInto(state, samples, TruncatedOutput{samples}, count, amplitude, boost);
}

void levelSamplesUnrounded(AGCState& state, const std::int16_t* samples, float* values, std::size_t count,
                           float amplitude, bool boost)
{
    levelInto(state, samples, UnroundedOutput{values}, count, amplitude, boost);
}

}  // namespace agc

/*
 * Runs the envelope and gain recurrences over a stretch of samples in one of three forms, chosen
 * by runChain. Each form copies envelope and gain out of the state, carries them through its loop
 * and writes them back at the end, so successive calls continue one signal. Every sample needs the
 * results of the one before, which is what keeps the work from being spread across samples. The
 * samples are read and never changed.
 */
#include "bench/chain_floor.h"

#include <xmmintrin.h>

#include <cmath>

#include "leveller/agc.h"

namespace bench {

namespace {

using namespace agc;

// A sample above the envelope pulls it up with the fast pair of coefficients; an equal or lower
// one takes the fall pair. The gain works the other way round: it drops fast and climbs with the
// rise pair.
void withBranches(AGCState& state, const std::int16_t* samples, std::size_t count, float amplitude, float cap)
{
    float e = state.envelope;
    float g = state.gain;
    for (std::size_t i = 0; i < count; ++i) {
        const float a = std::fabs(static_cast<float>(samples[i]));
        e = a > e ? e * kFastCoeff + a * kFastComplement : e * kEnvelopeFallCoeff + a * kEnvelopeFallComplement;
        // The floor bounds the divisor from below, so an envelope of zero in silence does not
        // cause a division by zero.
        const float divisor = kEnvelopeFloor > e ? kEnvelopeFloor : e;
        float d = amplitude / divisor;
        if (d > cap) {
            d = cap;
        }
        g = g > d ? g * kFastCoeff + d * kFastComplement : g * kGainRiseCoeff + d * kGainRiseComplement;
    }
    state.envelope = e;
    state.gain = g;
}

// The mask must be all ones or all zeros, as the SSE comparisons deliver it: all ones returns
// ifSet, all zeros ifClear.
inline __m128 choose(__m128 mask, __m128 ifSet, __m128 ifClear)
{
    return _mm_or_ps(_mm_and_ps(mask, ifSet), _mm_andnot_ps(mask, ifClear));
}

// Uses just the lowest lane of each register, one sample at a time. The comparisons are the same
// strict ones as in withBranches, so ties fall to the same side.
void withSelects(AGCState& state, const std::int16_t* samples, std::size_t count, float amplitude, float cap)
{
    const __m128 fast = _mm_set_ss(kFastCoeff);
    const __m128 fastComplement = _mm_set_ss(kFastComplement);
    const __m128 fall = _mm_set_ss(kEnvelopeFallCoeff);
    const __m128 fallComplement = _mm_set_ss(kEnvelopeFallComplement);
    const __m128 rise = _mm_set_ss(kGainRiseCoeff);
    const __m128 riseComplement = _mm_set_ss(kGainRiseComplement);
    const __m128 floor = _mm_set_ss(kEnvelopeFloor);
    const __m128 target = _mm_set_ss(amplitude);
    const __m128 capValue = _mm_set_ss(cap);
    __m128 e = _mm_set_ss(state.envelope);
    __m128 g = _mm_set_ss(state.gain);
    for (std::size_t i = 0; i < count; ++i) {
        const __m128 a = _mm_set_ss(std::fabs(static_cast<float>(samples[i])));
        const __m128 up = _mm_add_ss(_mm_mul_ss(e, fast), _mm_mul_ss(a, fastComplement));
        const __m128 down = _mm_add_ss(_mm_mul_ss(e, fall), _mm_mul_ss(a, fallComplement));
        e = choose(_mm_cmpgt_ss(a, e), up, down);
        // max(floor, e) is floor > e ? floor : e, and min(cap, q) is q > cap ? cap : q.
        const __m128 d = _mm_min_ss(capValue, _mm_div_ss(target, _mm_max_ss(floor, e)));
        const __m128 gainDown = _mm_add_ss(_mm_mul_ss(g, fast), _mm_mul_ss(d, fastComplement));
        const __m128 gainUp = _mm_add_ss(_mm_mul_ss(g, rise), _mm_mul_ss(d, riseComplement));
        g = choose(_mm_cmpgt_ss(g, d), gainDown, gainUp);
    }
    state.envelope = _mm_cvtss_f32(e);
    state.gain = _mm_cvtss_f32(g);
}

void withStoredGains(AGCState& state, const std::int16_t* samples, std::size_t count, float amplitude, float cap)
{
    constexpr std::size_t kBlock = 256;
    float gains[kBlock];
    float e = state.envelope;
    float g = state.gain;
    for (std::size_t start = 0; start < count; start += kBlock) {
        // The last block may be shorter: 960 samples run as 256, 256, 256 and 192.
        const std::size_t block = count - start < kBlock ? count - start : kBlock;
        for (std::size_t i = 0; i < block; ++i) {
            const float a = std::fabs(static_cast<float>(samples[start + i]));
            e = a > e ? e * kFastCoeff + a * kFastComplement : e * kEnvelopeFallCoeff + a * kEnvelopeFallComplement;
            const float divisor = kEnvelopeFloor > e ? kEnvelopeFloor : e;
            float d = amplitude / divisor;
            if (d > cap) {
                d = cap;
            }
            g = g > d ? g * kFastCoeff + d * kFastComplement : g * kGainRiseCoeff + d * kGainRiseComplement;
            gains[i] = g;
        }
        // Nothing reads the array, so without this barrier the compiler could drop the stores that
        // this form exists to measure.
        asm volatile("" : : "r"(gains) : "memory");  // the gains count as consumed
    }
    state.envelope = e;
    state.gain = g;
}

}  // namespace

// The form is chosen once per call, outside the loops, so the switch adds nothing per sample.
void runChain(ChainForm form, AGCState& state, const std::int16_t* samples, std::size_t count, float amplitude,
              float cap)
{
    switch (form) {
    case ChainForm::Branches:
        withBranches(state, samples, count, amplitude, cap);
        break;
    case ChainForm::Selects:
        withSelects(state, samples, count, amplitude, cap);
        break;
    case ChainForm::StoredGains:
        withStoredGains(state, samples, count, amplitude, cap);
        break;
    }
}

}  // namespace bench

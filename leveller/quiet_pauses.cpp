#include "leveller/quiet_pauses.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "leveller/decibels.h"
#include "leveller/loudness_weighting.h"
#include "leveller/noise_floor.h"
#include "leveller/soft_limiter.h"
#include "leveller/speech_level.h"
#include "leveller/speech_presence.h"

namespace quiet {

static_assert(kFrameSamples * kFrameShare > 0.99999f && kFrameSamples * kFrameShare < 1.00001f);

GainTarget gainTargetFor(float targetDB, bool boost)
{
    return {targetDB + kLoudnessBelowTargetDb, boost ? kMaxBoostDb : 0.0f};
}

QuietPausesState startQuietPauses(float gain)
{
    // A gain that cannot be in dB (none has been seen) starts at none.
    const float start = gain > 0.0f && gain < 1e6f ? gain : 1.0f;
    QuietPausesState state;
    state.noise = NoiseFloorEstimator::start();
    state.control = GainController::start(amplitudeDb(start));
    state.rampStart = start;
    return state;
}

float currentGain(const QuietPausesState& state)
{
    return state.rampStart + static_cast<float>(static_cast<int>(state.framePosition)) * state.gainStep;
}

namespace {

// The gain ramp of the current frame: position k of it gets start + (k + 1) * step, a value of k
// alone, so no sample waits for the one before, and a frame cut between buffers ramps the same.
struct Ramp {
    float start;
    float step;

    float at(std::size_t position) const { return start + static_cast<float>(static_cast<int>(position) + 1) * step; }
};

// In a pause, once a sample stands out above `level`, the rest of the frame gets `gain`, before the
// frame's end can tell what the sound was.
struct Guard {
    float level;
    float gain;
};

constexpr float kNoGuard = 65536.0f;  // above every |sample|

Guard guardFor(const GainController& control, const SpeechPresenceDetector& presence, const NoiseFloorEstimator& noise,
               const Ramp& ramp)
{
    if (!control.guarding(presence.speaking(), presence.sustained())) {
        return {kNoGuard, 1.0f};
    }
    const float level = agc::kFullScale * gainFromDb(noise.floorDb() + GainController::kGuardAboveFloorDb);
    // Never above the ramp it interrupts, nor above what a sound not yet known to last may get.
    const float end = ramp.at(kFrameSamples - 1);
    const float lowest = ramp.start < end ? ramp.start : end;
    const float most = gainFromDb(GainController::kGuardMostDb);
    return {level, lowest < most ? lowest : most};
}

// Where a frame's levelled samples go: the hook's 16 bits in place, or, for the evaluation, the
// curve's value before rounding. Both get the same y from the same code.
struct RoundedOutput {
    std::int16_t* samples;

    RoundedOutput from(std::size_t offset) const { return {samples + offset}; }
    void put(std::size_t i, float y) const { samples[i] = softLimit(y); }
    // Four y within ±knee, where the curve is y itself, rounded as roundToOutput rounds.
    void putInside(std::size_t i, __m128 y) const
    {
        // Half with the sign of y: a zero of either sign rounds to 0 as the scalar path's does.
        const __m128 half = _mm_or_ps(_mm_and_ps(y, _mm_set1_ps(-0.0f)), _mm_set1_ps(kRoundingHalf));
        const __m128 rounded = _mm_add_ps(y, half);
        const __m128i out = _mm_cvttps_epi32(rounded);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(samples + i), _mm_packs_epi32(out, out));
    }
};

struct UnroundedOutput {
    float* values;

    UnroundedOutput from(std::size_t offset) const { return {values + offset}; }
    void put(std::size_t i, float y) const { values[i] = agc::limiterCurve(y); }
    void putInside(std::size_t i, __m128 y) const { _mm_storeu_ps(values + i, y); }
};

// What a frame gathers from its samples, as far as this buffer holds it.
struct FrameRun {
    float power;
    float peak;
    bool guarded;
};

// Levels positions [from, to) of the frame (samples[0] is position `from`) in two passes: the
// analysis (the weighting and power of the even positions, the peak, where the guard first bites),
// whose only chain is the weighting's, then the gain, four samples at a time where no limiting or
// guard is needed. Lane-wise operations are the same IEEE operations as the scalar ones.
class FrameLeveller {
public:
    FrameLeveller(LoudnessWeighting& weighting, FrameRun run, Ramp ramp, Guard guard, bool stereo)
        : weighting_(weighting), run_(run), ramp_(ramp), guard_(guard), stereo_(stereo)
    {
    }

    template <typename Output>
    void level(const std::int16_t* samples, Output output, std::size_t from, std::size_t to)
    {
        const std::size_t guardFrom = analyse(samples, from, to);
        apply(samples, output, from, to, guardFrom);
    }

    FrameRun run() const { return run_; }

private:
    std::size_t analyse(const std::int16_t* samples, std::size_t from, std::size_t to)
    {
        float power = run_.power;
        if (stereo_) {
            // The even positions are the left channel's: each is weighted with its right one, as
            // the mean a mono downmix hears (a voice panned to one side is not taken for silence).
            for (std::size_t k = from + (from & 1); k < to; k += 2) {
                const float left = static_cast<float>(samples[k - from]);
                const float right = k + 1 < to ? static_cast<float>(samples[k + 1 - from]) : left;
                const float w = weighting_.filter((left + right) * 0.5f);
                power = power + w * w;
            }
        } else {
            for (std::size_t k = from + (from & 1); k < to; k += 2) {
                const float w = weighting_.filter(static_cast<float>(samples[k - from]));
                power = power + w * w;
            }
        }
        run_.power = power;

        // The peak in 16 bits: the largest and the smallest sample (the maximum in any order is the same).
        const std::size_t count = to - from;
        __m128i high = _mm_set1_epi16(0);
        __m128i low = _mm_set1_epi16(0);
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
            high = _mm_max_epi16(high, x);
            low = _mm_min_epi16(low, x);
        }
        alignas(16) std::int16_t highs[8];
        alignas(16) std::int16_t lows[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
        _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
        int peak = static_cast<int>(run_.peak);
        for (int lane = 0; lane < 8; ++lane) {
            peak = std::max({peak, static_cast<int>(highs[lane]), -static_cast<int>(lows[lane])});
        }
        for (; i < count; ++i) {
            peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
        }
        run_.peak = static_cast<float>(peak);

        if (run_.guarded) {
            return from;
        }
        if (guard_.level < kNoGuard) {
            for (std::size_t k = from; k < to; ++k) {
                if (std::fabs(static_cast<float>(samples[k - from])) > guard_.level) {
                    run_.guarded = true;
                    return k;
                }
            }
        }
        return to;
    }

    float gained(std::int16_t sample, std::size_t k, std::size_t guardFrom) const
    {
        const float g = k >= guardFrom ? guard_.gain : ramp_.at(k);
        return static_cast<float>(sample) * g;
    }

    template <typename Output>
    void apply(const std::int16_t* samples, Output output, std::size_t from, std::size_t to,
               std::size_t guardFrom) const
    {
        const __m128 start = _mm_set1_ps(ramp_.start);
        const __m128 step = _mm_set1_ps(ramp_.step);
        const __m128 knee = _mm_set1_ps(agc::kLimiterKnee);
        const __m128 negativeKnee = _mm_set1_ps(-agc::kLimiterKnee);
        const __m128i lanes = _mm_set_epi32(4, 3, 2, 1);
        std::size_t k = from;
        for (; k + 4 <= to && k + 4 <= guardFrom; k += 4) {
            const std::size_t i = k - from;
            const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + i));
            const __m128 x = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16));
            const __m128 positions = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(static_cast<int>(k)), lanes));
            const __m128 g = _mm_add_ps(start, _mm_mul_ps(positions, step));
            const __m128 y = _mm_mul_ps(x, g);
            const __m128 inside = _mm_and_ps(_mm_cmple_ps(y, knee), _mm_cmpge_ps(y, negativeKnee));
            if (_mm_movemask_ps(inside) != 0xF) {
                for (std::size_t j = k; j < k + 4; ++j) {
                    output.put(j - from, gained(samples[j - from], j, guardFrom));
                }
                continue;
            }
            output.putInside(i, y);
        }
        for (; k < to; ++k) {
            output.put(k - from, gained(samples[k - from], k, guardFrom));
        }
    }

    LoudnessWeighting& weighting_;
    FrameRun run_;
    Ramp ramp_;
    Guard guard_;
    bool stereo_;
};

template <typename Output>
void levelInto(QuietPausesState& state, const std::int16_t* samples, Output output, std::size_t count,
               const GainTarget& target, int channels)
{
    const bool stereo = channels == 2;
    LoudnessWeighting weighting(state.weighting);
    NoiseFloorEstimator noise(state.noise);
    SpeechPresenceDetector presence(state.presence);
    SpeechLevelEstimator level(state.level);
    GainController control(state.control);
    FrameRun run{state.framePower, static_cast<float>(state.framePeak), state.guarded};
    Ramp ramp{state.rampStart, state.gainStep};
    std::size_t position = state.framePosition;
    Guard guard = guardFor(control, presence, noise, ramp);

    std::size_t done = 0;
    while (done < count) {
        const std::size_t left = kFrameSamples - position;
        const std::size_t part = count - done < left ? count - done : left;
        FrameLeveller frame(weighting, run, ramp, guard, stereo);
        frame.level(samples + done, output.from(done), position, position + part);
        run = frame.run();
        done += part;
        position += part;
        if (position < kFrameSamples) {
            break;
        }

        // The frame is whole: the estimators in order, each given what the ones before made of it.
        const float meanSquare = run.power * kFramePowerScale;
        const float frameDb = powerDb(meanSquare > kSilentPower ? meanSquare : kSilentPower);
        const float floorDb = noise.floorDb();
        presence.update(frameDb, floorDb);
        noise.update(frameDb);
        if (presence.speaking()) {
            level.addSpeechFrame(meanSquare, frameDb);
        }
        const float peak = run.peak > 1.0f ? run.peak : 1.0f;
        const FrameFacts facts{amplitudeDb(peak * kFullScaleShare), floorDb, presence.speaking(),
                               presence.sustained(), level.known(), level.levelDb(), level.shouting()};
        // The next ramp starts where this one ended (or at the guard's gain) and reaches the new gain
        // at the frame's end.
        const float reached = run.guarded ? guard.gain : ramp.at(kFrameSamples - 1);
        const float next = gainFromDb(control.update(facts, target));
        weighting.settle();
        ramp = {reached, (next - reached) * kFrameShare};
        run = {0.0f, 0.0f, false};
        position = 0;
        guard = guardFor(control, presence, noise, ramp);
    }

    state.weighting = weighting.state();
    state.noise = noise.state();
    state.presence = presence.state();
    state.level = level.state();
    state.control = control.state();
    state.guarded = run.guarded;
    state.framePower = run.power;
    state.framePeak = static_cast<std::uint16_t>(run.peak);
    state.rampStart = ramp.start;
    state.gainStep = ramp.step;
    state.framePosition = static_cast<std::uint16_t>(position);
}

}  // namespace

void levelQuietly(QuietPausesState& state, std::int16_t* samples, std::size_t count, const GainTarget& target,
                  int channels)
{
    levelInto(state, samples, RoundedOutput{samples}, count, target, channels);
}

void levelQuietlyUnrounded(QuietPausesState& state, const std::int16_t* samples, float* values, std::size_t count,
                           const GainTarget& target, int channels)
{
    levelInto(state, samples, UnroundedOutput{values}, count, target, channels);
}

}  // namespace quiet

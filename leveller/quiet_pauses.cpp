#include "leveller/quiet_pauses.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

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

// One sample of every channel: what the analysis hears of it is the mean of its channels, as a
// mono downmix in 16 bits does (a voice panned to one side is not taken for silence); a mono frame's
// is its sample, unchanged, and so is that of channels that all hold it.
template <int Channels>
struct SampleFrames {
    static int channels(int) { return Channels; }
    static float heard(const std::int16_t* frame, int)
    {
        if constexpr (Channels == 1) {
            return static_cast<float>(frame[0]);
        } else {
            return static_cast<float>((static_cast<int>(frame[0]) + static_cast<int>(frame[1])) / 2);
        }
    }
};

// Any other count the host may hand over (it says how many it interleaves), one by one.
struct AnyChannels {
    static int channels(int count) { return count; }
    static float heard(const std::int16_t* frame, int count)
    {
        std::int64_t sum = 0;
        for (int c = 0; c < count; ++c) {
            sum += frame[c];
        }
        return static_cast<float>(sum / count);
    }
};

// Levels positions [from, to) of the frame, each a sample frame of `channels` samples
// (samples[0] is position `from`'s first), in two passes: the analysis (the weighting and power of
// the even positions, the peak, where the guard first bites), whose only chain is the weighting's,
// then the gain, one for all the channels of a position, four samples at a time where no limiting
// or guard is needed. Lane-wise operations are the same IEEE operations as the scalar ones.
template <typename Frames>
class FrameLeveller {
public:
    FrameLeveller(LoudnessWeighting& weighting, FrameRun run, Ramp ramp, Guard guard, int channels)
        : weighting_(weighting), run_(run), ramp_(ramp), guard_(guard), channels_(Frames::channels(channels))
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
    // Where position k's samples start, from samples[0] at position `from`.
    std::size_t offset(std::size_t from, std::size_t k) const { return (k - from) * static_cast<std::size_t>(channels_); }

    std::size_t analyse(const std::int16_t* samples, std::size_t from, std::size_t to)
    {
        float power = run_.power;
        for (std::size_t k = from + (from & 1); k < to; k += 2) {
            const float w = weighting_.filter(Frames::heard(samples + offset(from, k), channels_));
            power = power + w * w;
        }
        run_.power = power;

        // The peak in 16 bits: the largest and the smallest sample (the maximum in any order is the same).
        const std::size_t count = offset(from, to);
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
                const std::int16_t* frame = samples + offset(from, k);
                for (int c = 0; c < channels_; ++c) {
                    if (std::fabs(static_cast<float>(frame[c])) > guard_.level) {
                        run_.guarded = true;
                        return k;
                    }
                }
            }
        }
        return to;
    }

    float gainAt(std::size_t k, std::size_t guardFrom) const { return k >= guardFrom ? guard_.gain : ramp_.at(k); }

    // Four samples from samples[i], whose positions plus one are `positions`, at their ramp's gain;
    // false, with nothing written, when one of them needs the limiter.
    template <typename Output>
    bool applyFour(const std::int16_t* samples, Output output, std::size_t i, __m128i positions) const
    {
        const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + i));
        const __m128 x = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16));
        const __m128 g = _mm_add_ps(_mm_set1_ps(ramp_.start), _mm_mul_ps(_mm_cvtepi32_ps(positions), _mm_set1_ps(ramp_.step)));
        const __m128 y = _mm_mul_ps(x, g);
        const __m128 inside =
            _mm_and_ps(_mm_cmple_ps(y, _mm_set1_ps(agc::kLimiterKnee)), _mm_cmpge_ps(y, _mm_set1_ps(-agc::kLimiterKnee)));
        if (_mm_movemask_ps(inside) != 0xF) {
            return false;
        }
        output.putInside(i, y);
        return true;
    }

    template <typename Output>
    void apply(const std::int16_t* samples, Output output, std::size_t from, std::size_t to,
               std::size_t guardFrom) const
    {
        std::size_t k = from;
        if constexpr (std::is_same_v<Frames, SampleFrames<1>>) {
            const __m128i lanes = _mm_set_epi32(4, 3, 2, 1);
            for (; k + 4 <= to && k + 4 <= guardFrom; k += 4) {
                const std::size_t i = k - from;
                if (!applyFour(samples, output, i, _mm_add_epi32(_mm_set1_epi32(static_cast<int>(k)), lanes))) {
                    for (std::size_t j = 0; j < 4; ++j) {
                        output.put(i + j, static_cast<float>(samples[i + j]) * gainAt(k + j, guardFrom));
                    }
                }
            }
        } else if constexpr (std::is_same_v<Frames, SampleFrames<2>>) {
            // Two sample frames of two channels: each pair of lanes has its frame's position.
            const __m128i lanes = _mm_set_epi32(2, 2, 1, 1);
            for (; k + 2 <= to && k + 2 <= guardFrom; k += 2) {
                const std::size_t i = offset(from, k);
                if (!applyFour(samples, output, i, _mm_add_epi32(_mm_set1_epi32(static_cast<int>(k)), lanes))) {
                    for (std::size_t j = 0; j < 4; ++j) {
                        output.put(i + j, static_cast<float>(samples[i + j]) * gainAt(k + j / 2, guardFrom));
                    }
                }
            }
        }
        for (; k < to; ++k) {
            const float g = gainAt(k, guardFrom);
            const std::size_t i = offset(from, k);
            for (std::size_t c = 0; c < static_cast<std::size_t>(channels_); ++c) {
                output.put(i + c, static_cast<float>(samples[i + c]) * g);
            }
        }
    }

    LoudnessWeighting& weighting_;
    FrameRun run_;
    Ramp ramp_;
    Guard guard_;
    int channels_;
};

// `frames` sample frames of `channels` samples each, the estimators at each frame's end.
template <typename Frames, typename Output>
void levelFrames(QuietPausesState& state, const std::int16_t* samples, Output output, std::size_t frames,
                 const GainTarget& target, int channels)
{
    LoudnessWeighting weighting(state.weighting);
    NoiseFloorEstimator noise(state.noise);
    SpeechPresenceDetector presence(state.presence);
    SpeechLevelEstimator level(state.level);
    GainController control(state.control);
    FrameRun run{state.framePower, static_cast<float>(state.framePeak), state.guarded};
    Ramp ramp{state.rampStart, state.gainStep};
    std::size_t position = state.framePosition;
    Guard guard = guardFor(control, presence, noise, ramp);

    const auto width = static_cast<std::size_t>(channels);
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t left = kFrameSamples - position;
        const std::size_t part = frames - done < left ? frames - done : left;
        FrameLeveller<Frames> frame(weighting, run, ramp, guard, channels);
        frame.level(samples + done * width, output.from(done * width), position, position + part);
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

// Whole sample frames of `count` interleaved samples; a channel count below one is no buffer.
template <typename Output>
void levelInto(QuietPausesState& state, const std::int16_t* samples, Output output, std::size_t count,
               const GainTarget& target, int channels)
{
    if (channels < 1) {
        return;
    }
    const std::size_t frames = count / static_cast<std::size_t>(channels);
    if (channels == 1) {
        levelFrames<SampleFrames<1>>(state, samples, output, frames, target, channels);
    } else if (channels == 2) {
        levelFrames<SampleFrames<2>>(state, samples, output, frames, target, channels);
    } else {
        levelFrames<AnyChannels>(state, samples, output, frames, target, channels);
    }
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

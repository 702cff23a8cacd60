// A deliberately plain, sample-at-a-time model of the leveller, written from the step
// list rather than from the production code, so that the two can be compared bit for bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace agc_model {

// One fresh state per stream: gain and envelope carry over from sample to sample, so a cut into
// buffers makes no difference. Each product and sum gets its own float, because regrouping them
// can change the rounding and with it the carried bits.
struct Model {
    float gain = 1.0f;
    float envelope = 0.0f;

    // 0 dB gives 32768 and -20 dB gives 3276.8. Negative infinity gives 0 and positive infinity
    // stays infinite, which the cap on d in step later turns into a finite gain.
    static float amplitudeFor(float targetDB)
    {
        float quotient = targetDB / 20.0f;
        float power = powf(10.0f, quotient);
        return power * 32768.0f;
    }

    // Follows the level, derives the wanted gain from it, moves the gain towards that and applies
    // it with a soft limit. The order matters: the sample's own level already counts in the gain
    // applied to it.
    std::int16_t step(std::int16_t sample, float amplitude, bool boost)
    {
        float x = (float)sample;
        float a = x < 0.0f ? -x : x;

        // Rises about a hundred times faster than it falls: from 0, one sample of 32767 lifts the
        // envelope to about 675.6.
        if (a > envelope) {
            float kept = envelope * 0.97938216f;
            float added = a * 0.020617843f;
            envelope = kept + added;
        } else {
            float kept = envelope * 0.9997917f;
            float added = a * 0.00020831823f;
            envelope = kept + added;
        }

        float m = envelope;
        // The floor of 10 keeps the division defined in silence. With an amplitude of 10362, d is
        // then about 1036 and the cap below decides.
        if (10.0f > envelope) {
            m = 10.0f;
        }
        float d = amplitude / m;
        if (boost) {
            if (d > 15.0f) {
                d = 15.0f;
            }
        } else {
            if (d > 1.0f) {
                d = 1.0f;
            }
        }

        // Falls fast and rises slowly. Equality takes the slow branch, where a gain of 1 with d at
        // 1 rounds back to exactly 1.
        if (gain > d) {
            float kept = gain * 0.97938216f;
            float added = d * 0.020617843f;
            gain = kept + added;
        } else {
            float kept = gain * 0.99998957f;
            float added = d * 1.0430813e-05f;
            gain = kept + added;
        }

        float y = x * gain;
        std::int32_t out;
        // Bends the part above 30000 so that it adds less than 2767. For y = 32000, t is 2000,
        // bent about 1160.9 and the result 31160, as the cast drops the fraction.
        if (y > 30000.0f) {
            float t = y - 30000.0f;
            float scaled = t / 2767.0f;
            float denominator = scaled + 1.0f;
            float bent = t / denominator;
            float z = bent + 30000.0f;
            out = z > 32767.0f ? 32767 : (std::int32_t)z;
        } else if (y < -30000.0f) {
            // Mirrors the positive side: numerator keeps the sign while excess is the positive
            // size, so -32000 gives -31160.
            float numerator = y + 30000.0f;
            float excess = -y;
            excess = excess - 30000.0f;
            float scaled = excess / 2767.0f;
            float denominator = scaled + 1.0f;
            float bent = numerator / denominator;
            float z = bent - 30000.0f;
            out = z < -32768.0f ? -32768 : (std::int32_t)z;
        } else {
            out = (std::int32_t)y;
        }
        return (std::int16_t)out;
    }

    void run(std::vector<std::int16_t>& samples, float amplitude, bool boost)
    {
        for (auto& sample : samples) {
            sample = step(sample, amplitude, boost);
        }
    }
};

// Lets tests compare exactly: 0.0 and -0.0 differ here though they compare equal as floats. memcpy
// avoids the undefined behaviour of reading through a cast pointer.
inline std::uint32_t bits(float value)
{
    std::uint32_t raw;
    std::memcpy(&raw, &value, sizeof raw);
    return raw;
}

// Test signals: each is long enough for the slow gain rise and the envelope fall to matter.
enum class Signal { Silence, Sine, LoudSine, Noise, QuietNoise, SquarePositive, SquareNegative, DC, Bursts, FadeOut, Comeback };

inline const char* signalName(Signal signal)
{
    switch (signal) {
    case Signal::Silence: return "silence";
    case Signal::Sine: return "sine";
    case Signal::LoudSine: return "loud sine";
    case Signal::Noise: return "noise";
    case Signal::QuietNoise: return "quiet noise";
    case Signal::SquarePositive: return "full-scale square, positive first";
    case Signal::SquareNegative: return "full-scale square, negative first";
    case Signal::DC: return "dc";
    case Signal::Bursts: return "bursts and pauses";
    case Signal::FadeOut: return "loud, then silence long enough for a subnormal envelope";
    case Signal::Comeback: return "silence, loud, silence until the envelope stops moving, loud again";
    }
    return "?";
}

inline const std::vector<Signal>& allSignals()
{
    static const std::vector<Signal> signals = {
        Signal::Silence, Signal::Sine,           Signal::LoudSine,       Signal::Noise, Signal::QuietNoise,
        Signal::SquarePositive, Signal::SquareNegative, Signal::DC,     Signal::Bursts, Signal::FadeOut,
        Signal::Comeback,
    };
    return signals;
}

// The fade-out needs about 550000 samples of silence before the envelope turns subnormal.
inline std::size_t signalLength(Signal signal)
{
    // FadeOut thus ends in 597000 zeros, and Comeback has 588994 in its longest pause.
    return signal == Signal::FadeOut || signal == Signal::Comeback ? 600000 : 100000;
}

// A seed gives the same samples again with the same standard library; the engine's output is
// standardized, but that of the distributions is not.
inline std::vector<std::int16_t> makeSignal(Signal signal, std::size_t length, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::int16_t> samples(length, 0);
    const double pi = 3.14159265358979323846;
    switch (signal) {
    case Signal::Silence:
        break;
    case Signal::Sine: {
        std::uniform_real_distribution<double> frequency(0.001, 0.05);
        std::uniform_real_distribution<double> amplitude(200.0, 12000.0);
        const double f = frequency(random);
        const double a = amplitude(random);
        for (std::size_t i = 0; i < length; ++i) {
            samples[i] = static_cast<std::int16_t>(std::lround(a * std::sin(2.0 * pi * f * double(i))));
        }
        break;
    }
    case Signal::LoudSine: {
        const double f = std::uniform_real_distribution<double>(0.002, 0.02)(random);
        for (std::size_t i = 0; i < length; ++i) {
            // Scale and offset map the sine's -1 to 1 onto -32768 to 32767, reaching for both ends
            // without overflow.
            const double v = 32767.5 * std::sin(2.0 * pi * f * double(i)) - 0.5;
            samples[i] = static_cast<std::int16_t>(std::lround(v));
        }
        break;
    }
    case Signal::Noise: {
        std::uniform_int_distribution<int> value(-32768, 32767);
        for (auto& s : samples) {
            s = static_cast<std::int16_t>(value(random));
        }
        break;
    }
    case Signal::QuietNoise: {
        std::normal_distribution<double> value(0.0, 300.0);
        for (auto& s : samples) {
            s = static_cast<std::int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, value(random)))));
        }
        break;
    }
    case Signal::SquarePositive:
    case Signal::SquareNegative: {
        const std::size_t half = std::uniform_int_distribution<std::size_t>(1, 400)(random);
        const bool positiveFirst = signal == Signal::SquarePositive;
        for (std::size_t i = 0; i < length; ++i) {
            // With half = 3 and positive first, samples 0 to 2 are high and 3 to 5 low; the
            // comparison swaps the two for negative first.
            const bool high = ((i / half) % 2 == 0) == positiveFirst;
            samples[i] = high ? std::int16_t{32767} : std::int16_t{-32768};
        }
        break;
    }
    case Signal::DC: {
        const int value = std::uniform_int_distribution<int>(-32768, 32767)(random);
        for (auto& s : samples) {
            s = static_cast<std::int16_t>(value);
        }
        break;
    }
    case Signal::Bursts: {
        // Talk spurts of random level and length separated by pauses long enough for the
        // envelope to decay and the gain to creep back up.
        std::uniform_int_distribution<std::size_t> spurt(100, 20000);
        std::uniform_int_distribution<std::size_t> pause(100, 60000);
        std::uniform_real_distribution<double> level(50.0, 40000.0);
        std::size_t i = 0;
        // The gaps need no writing since the vector starts as zeros. Both lengths are at least
        // 100, so i moves on each round, and min stops it at the end.
        while (i < length) {
            const std::size_t end = std::min(length, i + spurt(random));
            const double a = level(random);
            std::uniform_real_distribution<double> value(-a, a);
            for (; i < end; ++i) {
                // Levels reach 40000, so the loudest spurts clip at the 16-bit limits.
                samples[i] = static_cast<std::int16_t>(std::fmax(-32768.0, std::fmin(32767.0, value(random))));
            }
            i = std::min(length, i + pause(random));
        }
        break;
    }
    case Signal::FadeOut: {
        const std::size_t loud = std::min(length, std::size_t{3000});
        std::uniform_int_distribution<int> value(-32768, 32767);
        for (std::size_t i = 0; i < loud; ++i) {
            samples[i] = static_cast<std::int16_t>(value(random));
        }
        break;
    }
    case Signal::Comeback: {
        // Silent stretches begin and end at odd positions, so they straddle any block boundary.
        std::uniform_int_distribution<int> value(-32768, 32767);
        // For 600000 samples these are 1001 to 4002, 592997 to 596998 and 598001 to 599999. Under
        // 7003 samples the second start wraps round to a huge value, and min turns that span
        // empty.
        const std::size_t spans[][2] = {{1001, 4003}, {length - 7003, length - 3001}, {length - 1999, length}};
        for (const auto& span : spans) {
            for (std::size_t i = std::min(span[0], length); i < std::min(span[1], length); ++i) {
                samples[i] = static_cast<std::int16_t>(value(random));
            }
        }
        break;
    }
    }
    return samples;
}

// How a stream is cut into buffers, in frames per buffer, repeated until the stream ends.
struct BufferSchedule {
    const char* name;
    // Needs at least one non-zero entry: an empty list divides by zero in forEachBuffer, and zeros
    // alone never advance the offset.
    std::vector<std::size_t> frames;
};

inline const std::vector<BufferSchedule>& allSchedules()
{
    static const std::vector<BufferSchedule> schedules = {
        {"1", {1}},
        {"odd 333", {333}},
        {"960", {960}},
        {"4096", {4096}},
        {"mixed with empty buffers", {0, 1, 7, 960, 0, 4096, 333}},
    };
    return schedules;
}

// Calls play(offset, frames) for every buffer of the schedule over a stream of `totalFrames`.
template <typename Play>
void forEachBuffer(const BufferSchedule& schedule, std::size_t totalFrames, Play&& play)
{
    std::size_t offset = 0;
    for (std::size_t k = 0; offset < totalFrames; ++k) {
        // The last buffer is cut to fit: 1000 frames in buffers of 333 play as 333, 333, 333 and
        // 1.
        const std::size_t frames = std::min(schedule.frames[k % schedule.frames.size()], totalFrames - offset);
        play(offset, frames);
        offset += frames;
    }
}

}  // namespace agc_model

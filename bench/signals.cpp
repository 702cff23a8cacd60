#include "bench/signals.h"

#include <algorithm>
#include <cmath>

namespace bench {

namespace {

// A fixed generator, so that every run and every peer sees the same samples.
class Noise {
public:
    double next()
    {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 11) / 9007199254740992.0 * 2.0 - 1.0;
    }

private:
    std::uint64_t state_ = 0x2545F4914F6CDD1DULL;
};

std::vector<double> mono(std::size_t frames)
{
    constexpr double kPi = 3.14159265358979323846;
    Noise noise;
    std::vector<double> out(frames);
    double phase = 0.0;
    double syllableLoudness = 1.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        // Phrases of 2.5 s: 2.1 s of talk, then 0.4 s of pause.
        const double inPhrase = std::fmod(t, 2.5);
        const bool talking = inPhrase < 2.1;
        // Syllables at 4.5 Hz; each gets its own loudness, so the envelope keeps moving.
        const double syllable = std::fmod(t * 4.5, 1.0);
        if (i > 0 && syllable < std::fmod(static_cast<double>(i - 1) / kSampleRate * 4.5, 1.0)) {
            syllableLoudness = 0.35 + 0.65 * (0.5 + 0.5 * noise.next());
        }
        const double shape = std::sin(kPi * syllable);
        const double envelope = talking ? syllableLoudness * shape * shape : 0.0;

        // A pitch gliding around 130 Hz with some vibrato, and 24 falling harmonics.
        const double f0 = 130.0 + 25.0 * std::sin(2.0 * kPi * 0.7 * t) + 4.0 * std::sin(2.0 * kPi * 5.5 * t);
        phase += 2.0 * kPi * f0 / kSampleRate;
        double voiced = 0.0;
        for (int h = 1; h <= 24; ++h) {
            voiced += std::sin(h * phase) / h;
        }
        voiced *= 0.45;
        const double breath = 0.08 * noise.next();
        const double room = 0.002 * noise.next();
        out[i] = envelope * (voiced + breath) + room;
    }
    return out;
}

std::int16_t toPcm(double value)
{
    const double scaled = std::round(value * 32767.0);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

}  // namespace

std::vector<std::int16_t> speech(double seconds, int channels, double peak)
{
    const auto frames = static_cast<std::size_t>(seconds * kSampleRate);
    const std::vector<double> left = mono(frames);
    double top = 0.0;
    for (double v : left) {
        top = std::max(top, std::fabs(v));
    }
    const double scale = peak / top;
    std::vector<std::int16_t> out(frames * static_cast<std::size_t>(channels));
    constexpr std::size_t kRightDelay = 37;
    for (std::size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double v = c == 0 ? left[i] : (i >= kRightDelay ? 0.7 * left[i - kRightDelay] : 0.0);
            out[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = toPcm(v * scale);
        }
    }
    return out;
}

std::vector<std::int16_t> fullScaleSpeech(double seconds)
{
    // Four times louder than full scale, clipped: the syllables become near-square bursts.
    std::vector<std::int16_t> out = speech(seconds, 1, 1.0);
    for (auto& s : out) {
        s = toPcm(std::clamp(4.0 * s / 32767.0, -1.0, 1.0));
    }
    return out;
}

}  // namespace bench

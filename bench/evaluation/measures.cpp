/*
 * Reduces stretches of 16-bit samples to single figures, mostly in dB. Levels, gain and THD+N come
 * down to sums of squares turned into dB by one helper that takes power ratios, while loudness is
 * left to libebur128. The THD+N functions share a least-squares tone fit, whose phase counts from
 * the start of the signal, so a fit and its later evaluation must use the same absolute sample
 * index. No state is kept between calls.
 */
#include "bench/evaluation/measures.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace evaluation {

namespace {

// Stops at the signal's end, so samples of the range beyond it add nothing, as if they were
// silence.
double energy(const Signal& signal, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to && i < signal.size(); ++i) {
        sum += static_cast<double>(signal[i]) * signal[i];
    }
    return sum;
}

// Takes a ratio of powers, not amplitudes. Zero gives minus infinity, and so does the NaN of 0/0,
// because the comparison is false for it.
double db(double ratio)
{
    return ratio > 0.0 ? 10.0 * std::log10(ratio) : -std::numeric_limits<double>::infinity();
}

}  // namespace

double rmsDb(const Signal& signal, std::size_t from, std::size_t to)
{
    // Divides by the length asked for, even where the signal ends sooner. A constant 16384 gives
    // 0.25 of full-scale power, -6.02 dB.
    return db(energy(signal, from, to) / static_cast<double>(to - from) / (kFullScale * kFullScale));
}

double peakDb(const Signal& signal, std::size_t from, std::size_t to)
{
    int peak = 0;
    for (std::size_t i = from; i < to && i < signal.size(); ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(signal[i])));
    }
    // The peak is an amplitude, which needs 20 log10, hence the doubling: 16384 gives 2 * -3.01 =
    // -6.02 dB.
    return 2.0 * db(peak / kFullScale);
}

double loudness(const Signal& signal, std::size_t from, std::size_t to)
{
    ebur128_state* meter = ebur128_init(1, kRate, EBUR128_MODE_I);
    if (meter == nullptr) {
        std::abort();
    }
    // Only the end is clipped to the signal; `from` must not lie beyond it, since the subtraction
    // is unsigned.
    ebur128_add_frames_short(meter, signal.data() + from, std::min(to, signal.size()) - from);
    double lufs = -HUGE_VAL;
    ebur128_loudness_global(meter, &lufs);
    ebur128_destroy(&meter);
    return lufs;
}

double gainDb(const Signal& input, const Signal& output, std::size_t from, std::size_t to)
{
    // Both energies cover the same range, so its length cancels out.
    return db(energy(output, from, to) / energy(input, from, to));
}

namespace {

struct ToneFit {
    double sine;
    double cosine;
    double offset;
};

// Finds amplitude and phase without a search, as the weights of a sine and a cosine. The range is
// not clipped here, so `to` must lie within the signal.
template <typename Samples>
ToneFit fitTone(const Samples& signal, double hertz, std::size_t from, std::size_t to)
{
    // Least squares of a sine, a cosine and an offset; the residue is distortion and noise.
    constexpr double kPi = 3.14159265358979323846;
    double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, n = 0, xs = 0, xc = 0, x1 = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double phase = 2.0 * kPi * hertz * static_cast<double>(i) / kRate;
        const double s = std::sin(phase);
        const double c = std::cos(phase);
        const double x = signal[i];
        ss += s * s, sc += s * c, cc += c * c, s1 += s, c1 += c, n += 1.0;
        xs += x * s, xc += x * c, x1 += x;
    }
    // Solve the 3x3 normal equations by Cramer's rule.
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
    const double r[3] = {xs, xc, x1};
    const auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    // Zero when the three shapes cannot be told apart, as at 0 Hz where the sine vanishes; the
    // range and tone must rule that out.
    const double d = det(m);
    double coefficient[3];
    for (int k = 0; k < 3; ++k) {
        double mk[3][3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // Column k gives way to the right-hand side, as Cramer's rule asks for unknown k.
                mk[i][j] = j == k ? r[i] : m[i][j];
            }
        }
        coefficient[k] = det(mk) / d;
    }
    return {coefficient[0], coefficient[1], coefficient[2]};
}

template <typename Samples>
double thdPlusNoiseOf(const Samples& signal, double hertz, std::size_t from, std::size_t to)
{
    constexpr double kPi = 3.14159265358979323846;
    const ToneFit fit = fitTone(signal, hertz, from, to);
    const double coefficient[3] = {fit.sine, fit.cosine, fit.offset};
    double tone = 0.0;
    double residue = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double phase = 2.0 * kPi * hertz * static_cast<double>(i) / kRate;
        const double fitted = coefficient[0] * std::sin(phase) + coefficient[1] * std::cos(phase);
        tone += fitted * fitted;
        // The offset is taken out too, so a constant shift counts neither as tone nor as
        // distortion.
        const double rest = signal[i] - fitted - coefficient[2];
        residue += rest * rest;
    }
    // A residue with a millionth of the tone's energy gives -60 dB.
    return db(residue / tone);
}

}  // namespace

double thdPlusNoise(const Signal& signal, double hertz, std::size_t from, std::size_t to)
{
    return thdPlusNoiseOf(signal, hertz, from, to);
}

double thdPlusNoise(const Values& values, double hertz, std::size_t from, std::size_t to)
{
    return thdPlusNoiseOf(values, hertz, from, to);
}

double thdPlusNoiseFloor(const Signal& signal, double hertz, std::size_t from, std::size_t to)
{
    constexpr double kPi = 3.14159265358979323846;
    const ToneFit fit = fitTone(signal, hertz, from, to);
    // As long as the signal, so that the tone keeps its sample indices and the second fit sees the
    // same phase.
    Signal ideal(signal.size(), 0);
    for (std::size_t i = from; i < to; ++i) {
        const double phase = 2.0 * kPi * hertz * static_cast<double>(i) / kRate;
        const double value = std::round(fit.sine * std::sin(phase) + fit.cosine * std::cos(phase));
        // Clamped before the conversion, since a fitted tone may exceed the 16-bit range.
        ideal[i] = static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));
    }
    return thdPlusNoise(ideal, hertz, from, to);
}

// Tries each lag by brute force; `output` must reach to from + length + most.
std::size_t delay(const Signal& input, const Signal& output, std::size_t from, std::size_t length, std::size_t most)
{
    std::size_t best = 0;
    double bestScore = -1.0;
    for (std::size_t lag = 0; lag <= most; ++lag) {
        double cross = 0.0;
        double power = 0.0;
        for (std::size_t i = from; i < from + length; ++i) {
            const double y = output[i + lag];
            cross += static_cast<double>(input[i]) * y;
            power += y * y;
        }
        // Dividing by the output's own strength keeps a louder stretch from winning by level
        // alone. The input's energy is the same at each lag and can be left out.
        const double score = power > 0.0 ? cross / std::sqrt(power) : 0.0;
        // Strictly greater, so the smallest lag wins a tie.
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

std::size_t samplesAtFullScale(const Signal& signal)
{
    return static_cast<std::size_t>(
        std::count_if(signal.begin(), signal.end(), [](std::int16_t s) { return s == 32767 || s == -32768; }));
}

}  // namespace evaluation

/*
 * Turns 16-bit PCM into level figures: one pass over the samples gives peak and RMS, and
 * libebur128 gives the loudness, gated over the whole clip or as a running series. Each call
 * builds its own meter, so nothing carries over between clips. Every way of having no level ends
 * as minus infinity.
 */
#include "host/tool/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace hosttool {

namespace {

struct StateDeleter {
    // ebur128_destroy takes the address of the pointer so that it can null it; here that is only
    // the deleter's own copy.
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using Meter = std::unique_ptr<ebur128_state, StateDeleter>;

Meter makeMeter(int channels, int mode)
{
    Meter meter(ebur128_init(unsigned(channels), kSampleRate, mode));
    if (!meter) {
        std::abort();  // only fails on allocation
    }
    return meter;
}

double toDb(double amplitude)
{
    return amplitude > 0.0 ? 20.0 * std::log10(amplitude / 32768.0) : -std::numeric_limits<double>::infinity();
}

// libebur128 reports silence as -HUGE_VAL; keep one spelling of "no level".
double finiteOrMinusInf(double lufs)
{
    return std::isfinite(lufs) ? lufs : -std::numeric_limits<double>::infinity();
}

}  // namespace

Levels measureLevels(const Audio& audio)
{
    Levels levels;
    int peak = 0;
    double sumOfSquares = 0.0;
    for (const std::int16_t sample : audio.samples) {
        // Widening to int first lets -32768 become 32768, which toDb turns into exactly 0 dB.
        peak = std::max(peak, std::abs(int(sample)));
        // Summed in double because one full-scale square is already 2^30, and two of them would
        // overflow an int.
        sumOfSquares += double(sample) * double(sample);
    }
    levels.peakDb = toDb(peak);
    levels.rmsDb = audio.samples.empty() ? toDb(0.0) : toDb(std::sqrt(sumOfSquares / double(audio.samples.size())));

    Meter meter = makeMeter(audio.channels, EBUR128_MODE_I);
    ebur128_add_frames_short(meter.get(), audio.samples.data(), audio.frames());
    double lufs = 0.0;
    levels.loudnessLufs = ebur128_loudness_global(meter.get(), &lufs) == EBUR128_SUCCESS
                              ? finiteOrMinusInf(lufs)
                              : -std::numeric_limits<double>::infinity();
    return levels;
}

std::vector<double> shortTermLoudness(const Audio& audio, std::size_t stepFrames)
{
    std::vector<double> series;
    Meter meter = makeMeter(audio.channels, EBUR128_MODE_S);
    const std::size_t frames = audio.frames();
    // A trailing part shorter than a step gives no value: 10 frames in steps of 4 yield two.
    // `stepFrames` must be above zero, or the loop never advances.
    for (std::size_t frame = 0; frame + stepFrames <= frames; frame += stepFrames) {
        // The meter counts frames but the samples are interleaved, so in stereo frame 480 starts
        // at sample 960.
        ebur128_add_frames_short(meter.get(), audio.samples.data() + frame * std::size_t(audio.channels),
                                 stepFrames);
        double lufs = 0.0;
        series.push_back(ebur128_loudness_shortterm(meter.get(), &lufs) == EBUR128_SUCCESS
                             ? finiteOrMinusInf(lufs)
                             : -std::numeric_limits<double>::infinity());
    }
    return series;
}

}  // namespace hosttool

/*
 * Runs a whole signal through one of several automatic gain methods, so their outputs can be
 * compared on the same input. The kind chosen in Leveller picks the method, and a shared helper
 * cuts the signal into 960-sample buffers and hands them over in time order. Gain state is created
 * afresh for each run and captured by reference, so it carries from buffer to buffer but not from
 * one signal to the next.
 */
#include "bench/evaluation/levellers.h"

#include <speex/speex_preprocess.h>

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "leveller/agc.h"
#include "leveller/quiet_pauses.h"

namespace evaluation {

namespace {

constexpr std::size_t kBuffer = 960;  // 20 ms at 48 kHz, as the client hands them over
constexpr int kSampleRate = 48000;

// Keeps the samples read-only and writes floats to a separate array. That array starts as a copy
// of the input, so a tail shorter than a buffer keeps its plain sample values: with 2000 samples,
// buffers start at 0 and 960 and the last 80 pass through.
template <typename Level>
Values valuesInBuffers(const Signal& input, Level&& level)
{
    Values values(input.begin(), input.end());
    for (std::size_t at = 0; at + kBuffer <= input.size(); at += kBuffer) {
        level(input.data() + at, values.data() + at);
    }
    return values;
}

// Levels in place on a copy, so the caller's signal stays unchanged for the next method.
template <typename Level>
Signal inBuffers(const Signal& input, Level&& level)
{
    Signal out = input;
    for (std::size_t at = 0; at + kBuffer <= out.size(); at += kBuffer) {
        level(out.data() + at);
    }
    // A last partial buffer is left as it came; the signals are whole buffers long.
    return out;
}

Signal runSpeex(const Signal& input, float level)
{
    SpeexPreprocessState* speex = speex_preprocess_state_init(static_cast<int>(kBuffer), kSampleRate);
    int off = 0;
    int on = 1;
    // Denoising and dereverberation are turned off so that they don't colour a comparison of gain
    // alone. The ctl call takes each setting by address.
    speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_DENOISE, &off);
    speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
    Signal out = inBuffers(input, [&](std::int16_t* buffer) { speex_preprocess_run(speex, buffer); });
    speex_preprocess_state_destroy(speex);
    return out;
}

Signal runWebRtc(const Signal& input, int targetDbfs, int compressionDb)
{
    constexpr std::size_t kFrame = 480;  // the library takes 10 ms
    webrtc::Config config;
    // The config takes ownership of this pointer.
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    // The digital mode applies gain to the samples alone and needs no microphone volume reported
    // before each frame.
    apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    apm->gain_control()->set_target_level_dbfs(targetDbfs);
    apm->gain_control()->set_compression_gain_db(compressionDb);
    apm->gain_control()->Enable(true);
    webrtc::AudioFrame frame;
    frame.sample_rate_hz_ = kSampleRate;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = kFrame;
    return inBuffers(input, [&](std::int16_t* buffer) {
        // Two passes per buffer, at offsets 0 and 480, each copied through the one reused frame.
        for (std::size_t offset = 0; offset < kBuffer; offset += kFrame) {
            std::copy(buffer + offset, buffer + offset + kFrame, frame.data_);
            if (apm->ProcessStream(&frame) != webrtc::AudioProcessing::kNoError) {
                // A failed frame ends the program, so unprocessed audio can't be scored as a
                // result.
                std::abort();
            }
            std::copy(frame.data_, frame.data_ + kFrame, buffer + offset);
        }
    });
}

}  // namespace

Signal Leveller::run(const Signal& input) const
{
    switch (kind) {
    case Kind::None:
        return input;
    case Kind::Exact: {
        AGCState state;
        const float amplitude = agc::targetAmplitude(targetDB);
        return inBuffers(input, [&](std::int16_t* buffer) { agc::levelSamples(state, buffer, kBuffer, amplitude, true); });
    }
    case Kind::QuietPauses: {
        QuietPausesState state = quiet::startQuietPauses(1.0f);
        const quiet::GainTarget target = quiet::gainTargetFor(targetDB, true);
        return inBuffers(input, [&](std::int16_t* buffer) { quiet::levelQuietly(state, buffer, kBuffer, target); });
    }
    case Kind::Speex:
        return runSpeex(input, speexLevel);
    case Kind::WebRtc:
        return runWebRtc(input, webRtcTargetDbfs, webRtcCompressionDb);
    }
    // Reached only when kind matches no case above; the signal then comes back unchanged.
    return input;
}

Values Leveller::runValues(const Signal& input) const
{
    switch (kind) {
    case Kind::Exact: {
        AGCState state;
        const float amplitude = agc::targetAmplitude(targetDB);
        return valuesInBuffers(input, [&](const std::int16_t* buffer, float* values) {
            agc::levelSamplesUnrounded(state, buffer, values, kBuffer, amplitude, true);
        });
    }
    case Kind::QuietPauses: {
        QuietPausesState state = quiet::startQuietPauses(1.0f);
        const quiet::GainTarget target = quiet::gainTargetFor(targetDB, true);
        return valuesInBuffers(input, [&](const std::int16_t* buffer, float* values) {
            quiet::levelQuietlyUnrounded(state, buffer, values, kBuffer, target);
        });
    }
    case Kind::None:
        return Values(input.begin(), input.end());
    // These two process 16-bit samples in place, so there are no unrounded values to give and the
    // result is empty.
    case Kind::Speex:
    case Kind::WebRtc:
        break;
    }
    return {};
}

}  // namespace evaluation

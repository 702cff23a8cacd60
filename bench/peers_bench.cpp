// What a user would pick instead, on the same mono speech in the same buffers: speexdsp's
// preprocessor with only its AGC on, and WebRTC audio processing's digital gain control.
#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/buffer_sequence.h"
#include "bench/measures.h"
#include "bench/signals.h"

namespace bench {

namespace {

// Built on the first call and then shared by both peers: 20 s at 48 kHz is 960,000 samples. Both
// fetch it ahead of their timed loops, so generating it is not measured.
const std::vector<std::int16_t>& peerSignal()
{
    static const std::vector<std::int16_t> signal = speech(20.0, 1);
    return signal;
}

void BM_PeerSpeexAgc(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    // The state is bound to this frame size, so each argument gets its own and every run must pass
    // exactly that many samples.
    SpeexPreprocessState* speex = speex_preprocess_state_init(frames, kSampleRate);
    int off = 0;
    int on = 1;
    // 10^(−10/20) is about 0.3162, and 0.3162 × 32768 gives about 10362. The control call takes an
    // untyped pointer, so this has to be a float while the switches are ints.
    float level = 10362.0f;  // the leveller's default target amplitude (−10 dB)
    speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_DENOISE, &off);
    speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);

    const std::vector<std::int16_t>& signal = peerSignal();
    BufferSequence buffers(signal, static_cast<std::size_t>(frames));
    for (auto _ : state) {
        // Works in place: the output overwrites the buffer.
        speex_preprocess_run(speex, buffers.next(state));
    }
    speex_preprocess_state_destroy(speex);
    setPerSample(state, static_cast<std::size_t>(frames));
}
BENCHMARK(BM_PeerSpeexAgc)->ArgName("frames")->Arg(960)->Arg(480)->Apply(withMin);

// The library takes 10 ms frames, so a 960-sample buffer is two calls.
void BM_PeerWebRtcAgc(benchmark::State& state)
{
    constexpr std::size_t kFrame = 480;
    const auto frames = static_cast<std::size_t>(state.range(0));
    webrtc::Config config;
    // The config takes ownership of the option object.
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    // Given as decibels below full scale, so 10 means −10 dBFS, in line with the Speex level.
    apm->gain_control()->set_target_level_dbfs(10);
    apm->gain_control()->Enable(true);

    webrtc::AudioFrame frame;
    frame.sample_rate_hz_ = kSampleRate;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = kFrame;

    const std::vector<std::int16_t>& signal = peerSignal();
    BufferSequence buffers(signal, frames);
    int failures = 0;
    for (auto _ : state) {
        std::int16_t* buffer = buffers.next(state);
        // For 960 samples the offsets are 0 and 480, for 480 only 0. The size must be a multiple
        // of kFrame, or the last copy would run past the buffer.
        for (std::size_t offset = 0; offset < frames; offset += kFrame) {
            // The library processes its own frame type, so the copies in and out are part of the
            // measured time.
            std::copy(buffer + offset, buffer + offset + kFrame, frame.data_);
            failures += apm->ProcessStream(&frame) != webrtc::AudioProcessing::kNoError ? 1 : 0;
            std::copy(frame.data_, frame.data_ + kFrame, buffer + offset);
        }
    }
    // Failures are only counted while timing; a single one marks the whole run as failed.
    if (failures != 0) {
        state.SkipWithError("ProcessStream failed");
    }
    setPerSample(state, frames);
}
BENCHMARK(BM_PeerWebRtcAgc)->ArgName("frames")->Arg(960)->Arg(480)->Apply(withMin);

}  // namespace

}  // namespace bench

// The voice hook through the plug-in's exported entry point, beside the floor set by its
// own dependency chain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "bench/buffer_sequence.h"
#include "tests/support/allocation_counter.h"
#include "bench/chain_floor.h"
#include "bench/loaded_plugin.h"
#include "bench/measures.h"
#include "bench/signals.h"
#include "leveller/agc.h"
#include "settings/speaker_slots.h"

namespace bench {

namespace {

constexpr double kSignalSeconds = 20.0;

const std::vector<std::int16_t>& speechMono()
{
    static const std::vector<std::int16_t> signal = speech(kSignalSeconds, 1);
    return signal;
}

const std::vector<std::int16_t>& speechStereo()
{
    static const std::vector<std::int16_t> signal = speech(kSignalSeconds, 2);
    return signal;
}

// Each run gets speakers of its own, so that no run inherits another's gain and envelope.
anyID freshSpeakers(int count)
{
    static int next = 1;
    const int first = next;
    next += count;
    return static_cast<anyID>(first);
}

// Plays `signal` buffer after buffer, the speakers taking turns; the signal is restored
// (untimed) whenever it has been played through once.
void playSignal(benchmark::State& state, LoadedPlugin& plugin, const std::vector<std::int16_t>& signal,
                int frames, int channels, anyID first, int speakers)
{
    const std::size_t bufferSamples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    // Each speaker's first buffer creates its state and asks the host: not the steady state.
    std::vector<std::int16_t> warmUp(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(bufferSamples));
    for (int s = 0; s < speakers; ++s) {
        std::vector<std::int16_t> buffer = warmUp;
        plugin.play(static_cast<anyID>(first + s), buffer.data(), frames, channels);
    }

    BufferSequence buffers(signal, bufferSamples);
    int speaker = 0;
    startCountingAllocations();
    for (auto _ : state) {
        plugin.play(static_cast<anyID>(first + speaker), buffers.next(state), frames, channels);
        if (++speaker == speakers) {
            speaker = 0;
        }
    }
    const long allocations = stopCountingAllocations();
    setPerSample(state, bufferSamples);
    state.counters["allocs_per_buffer"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_Hook(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const int speakers = static_cast<int>(state.range(2));
    static std::map<std::tuple<int, int, int>, anyID> speakersOfRun;
    const auto key = std::make_tuple(frames, channels, speakers);
    if (speakersOfRun.count(key) == 0) {
        speakersOfRun[key] = freshSpeakers(speakers);
    }
    playSignal(state, defaultPlugin(), channels == 1 ? speechMono() : speechStereo(), frames, channels,
               speakersOfRun[key], speakers);
}
BENCHMARK(BM_Hook)
    ->ArgNames({"frames", "channels", "speakers"})
    ->Args({960, 1, 1})
    ->Args({480, 1, 1})
    ->Args({960, 2, 1})
    ->Args({480, 2, 1})
    ->Args({960, 1, 200})
    ->Args({480, 1, 200})
    ->Args({960, 2, 200})
    ->Args({1, 1, 1})->Apply(withMin);

LoadedPlugin& quietPausesPlugin()
{
    static LoadedPlugin plugin("quietPauses=1\n");
    return plugin;
}

// The same speech through the plug-in with quiet pauses on, beside BM_Hook's exact leveller.
void BM_HookQuietPauses(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    static std::map<int, anyID> speakerOfRun;
    if (speakerOfRun.count(frames) == 0) {
        speakerOfRun[frames] = freshSpeakers(1);
    }
    playSignal(state, quietPausesPlugin(), speechMono(), frames, 1, speakerOfRun[frames], 1);
}
BENCHMARK(BM_HookQuietPauses)->ArgName("frames")->Arg(960)->Arg(480)->Apply(withMin);

// Quiet pauses on stereo: 480 sample frames, the 960 samples of BM_HookQuietPauses/frames:960.
void BM_HookQuietPausesStereo(benchmark::State& state)
{
    static const anyID speaker = freshSpeakers(1);
    playSignal(state, quietPausesPlugin(), speechStereo(), static_cast<int>(state.range(0)), 2, speaker, 1);
}
BENCHMARK(BM_HookQuietPausesStereo)->ArgName("frames")->Arg(480)->Apply(withMin);

void BM_ChainFloor(benchmark::State& state)
{
    const auto frames = static_cast<std::size_t>(state.range(0));
    const auto form = static_cast<ChainForm>(state.range(1));
    const std::vector<std::int16_t>& signal = speechMono();
    const std::size_t buffers = signal.size() / frames;
    const float amplitude = agc::targetAmplitude(-10.0f);
    AGCState agcState;
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == buffers) {
            next = 0;
        }
        runChain(form, agcState, signal.data() + next * frames, frames, amplitude, agc::kBoostGainCap);
        benchmark::DoNotOptimize(agcState);
        ++next;
    }
    setPerSample(state, frames);
}
BENCHMARK(BM_ChainFloor)->ArgNames({"frames", "form"})->ArgsProduct({{960, 480}, {0, 1, 2}})->Apply(withMin);

// Long exact silence after speech: by about 9 s the envelope has decayed into the subnormal
// range, where it stays; the timed buffers all lie there.
void BM_HookSilenceAfterSpeech(benchmark::State& state)
{
    constexpr int kFrames = 960;
    static const anyID speaker = freshSpeakers(1);
    static bool primed = false;
    std::vector<std::int16_t> work = speechMono();
    std::vector<std::int16_t> silence(kFrames, 0);
    if (!primed) {
        for (std::size_t i = 0; i + kFrames <= 2 * kSampleRate; i += kFrames) {
            defaultPlugin().play(speaker, work.data() + i, kFrames, 1);
        }
        for (int i = 0; i < 12 * kSampleRate / kFrames; ++i) {
            defaultPlugin().play(speaker, silence.data(), kFrames, 1);
        }
        primed = true;
    }
    for (auto _ : state) {
        defaultPlugin().play(speaker, silence.data(), kFrames, 1);
    }
    setPerSample(state, kFrames);

    // The same history through the kernel alone, to show where the envelope now lies.
    AGCState model;
    std::vector<std::int16_t> replay(speechMono().begin(), speechMono().begin() + 2 * kSampleRate);
    agc::levelSamples(model, replay.data(), replay.size(), agc::targetAmplitude(-10.0f), true);
    std::vector<std::int16_t> zeros(12 * kSampleRate, 0);
    agc::levelSamples(model, zeros.data(), zeros.size(), agc::targetAmplitude(-10.0f), true);
    state.counters["envelope_subnormal"] = std::fpclassify(model.envelope) == FP_SUBNORMAL ? 1.0 : 0.0;
    bool stillSilent = true;
    for (std::int16_t s : silence) {
        stillSilent = stillSilent && s == 0;
    }
    if (!stillSilent) {
        state.SkipWithError("silence did not stay silent");
    }
}
BENCHMARK(BM_HookSilenceAfterSpeech)->Apply(withMin);

// Silence while the envelope decays through the subnormal range, before it comes to rest:
// about one second of every long pause. Each iteration is a new speaker, brought (untimed)
// to the first subnormal envelope; the timed part is the stretch down to the resting point.
void BM_HookSilenceSubnormalDecay(benchmark::State& state)
{
    constexpr std::size_t kFrames = 960;
    const float amplitude = agc::targetAmplitude(-10.0f);
    const std::vector<std::int16_t> talk(speechMono().begin(), speechMono().begin() + 2 * kSampleRate);

    // Where the decay starts and ends, found with the kernel the plug-in is built from.
    AGCState model;
    std::vector<std::int16_t> scratch = talk;
    agc::levelSamples(model, scratch.data(), scratch.size(), amplitude, true);
    std::vector<std::int16_t> zeros(kFrames, 0);
    std::size_t normalBuffers = 0;
    while (std::fpclassify(model.envelope) != FP_SUBNORMAL) {
        agc::levelSamples(model, zeros.data(), kFrames, amplitude, true);
        ++normalBuffers;
    }
    std::size_t decayBuffers = 0;
    for (float before = -1.0f; model.envelope != before; ++decayBuffers) {
        before = model.envelope;
        agc::levelSamples(model, zeros.data(), kFrames, amplitude, true);
    }

    std::size_t samples = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const anyID speaker = freshSpeakers(1);
        scratch = talk;
        for (std::size_t i = 0; i + kFrames <= scratch.size(); i += kFrames) {
            defaultPlugin().play(speaker, scratch.data() + i, static_cast<int>(kFrames), 1);
        }
        for (std::size_t i = 0; i < normalBuffers; ++i) {
            defaultPlugin().play(speaker, zeros.data(), static_cast<int>(kFrames), 1);
        }
        state.ResumeTiming();
        for (std::size_t i = 0; i < decayBuffers; ++i) {
            defaultPlugin().play(speaker, zeros.data(), static_cast<int>(kFrames), 1);
        }
        samples += decayBuffers * kFrames;
    }
    state.counters["per_sample"] =
        benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["decay_buffers"] = static_cast<double>(decayBuffers);
}
BENCHMARK(BM_HookSilenceSubnormalDecay)->Iterations(20)->Apply(withMin);

// Full-scale speech at 0 dB with the boost off: the gain holds at 1.0, so every peak beyond
// the knee takes the limiter path.
void BM_HookFullScale(benchmark::State& state)
{
    static LoadedPlugin plugin("pluginEnabled=1\nglobalNormalize=0\ntargetLevelDB=0\n");
    static const std::vector<std::int16_t> signal = fullScaleSpeech(kSignalSeconds);
    static const anyID timedSpeaker = freshSpeakers(1);
    playSignal(state, plugin, signal, 960, 1, timedSpeaker, 1);

    std::vector<std::int16_t> probe = signal;
    static const anyID probeSpeaker = freshSpeakers(1);
    const anyID speaker = probeSpeaker;
    std::size_t limited = 0;
    for (std::size_t i = 0; i + 960 <= probe.size(); i += 960) {
        plugin.play(speaker, probe.data() + i, 960, 1);
        for (std::size_t j = i; j < i + 960; ++j) {
            limited += probe[j] > 30000 || probe[j] < -30000 ? 1 : 0;
        }
    }
    state.counters["limited_share"] = static_cast<double>(limited) / static_cast<double>(probe.size());
}
BENCHMARK(BM_HookFullScale)->Apply(withMin);

// A speaker's first buffer: the identifier asked of the host (the simulator, whose own work is
// counted in), what is remembered looked up, a fresh state. The speaker leaves (untimed) before
// each, so that every timed buffer is a first buffer of the same client ID.
void BM_HookFirstBuffer(benchmark::State& state)
{
    constexpr anyID kSpeaker = 4000;
    std::vector<std::int16_t> buffer(960);
    long allocations = 0;
    for (auto _ : state) {
        const std::vector<std::int16_t>& signal = speechMono();
        std::copy(signal.begin(), signal.begin() + 960, buffer.begin());
        defaultPlugin().leave(kSpeaker);
        startCountingAllocations();
        const auto start = std::chrono::steady_clock::now();
        defaultPlugin().play(kSpeaker, buffer.data(), 960, 1);
        const auto end = std::chrono::steady_clock::now();
        allocations += stopCountingAllocations();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    setPerIteration(state, "per_buffer");
    state.counters["allocs_per_buffer"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HookFirstBuffer)->Iterations(2000)->UseManualTime()->Apply(withMin);

// The dearest look-up of a speaker's entry: on a tab of its own, the probe of a client ID held
// whole by present speakers. Range 0: a newcomer it has no room for (passed untouched after the
// look at every entry); 1: the speaker whose entry is the probe's last (levelled).
void BM_HookFullProbe(benchmark::State& state)
{
    constexpr uint64 kTab = 9;
    constexpr std::size_t kHome = 100;
    const auto withHome = [](std::size_t home, std::size_t lap) {
        anyID client = 0;
        while (speakerHome(client) != home) {
            ++client;
        }
        return static_cast<anyID>(client + lap * kSpeakersPerSlot);
    };
    const std::vector<std::int16_t>& signal = speechMono();
    std::vector<std::int16_t> buffer(signal.begin(), signal.begin() + 960);
    // The stretch from kHome: its own speakers, then one more of kHome's in its last entry.
    for (std::size_t index = 0; index < kSpeakerProbe; ++index) {
        std::vector<std::int16_t> warmUp = buffer;
        const anyID speaker = index + 1 < kSpeakerProbe ? withHome(kHome + index, 0) : withHome(kHome, 1);
        defaultPlugin().play(kTab, speaker, warmUp.data(), 960, 1);
    }
    const anyID timed = withHome(kHome, state.range(0) == 0 ? 2 : 1);
    BufferSequence buffers(signal, 960);
    for (auto _ : state) {
        defaultPlugin().play(kTab, timed, buffers.next(state), 960, 1);
    }
    setPerSample(state, 960);
}
BENCHMARK(BM_HookFullProbe)->ArgNames({"probe_last"})->Arg(0)->Arg(1)->Apply(withMin);

}  // namespace

}  // namespace bench

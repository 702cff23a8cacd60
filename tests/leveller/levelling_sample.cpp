// Levels the same recorded voices at every hundredth-dB target from -30 to 30 dB, with and without
// the boost, and prints per target the amplitude's bits and a digest of each levelled voice. Built
// for Linux and Windows; scripts/build-windows.sh compares the two: wherever the platform's powf
// gives the same amplitude, the levelled samples must be the same. The "quiet pauses" leveller calls
// no powf: its whole voices at every whole-dB target the dialogs offer must be the same everywhere,
// mono and in stereo.
// Arguments: the voices as raw 16-bit little-endian mono files.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "leveller/agc.h"
#include "leveller/quiet_pauses.h"
#include "settings/agc_state.h"

namespace {

constexpr int kLowestTarget = -3000;  // hundredths of a dB
constexpr int kHighestTarget = 3000;
constexpr std::size_t kBufferSamples = 960;  // 20 ms, as the client hands them over
constexpr std::size_t kSweepSamples = 9600;  // the first 200 ms of each voice at every target
// Whole voices at these targets: the default, the ends, and where mingw's powf differs from glibc's.
constexpr int kWholeVoiceTargets[] = {-1000, -3000, 3000, -1219, 881, 1434};

std::vector<std::int16_t> readRaw(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * i])) |
                                               static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return samples;
}

std::uint64_t levelledDigest(const std::vector<std::int16_t>& voice, std::size_t length, float amplitude, bool boost)
{
    std::vector<std::int16_t> samples(voice.begin(), voice.begin() + static_cast<std::ptrdiff_t>(length));
    AGCState state;
    std::uint64_t digest = 14695981039346656037ull;
    for (std::size_t at = 0; at < samples.size(); at += kBufferSamples) {
        const std::size_t count = samples.size() - at < kBufferSamples ? samples.size() - at : kBufferSamples;
        agc::levelSamples(state, samples.data() + at, count, amplitude, boost);
    }
    for (const std::int16_t sample : samples) {
        digest = (digest ^ static_cast<std::uint16_t>(sample)) * 1099511628211ull;
    }
    return digest;
}

std::uint64_t digestOf(const std::vector<std::int16_t>& samples)
{
    std::uint64_t digest = 14695981039346656037ull;
    for (const std::int16_t sample : samples) {
        digest = (digest ^ static_cast<std::uint16_t>(sample)) * 1099511628211ull;
    }
    return digest;
}

std::uint64_t quietlyLevelledDigest(const std::vector<std::int16_t>& voice, float targetDB, bool boost, int channels)
{
    std::vector<std::int16_t> samples = voice;
    QuietPausesState state = quiet::startQuietPauses(1.0f);
    const quiet::GainTarget target = quiet::gainTargetFor(targetDB, boost);
    const std::size_t buffer = kBufferSamples * static_cast<std::size_t>(channels);
    for (std::size_t at = 0; at < samples.size(); at += buffer) {
        const std::size_t count = samples.size() - at < buffer ? samples.size() - at : buffer;
        quiet::levelQuietly(state, samples.data() + at, count, target, channels);
    }
    return digestOf(samples);
}

// A stereo voice from a mono one: the voice on the left, the voice backwards on the right.
std::vector<std::int16_t> stereoOf(const std::vector<std::int16_t>& voice)
{
    std::vector<std::int16_t> stereo(2 * voice.size());
    for (std::size_t i = 0; i < voice.size(); ++i) {
        stereo[2 * i] = voice[i];
        stereo[2 * i + 1] = voice[voice.size() - 1 - i];
    }
    return stereo;
}

// No amplitude to compare: the column stays 00000000, so any difference is one of samples.
void printQuietTarget(const char* kind, int decibels, const std::vector<std::vector<std::int16_t>>& voices,
                      int channels)
{
    for (const bool boost : {true, false}) {
        std::printf("%s %d %d 00000000", kind, decibels * 100, boost ? 1 : 0);
        for (const auto& voice : voices) {
            std::printf(" %016llx", static_cast<unsigned long long>(
                                        quietlyLevelledDigest(voice, static_cast<float>(decibels), boost, channels)));
        }
        std::printf("\n");
    }
}

void printTarget(const char* kind, int hundredths, const std::vector<std::vector<std::int16_t>>& voices, bool whole)
{
    const float targetDB = static_cast<float>(hundredths) / 100.0f;
    const float amplitude = agc::targetAmplitude(targetDB);
    std::uint32_t bits;
    std::memcpy(&bits, &amplitude, sizeof bits);
    for (const bool boost : {true, false}) {
        std::printf("%s %d %d %08x", kind, hundredths, boost ? 1 : 0, bits);
        for (const auto& voice : voices) {
            const std::size_t length = whole || voice.size() < kSweepSamples ? voice.size() : kSweepSamples;
            std::printf(" %016llx", static_cast<unsigned long long>(levelledDigest(voice, length, amplitude, boost)));
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::vector<std::int16_t>> voices;
    for (int i = 1; i < argc; ++i) {
        voices.push_back(readRaw(argv[i]));
        if (voices.back().empty()) {
            std::fprintf(stderr, "%s: no samples\n", argv[i]);
            return 1;
        }
    }
    for (int hundredths = kLowestTarget; hundredths <= kHighestTarget; ++hundredths) {
        printTarget("sweep", hundredths, voices, false);
    }
    for (const int hundredths : kWholeVoiceTargets) {
        printTarget("whole", hundredths, voices, true);
    }
    std::vector<std::vector<std::int16_t>> stereoVoices;
    for (const auto& voice : voices) {
        stereoVoices.push_back(stereoOf(voice));
    }
    for (int decibels = kLowestTarget / 100; decibels <= kHighestTarget / 100; ++decibels) {
        printQuietTarget("quiet", decibels, voices, 1);
        printQuietTarget("quiet-stereo", decibels, stereoVoices, 2);
    }
    return 0;
}

/*
 * Builds synthetic speech in memory, moves it to and from disk through libsndfile, and works out
 * the levelled samples to expect from it. Samples are interleaved 16-bit values, one per channel
 * in each frame. The levelling runs over the whole vector with one state and touches no file.
 */
#include "tests/host/sound_files.h"

#include <gtest/gtest.h>

#include <cmath>

#include "leveller/agc.h"

namespace testing_support {

Sound speaker(double amplitude, double seconds, int channels, double pitch)
{
    Sound sound;
    sound.channels = channels;
    const std::size_t frames = std::size_t(seconds * 48000.0);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double t = double(frame) / 48000.0;
        // Every half second holds a 0.3 s half-sine swell and 0.2 s of silence: the factor is 1 at
        // 0.15 s and 0 at 0.4 s.
        const double syllable = std::fmod(t, 0.5) < 0.3 ? std::sin(3.14159265 * std::fmod(t, 0.5) / 0.3) : 0.0;
        for (int channel = 0; channel < channels; ++channel) {
            // Channel n gets n + 1 times the pitch, 200 and 400 Hz for stereo at 200, so swapped
            // channels would show.
            const double value = amplitude * syllable * std::sin(2.0 * 3.14159265 * pitch * (channel + 1) * t);
            sound.samples.push_back(std::int16_t(std::lround(value)));
        }
    }
    return sound;
}

void writeSound(const std::string& path, const Sound& sound)
{
    SF_INFO info{};
    info.samplerate = sound.rate;
    info.channels = sound.channels;
    info.format = sound.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_short(file, sound.samples.data(), sf_count_t(sound.samples.size() / std::size_t(sound.channels)));
    sf_close(file);
}

Sound readSound(const std::string& path)
{
    Sound sound;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    // EXPECT_NE records the failure but does not return, so a file that won't open yields an empty
    // Sound here.
    if (file == nullptr) {
        return sound;
    }
    sound.channels = info.channels;
    sound.rate = info.samplerate;
    sound.format = info.format;
    sound.samples.resize(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_short(file, sound.samples.data(), info.frames);
    sf_close(file);
    return sound;
}

std::vector<std::int16_t> levelled(std::vector<std::int16_t> samples, float targetDB, bool boost)
{
    AGCState state{};
    state.gain = 1.0f;
    state.envelope = 0.0f;
    agc::levelSamples(state, samples.data(), samples.size(), agc::targetAmplitude(targetDB), boost);
    return samples;
}

}  // namespace testing_support

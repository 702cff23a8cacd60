// Speaker files for the host tool's tests: synthetic speech written and read with libsndfile, and
// what the leveller must make of it.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct Sound {
    int channels = 1;
    int rate = 48000;
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    std::vector<std::int16_t> samples;
};

// Speech-like: a tone in syllable bursts with pauses, so envelope fall and gain rise both happen.
Sound speaker(double amplitude, double seconds, int channels, double pitch);
void writeSound(const std::string& path, const Sound& sound);
Sound readSound(const std::string& path);

// What the plug-in must have done to a speaker: the leveller over the whole stream, fresh state.
std::vector<std::int16_t> levelled(std::vector<std::int16_t> samples, float targetDB, bool boost);

}  // namespace testing_support

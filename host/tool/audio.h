// Speaker files as the client would deliver them: 48 kHz, 16-bit, mono or stereo, WAV or FLAC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hosttool {

constexpr int kSampleRate = 48000;
constexpr int kBufferFrames = kSampleRate / 50;  // the client hands over 20 ms at a time

struct Audio {
    int channels = 1;
    int fileFormat = 0;  // libsndfile format word, so a levelled copy is written the same way
    std::vector<std::int16_t> samples;  // interleaved

    std::size_t frames() const { return channels > 0 ? samples.size() / std::size_t(channels) : 0; }
};

// False with `error` set to the reason (without the file name) when the file cannot be used.
bool readSpeakerFile(const std::string& path, Audio& audio, std::string& error);

// Writes `audio` in its own format; false with `error` set to the reason.
bool writeAudioFile(const std::string& path, const Audio& audio, std::string& error);

}  // namespace hosttool

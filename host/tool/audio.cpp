#include "host/tool/audio.h"

#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace hosttool {

namespace {

struct SndFile {
    SNDFILE* handle = nullptr;
    ~SndFile()
    {
        if (handle != nullptr) {
            sf_close(handle);
        }
    }
};

}  // namespace

bool readSpeakerFile(const std::string& path, Audio& audio, std::string& error)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        error = "is a directory, not an audio file";
        return false;
    }
    SF_INFO info {};
    SndFile file;
    file.handle = sf_open(path.c_str(), SFM_READ, &info);
    if (file.handle == nullptr) {
        error = std::string("not a readable audio file (") + sf_strerror(nullptr) + ")";
        return false;
    }
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_FLAC) {
        error = "not a WAV or FLAC file";
        return false;
    }
    if (info.samplerate != kSampleRate) {
        error = "sample rate is " + std::to_string(info.samplerate) + " Hz; the client delivers 48000 Hz";
        return false;
    }
    if (subtype != SF_FORMAT_PCM_16) {
        error = "samples are not 16-bit PCM; the client delivers 16-bit";
        return false;
    }
    if (info.channels != 1 && info.channels != 2) {
        error = std::to_string(info.channels) + " channels; the client delivers mono or stereo";
        return false;
    }
    if (info.frames <= 0) {
        error = "holds no samples";
        return false;
    }
    audio.channels = info.channels;
    audio.fileFormat = info.format;
    audio.samples.assign(std::size_t(info.frames) * std::size_t(info.channels), 0);
    const sf_count_t read = sf_readf_short(file.handle, audio.samples.data(), info.frames);
    if (read != info.frames) {
        error = std::string("cannot read all samples (") + sf_strerror(file.handle) + ")";
        return false;
    }
    return true;
}

bool writeAudioFile(const std::string& path, const Audio& audio, std::string& error)
{
    SF_INFO info {};
    info.samplerate = kSampleRate;
    info.channels = audio.channels;
    info.format = audio.fileFormat;
    SndFile file;
    file.handle = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file.handle == nullptr) {
        error = sf_strerror(nullptr);
        return false;
    }
    const auto frames = sf_count_t(audio.frames());
    if (sf_writef_short(file.handle, audio.samples.data(), frames) != frames) {
        error = sf_strerror(file.handle);
        return false;
    }
    if (sf_close(file.handle) != 0) {
        file.handle = nullptr;
        error = "cannot finish writing";
        return false;
    }
    file.handle = nullptr;
    return true;
}

}  // namespace hosttool

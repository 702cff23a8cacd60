/*
 * Reads and writes speaker files through libsndfile. Reading first rejects a path that is no
 * usable input, then compares the header with the format the client delivers and collects the
 * mismatches into one message that ends in a sox command. Only a matching file is decoded, in
 * pieces, and its format word is stored with the samples so that writing can produce the same
 * container. Both directions report through a bool and an error text and keep the open handle in a
 * small owner that closes it on early returns.
 */
#include "host/tool/audio.h"

#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/tool/files.h"

namespace hosttool {

namespace {

// Closes the file on whichever return comes first. Code that closes it earlier must set handle to
// null, or it would be closed twice.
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

namespace {

// The header's frame count is only a claim (a streamed FLAC has none, a damaged one may say 2^36):
// samples are read in pieces of this size until the decoder has no more.
constexpr sf_count_t kReadChunkFrames = kSampleRate;

// Names the sample width for the error text; subtypes not listed, such as the ADPCM ones, count as
// compressed.
std::string sampleFormatName(int subtype)
{
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return "8-bit";
    case SF_FORMAT_PCM_24:
        return "24-bit";
    case SF_FORMAT_PCM_32:
        return "32-bit";
    case SF_FORMAT_FLOAT:
        return "32-bit floating-point";
    case SF_FORMAT_DOUBLE:
        return "64-bit floating-point";
    default:
        return "compressed";
    }
}

// Format names are read letter by letter ("an MPEG", "an AIFF", "a WAV").
std::string withArticle(const std::string& name)
{
    // The letters are those whose spoken names begin with a vowel sound, such as F (eff) and M
    // (em). The fallback "non-WAV" starts with a small n and so gets "a".
    const bool vowelSound = !name.empty() && std::strchr("AEIOUFHLMNRSX", name[0]) != nullptr;
    return (vowelSound ? "an " : "a ") + name;
}

std::string shellQuoted(const std::string& text)
{
    // Text made up only of characters the shell takes literally is left bare, which keeps ordinary
    // paths readable.
    if (text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./+=:,@") ==
        std::string::npos) {
        return text;
    }
    std::string quoted = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// A sox line that makes what the client delivers, written beside the original.
std::string conversionHint(const std::string& path, bool keepContainer, bool fixRate, bool fixDepth, bool fixChannels)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // The dot must belong to the file name and not begin it: in/take.1/voice has no extension, and
    // neither has in/.flac.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    // For in/voice.flac at the wrong rate only, the result is: sox in/voice.flac
    // in/voice-48k16.flac rate 48000. A container the client does not deliver becomes .wav.
    const std::string extension = keepContainer && hasExtension ? path.substr(dot) : std::string(".wav");
    std::string command = "sox " + shellQuoted(path);
    // sox applies format options to the file that follows them, so -b and -c stand before the
    // output name, while the rate effect belongs after it.
    if (fixDepth) {
        command += " -b 16";
    }
    if (fixChannels) {
        command += " -c 1";
    }
    command += " " + shellQuoted(stem + "-48k16" + extension);
    if (fixRate) {
        command += " rate 48000";
    }
    return "convert it with: " + command;
}

}  // namespace

// On a late failure audio may already hold the channel count and the samples read so far, so use
// it only when the result is true.
bool readSpeakerFile(const std::string& path, Audio& audio, std::string& error)
{
    if (error = unusableInputReason(path, "an audio file"); !error.empty()) {
        return false;
    }
    // libsndfile wants the format field to be zero when it opens a file for reading, hence the
    // empty braces.
    SF_INFO info {};
    SndFile file;
    file.handle = sf_open(path.c_str(), SFM_READ, &info);
    if (file.handle == nullptr) {
        // There is no handle to ask after a failed open; a null argument makes sf_strerror report
        // the last open error.
        error = std::string("not a readable audio file (") + sf_strerror(nullptr) + ")";
        return false;
    }
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    // sox writes an extensible header for more than 16 bits or more than two channels.
    const bool container = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_FLAC;
    const bool rate = info.samplerate == kSampleRate;
    const bool depth = subtype == SF_FORMAT_PCM_16;
    const bool channels = info.channels == 1 || info.channels == 2;
    if (!container || !rate || !depth || !channels) {
        // Every mismatch is gathered before returning, so the one suggested command can repair
        // them together.
        std::vector<std::string> problems;
        if (!container) {
            SF_FORMAT_INFO name {};
            name.format = major;
            // libsndfile fills in the readable name for the major format; this query needs no open
            // file.
            sf_command(nullptr, SFC_GET_FORMAT_INFO, &name, sizeof(name));
            problems.push_back(withArticle(name.name != nullptr ? name.name : "non-WAV") + " file, not WAV or FLAC");
        }
        if (!rate) {
            problems.push_back("sample rate is " + std::to_string(info.samplerate) + " Hz");
        }
        if (!depth) {
            problems.push_back("samples are " + sampleFormatName(subtype) + ", not 16-bit PCM");
        }
        if (!channels) {
            problems.push_back(std::to_string(info.channels) + " channels");
        }
        error.clear();
        for (const std::string& problem : problems) {
            error += (error.empty() ? "" : ", ") + problem;
        }
        error += "; the client delivers 16-bit WAV or FLAC at 48000 Hz, mono or stereo; " +
                 conversionHint(path, container, !rate, !depth, !channels);
        return false;
    }
    audio.channels = info.channels;
    // A levelled copy keeps the container, in the plain header an ordinary 16-bit file has.
    audio.fileFormat = (major == SF_FORMAT_WAVEX ? SF_FORMAT_WAV : major) | SF_FORMAT_PCM_16;
    audio.samples.clear();
    // Holds one second: 48000 samples for mono, 96000 for stereo.
    std::vector<std::int16_t> chunk(std::size_t(kReadChunkFrames) * std::size_t(info.channels));
    for (;;) {
        const sf_count_t read = sf_readf_short(file.handle, chunk.data(), kReadChunkFrames);
        if (read <= 0) {
            break;
        }
        // The count read is in frames, so a stereo read of 100 frames appends 200 samples. Only
        // that part of the chunk is new.
        audio.samples.insert(audio.samples.end(), chunk.begin(), chunk.begin() + read * info.channels);
    }
    // A decoding error ends the loop just as the end of the file does; this check tells the two
    // apart.
    if (sf_error(file.handle) != SF_ERR_NO_ERROR) {
        error = std::string("cannot read all samples (") + sf_strerror(file.handle) + ")";
        return false;
    }
    if (audio.samples.empty()) {
        error = "holds no samples";
        return false;
    }
    return true;
}

// channels and fileFormat must be set, as readSpeakerFile does. The sample rate is always 48000.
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
    // Closing can still fail while the last data is written out, so it is done here, where the
    // result can be reported, and not left to the destructor.
    if (sf_close(file.handle) != 0) {
        file.handle = nullptr;
        error = "cannot finish writing";
        return false;
    }
    file.handle = nullptr;
    return true;
}

}  // namespace hosttool

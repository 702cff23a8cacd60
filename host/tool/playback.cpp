#include "host/tool/playback.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "host/tool/audio.h"

namespace hosttool {

namespace {

constexpr unsigned kDeviceLatencyUs = 100000;          // what ALSA buffers: five of the client's buffers
constexpr std::size_t kRingFrames = kSampleRate / 2;   // what the audio thread may run ahead
constexpr std::size_t kWriteFrames = kBufferFrames;
constexpr auto kIdleWait = std::chrono::milliseconds(5);

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

FrameRing::FrameRing(std::size_t frames)
    : capacity_(frames), samples_(new std::int16_t[frames * kPlaybackChannels])
{
}

std::size_t FrameRing::push(const std::int16_t* samples, std::size_t frames)
{
    const std::size_t written = written_.load(std::memory_order_relaxed);
    const std::size_t free = capacity_ - (written - read_.load(std::memory_order_acquire));
    const std::size_t count = std::min(frames, free);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t slot = (written + i) % capacity_;
        std::copy_n(samples + i * kPlaybackChannels, kPlaybackChannels, &samples_[slot * kPlaybackChannels]);
    }
    written_.store(written + count, std::memory_order_release);
    return count;
}

std::size_t FrameRing::pop(std::int16_t* samples, std::size_t frames)
{
    const std::size_t read = read_.load(std::memory_order_relaxed);
    const std::size_t available = written_.load(std::memory_order_acquire) - read;
    const std::size_t count = std::min(frames, available);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t slot = (read + i) % capacity_;
        std::copy_n(&samples_[slot * kPlaybackChannels], kPlaybackChannels, samples + i * kPlaybackChannels);
    }
    read_.store(read + count, std::memory_order_release);
    return count;
}

Playback::Playback(const std::string& device) : device_(device), ring_(kRingFrames)
{
    // ALSA would print its configuration's complaints (no card 0, say) on stderr; the window's
    // status line says what matters.
    snd_lib_error_set_handler(ignoreAlsaMessage);
    // Non-blocking open: a device that another program holds must not freeze the window.
    int result = snd_pcm_open(&pcm_, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (result == 0) {
        result = snd_pcm_nonblock(pcm_, 0);
    }
    if (result == 0) {
        result = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, kPlaybackChannels,
                                    kSampleRate, 1, kDeviceLatencyUs);
    }
    if (result < 0) {
        openError_ = snd_strerror(result);
        if (pcm_ != nullptr) {
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
        }
        return;
    }
    thread_ = std::thread([this] { run(); });
}

Playback::~Playback()
{
    stop();
    if (pcm_ != nullptr) {
        snd_pcm_close(pcm_);
    }
    // ALSA keeps the parsed configuration for the process; nothing else here uses it.
    snd_config_update_free_global();
}

std::string Playback::error() const
{
    if (pcm_ == nullptr) {
        return openError_;
    }
    return failed_.load() ? snd_strerror(failure_.load()) : std::string();
}

void Playback::write(const std::int16_t* samples, std::size_t frames)
{
    if (pcm_ == nullptr) {
        return;
    }
    const std::size_t taken = ring_.push(samples, frames);
    if (taken < frames) {
        dropped_.fetch_add(frames - taken, std::memory_order_relaxed);
    }
}

void Playback::stop()
{
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Playback::run()
{
    std::vector<std::int16_t> chunk(kWriteFrames * kPlaybackChannels);
    while (!stopping_) {
        const std::size_t frames = ring_.pop(chunk.data(), kWriteFrames);
        if (frames == 0) {
            std::this_thread::sleep_for(kIdleWait);
            continue;
        }
        std::size_t done = 0;
        while (done < frames && !stopping_) {
            const snd_pcm_sframes_t result =
                snd_pcm_writei(pcm_, chunk.data() + done * kPlaybackChannels, frames - done);
            if (result >= 0) {
                done += std::size_t(result);
            } else if (snd_pcm_recover(pcm_, int(result), 1) < 0) {
                // The device went away; the window says so, the voice hook plays on.
                failure_ = int(result);
                failed_ = true;
                return;
            }
        }
    }
    // What the device still holds is cut off: the window is closing.
    snd_pcm_drop(pcm_);
}

}  // namespace hosttool

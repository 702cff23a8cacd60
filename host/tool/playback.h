// Sound for the gui: the mix on the machine's sound device through ALSA, on a thread of its own.
// The thread that calls the voice hook only hands frames over through a lock-free ring and never
// waits for the device; when the device falls behind, frames are dropped, never the hook delayed.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace hosttool {

constexpr int kPlaybackChannels = 2;

// One producer (the audio thread), one consumer (the playback thread).
class FrameRing {
public:
    explicit FrameRing(std::size_t frames);
    // Copies as many whole frames as fit; returns how many.
    std::size_t push(const std::int16_t* samples, std::size_t frames);
    std::size_t pop(std::int16_t* samples, std::size_t frames);

private:
    std::size_t capacity_;  // frames
    std::unique_ptr<std::int16_t[]> samples_;
    std::atomic<std::size_t> written_{0};  // only the producer stores it
    std::atomic<std::size_t> read_{0};     // only the consumer stores it
};

class Playback {
public:
    // Opens the ALSA device (such as "default"); on failure the object stays silent and error()
    // tells why.
    explicit Playback(const std::string& device);
    ~Playback();
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    bool playing() const { return pcm_ != nullptr && !failed_.load(); }
    bool opened() const { return pcm_ != nullptr; }
    const std::string& device() const { return device_; }
    // Why nothing is heard; "" while playing. Read on the GUI thread.
    std::string error() const;

    // Called by the audio thread: stereo frames, never blocks.
    void write(const std::int16_t* samples, std::size_t frames);
    std::uint64_t droppedFrames() const { return dropped_.load(); }

    void stop();

private:
    void run();

    std::string device_;
    std::string openError_;
    snd_pcm_t* pcm_ = nullptr;
    FrameRing ring_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    std::atomic<int> failure_{0};  // the ALSA error that stopped playback
    std::atomic<std::uint64_t> dropped_{0};
    std::thread thread_;
};

}  // namespace hosttool

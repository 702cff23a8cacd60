// A signal handed out buffer after buffer from a working copy, which is restored from the
// signal, outside the timing, whenever it has been played through once.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

class BufferSequence {
public:
    BufferSequence(const std::vector<std::int16_t>& signal, std::size_t bufferSamples)
        : signal_(signal), work_(signal), bufferSamples_(bufferSamples), buffers_(signal.size() / bufferSamples)
    {
    }

    std::int16_t* next(benchmark::State& state)
    {
        if (next_ == buffers_) {
            state.PauseTiming();
            work_ = signal_;
            next_ = 0;
            state.ResumeTiming();
        }
        return work_.data() + next_++ * bufferSamples_;
    }

private:
    const std::vector<std::int16_t>& signal_;
    std::vector<std::int16_t> work_;
    std::size_t bufferSamples_;
    std::size_t buffers_;
    std::size_t next_ = 0;
};

}  // namespace bench

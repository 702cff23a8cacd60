// A test buffer and how the kernel levels it as a speaker's first buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "leveller/agc.h"

namespace testing_support {

using Samples = std::vector<std::int16_t>;

// Loud, then quiet: the target shows while the gain falls, the boost while it may rise.
inline Samples speech()
{
    Samples samples;
    for (int i = 0; i < 960; ++i) {
        const std::int16_t magnitude = i < 240 ? 20000 : 300;
        samples.push_back(static_cast<std::int16_t>(i % 2 == 0 ? magnitude : -magnitude));
    }
    return samples;
}

// A speaker's first buffer as the kernel levels it with these settings.
inline Samples firstBufferLevelled(float targetDB, bool boost)
{
    Samples samples = speech();
    AGCState state;
    agc::levelSamples(state, samples.data(), samples.size(), agc::targetAmplitude(targetDB), boost);
    return samples;
}

}  // namespace testing_support

// What one speaker's leveller carries from buffer to buffer.
#pragma once

struct AGCState {
    float gain = 1.0f;      // linear factor applied to the samples
    float envelope = 0.0f;  // smoothed |sample|, in 16-bit sample units
};

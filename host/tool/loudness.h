// Level figures for the render table and the plot: sample peak, RMS and EBU R128 loudness.
#pragma once

#include <vector>

#include "host/tool/audio.h"

namespace hosttool {

struct Levels {
    double peakDb = 0.0;      // dB of full scale (32768); -inf for silence
    double rmsDb = 0.0;       // dB of full scale over every sample of every channel
    double loudnessLufs = 0.0;  // EBU R128 integrated; -inf when nothing passes the gates
};

Levels measureLevels(const Audio& audio);

// Short-term (3 s window) loudness every `stepFrames` frames, in LUFS.
std::vector<double> shortTermLoudness(const Audio& audio, std::size_t stepFrames);

}  // namespace hosttool

// The levellers the evaluation compares, each run over a whole signal in the client's 20 ms buffers
// from a fresh state: nothing, the exact leveller, quiet pauses, speexdsp's AGC and WebRTC's AGC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace evaluation {

using Signal = std::vector<std::int16_t>;
// A leveller's own output before its 16 bits: the value each sample is rounded (truncated) from.
using Values = std::vector<float>;

enum class Kind { None, Exact, QuietPauses, Speex, WebRtc };

struct Leveller {
    Kind kind = Kind::None;
    std::string name;
    float targetDB = -10.0f;  // the exact leveller's and quiet pauses' target level
    float speexLevel = 0.0f;  // speexdsp's AGC level (an amplitude)
    int webRtcTargetDbfs = 3;  // WebRTC's target, dB below full scale
    int webRtcCompressionDb = 9;  // and its compression gain (its default)

    Signal run(const Signal& input) const;
    // The same run's values before the rounding to 16 bits: the input itself for nothing, nothing
    // for the peers, whose libraries give 16-bit samples only.
    bool hasValues() const { return kind == Kind::None || kind == Kind::Exact || kind == Kind::QuietPauses; }
    Values runValues(const Signal& input) const;
};

}  // namespace evaluation

// The noise beneath a speaker: frame levels followed quickly downward and slowly upward, so that it
// settles on the quiet frames between syllables and words and climbs only when the noise does.
#pragma once

#include "settings/quiet_pauses_state.h"

namespace quiet {

class NoiseFloorEstimator {
public:
    // A new speaker's floor starts at full scale: the first quieter frames pull it down at once.
    static constexpr float kStartDb = 0.0f;
    static constexpr float kFallWeight = 0.2f;       // per frame downward: a time constant of 4.5 frames, 22 ms
    static constexpr float kRiseWeight = 0.00125f;   // per frame upward: 1 / 800 frames, 4 s

    static NoiseFloorState start() { return {kStartDb}; }

    explicit NoiseFloorEstimator(const NoiseFloorState& state) : floorDb_(state.floorDb) {}

    void update(float frameDb)
    {
        const float weight = frameDb < floorDb_ ? kFallWeight : kRiseWeight;
        floorDb_ = floorDb_ + (frameDb - floorDb_) * weight;
    }

    float floorDb() const { return floorDb_; }
    NoiseFloorState state() const { return {floorDb_}; }

private:
    float floorDb_;
};

}  // namespace quiet

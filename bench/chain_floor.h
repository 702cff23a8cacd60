// The leveller's dependency chain alone: the envelope, desired-gain and gain recurrences,
// with no limiter and no output. On speech, where every sample moves the envelope, no exact
// implementation of the hook can do less work than the fastest of these forms.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/agc_state.h"

namespace bench {

enum class ChainForm {
    Branches,     // each choice a conditional, as the compiler likes it
    Selects,      // both candidates computed, the choice a bit mask: no branch to mispredict
    StoredGains,  // with branches, writing each gain to a block buffer as a consumer would read it
};

void runChain(ChainForm form, AGCState& state, const std::int16_t* samples, std::size_t count, float amplitude,
              float cap);

}  // namespace bench

// The leveller's results are defined for IEEE defaults; a host that turned on
// flush-to-zero or another rounding mode must not change a single output sample.
#pragma once

#include <xmmintrin.h>

namespace agc {

constexpr unsigned int kIeeeDefaultMxcsr = 0x1F80;  // all exceptions masked, round to nearest, no FTZ/DAZ

inline unsigned int enterIeeeFloatEnvironment()
{
    const unsigned int saved = _mm_getcsr();
    _mm_setcsr(kIeeeDefaultMxcsr);
    return saved;
}

inline void leaveIeeeFloatEnvironment(unsigned int saved)
{
    _mm_setcsr(saved);
}

}  // namespace agc

// The leveller's results are defined for IEEE defaults; a host that turned on
// flush-to-zero or another rounding mode must not change a single output sample.
#pragma once

#include <xmmintrin.h>

namespace agc {

constexpr unsigned int kIeeeDefaultMxcsr = 0x1F80;  // all exceptions masked, round to nearest, no FTZ/DAZ
constexpr unsigned int kMxcsrStatusFlags = 0x003F;  // sticky exception flags, raised by any float code

// The IEEE defaults for one scope, and the host's control bits back afterwards. Writing MXCSR
// stalls the pipeline, so a thread that already runs with the defaults (the usual case) is not
// written to at all; the status flags the leveller raises are left as any float code leaves them.
class IeeeFloatEnvironment {
public:
    IeeeFloatEnvironment() : saved_(_mm_getcsr()), changed_((saved_ & ~kMxcsrStatusFlags) != kIeeeDefaultMxcsr)
    {
        if (changed_) {
            _mm_setcsr(kIeeeDefaultMxcsr);
        }
    }
    ~IeeeFloatEnvironment()
    {
        if (changed_) {
            _mm_setcsr(saved_);
        }
    }
    IeeeFloatEnvironment(const IeeeFloatEnvironment&) = delete;
    IeeeFloatEnvironment& operator=(const IeeeFloatEnvironment&) = delete;

private:
    unsigned int saved_;
    bool changed_;
};

}  // namespace agc

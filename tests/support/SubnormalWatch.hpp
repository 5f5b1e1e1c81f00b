// Tells whether the code run on this thread since the watch was made (or
// cleared) computed on subnormal numbers: it produced one, which raises the
// underflow flag on every CPU, or, on x86, took one as an operand, which
// raises the denormal flag of MXCSR. The flags are the thread's own.
#pragma once

#include <cfenv>

#if defined(__SSE2__) || defined(__x86_64__)
#include <xmmintrin.h>
#define BEATLOOM_HAS_DENORMAL_FLAG 1
#endif

namespace beatloom::testkit {

class SubnormalWatch {
public:
    SubnormalWatch() { clear(); }

    void clear()
    {
        std::feclearexcept(FE_ALL_EXCEPT);
#ifdef BEATLOOM_HAS_DENORMAL_FLAG
        _mm_setcsr(_mm_getcsr() & ~kDenormalFlag);
#endif
    }

    bool underflowed() const { return std::fetestexcept(FE_UNDERFLOW) != 0; }

    bool tookDenormal() const
    {
#ifdef BEATLOOM_HAS_DENORMAL_FLAG
        return (_mm_getcsr() & kDenormalFlag) != 0;
#else
        return false;
#endif
    }

private:
    static constexpr unsigned kDenormalFlag = 0x0002; // MXCSR DE
};

} // namespace beatloom::testkit

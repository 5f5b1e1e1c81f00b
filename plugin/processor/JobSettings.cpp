/*
 * Turns a worker job's parameter snapshot into the generator's settings. truncateValue and
 * truncateToInt turn float knob values into integers without overflow, modeOf picks the rhythm
 * mode by range, and generationSettingsOf copies every other value and the locks as they are.
 */
#include "JobSettings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace beatloom {

namespace {

// Truncation toward zero, clamped so out-of-range values cannot overflow.
int64_t truncateValue(float value)
{
    if (!std::isfinite(value))
        return 0;
    // This bound lies inside int64_t's range (about 9.22e18), so the cast after clamping is always
    // defined; NaN and infinities have already given 0.
    const double limit = 9.0e18;
    return static_cast<int64_t>(std::trunc(std::max(-limit, std::min(limit, static_cast<double>(value)))));
}

int truncateToInt(float value)
{
    const int64_t v = truncateValue(value);
    return static_cast<int>(std::max<int64_t>(std::numeric_limits<int>::min(),
                                              std::min<int64_t>(std::numeric_limits<int>::max(), v)));
}

RhythmMode modeOf(float value)
{
    if (value < 0.5f)
        return RhythmMode::follow;
    if (value < 1.5f)
        return RhythmMode::answer;
    return RhythmMode::syncopate;
}

} // namespace

GenerationSettings generationSettingsOf(const JobSettings& job)
{
    constexpr double kSmallestShiftBeats = 0.125;
    const auto& v = job.values;
    GenerationSettings s;
    s.mode = modeOf(v[kParamMode]);
    s.bars = truncateToInt(v[kParamBars]);
    s.strength = v[kParamStrength];
    s.accent = v[kParamAccent];
    s.humanize = v[kParamHumanize];
    s.lengthPercent = v[kParamLength];
    s.preserve = v[kParamPreserve];
    // Example: a max shift of 3.7 truncates to 3, so 0.125 * 2^3 = 1 beat; 0 gives 0.125 beat.
    s.maxShift = std::ldexp(kSmallestShiftBeats, truncateToInt(v[kParamMaxShift]));
    s.gate = v[kParamGate] > 0.5f;
    // The seed goes through int64_t then uint64_t, so a negative value wraps: -1 becomes
    // 4294967295.
    s.seed = static_cast<uint32_t>(static_cast<uint64_t>(truncateValue(v[kParamSeed])));
    s.tempo = v[kParamTempo];
    s.offset = v[kParamOffset];
    s.locks = job.locks;
    return s;
}

} // namespace beatloom

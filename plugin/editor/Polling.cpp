/*
 * Brings host-side state into the editor record. View and info texts are parsed only when they
 * differ from the cached copy. Parameter and program changes are checked before they touch the
 * mirror. Idle calls are counted so that polling runs only on every kIdleCallsPerPoll-th call.
 */
#include "Polling.hpp"

#include "ViewParsing.hpp"

#include <cmath>

namespace beatloom {

bool idleCallPolls(EditorState& s)
{
    ++s.idleCounter;
    // The counter is incremented first, so the first poll comes on call number kIdleCallsPerPoll,
    // not on call 1.
    return s.idleCounter % kIdleCallsPerPoll == 0;
}

bool takeInfoText(EditorState& s, const std::string& text)
{
    if (text == s.infoTextCache)
        return false;
    // Cached before reading, so a text that does not read is not read again.
    s.infoTextCache = text;
    readInfoText(s, text);
    return true;
}

bool takeViewText(EditorState& s, const std::string& text)
{
    if (text == s.viewTextCache)
        return false;
    s.viewTextCache = text;
    parseViewText(s, text);
    return true;
}

void takeDrumsText(EditorState& s, const std::string& text)
{
    // Drum text has no cache and is read again on every call.
    readDrumsText(s, text);
}

bool takeParameterChange(EditorState& s, uint32_t index, float value)
{
    // Out-of-range indices and infinite or NaN values are dropped. Accepted values are stored
    // without clamping.
    if (index >= kParameterTotal || !std::isfinite(value))
        return false;
    s.params[index] = value;
    return true;
}

bool takeProgramChange(EditorState& s, uint32_t index)
{
    if (index >= kProgramCount)
        return false;
    // A program change selects the mode value of the same index and marks the proposals stale.
    s.params[kParamMode] = static_cast<float>(index);
    s.dirty = true;
    return true;
}

} // namespace beatloom

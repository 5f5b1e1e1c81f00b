// The editor's readers of the info, view and drums texts on any bytes. A text
// that does not read leaves the editor state as it was (the view reader may
// only set its "unreadable" message); a text that reads leaves finite numbers.
// Bytes 0 split the input into an info, a view and a drums text; the whole
// input also goes to each reader.
#include "Polling.hpp"
#include "ViewParsing.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using beatloom::EditorState;

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool samePhrase(const beatloom::Phrase& a, const beatloom::Phrase& b)
{
    if (a.notes.size() != b.notes.size() || !sameBits(a.tempo, b.tempo) || a.numerator != b.numerator ||
        a.denominator != b.denominator || a.remarks != b.remarks)
        return false;
    for (size_t i = 0; i < a.notes.size(); ++i) {
        const beatloom::Note &x = a.notes[i], &y = b.notes[i];
        if (!sameBits(x.start, y.start) || !sameBits(x.length, y.length) || x.pitch != y.pitch ||
            x.velocity != y.velocity || x.channel != y.channel || x.id != y.id || x.flag != y.flag)
            return false;
    }
    return true;
}

// Everything but the status message, which the caller compares as it needs.
bool sameExceptMessage(const EditorState& a, const EditorState& b)
{
    for (size_t i = 0; i < a.params.size(); ++i)
        if (!sameBits(a.params[i], b.params[i]))
            return false;
    if (a.drumHits.size() != b.drumHits.size())
        return false;
    for (size_t i = 0; i < a.drumHits.size(); ++i)
        if (!sameBits(a.drumHits[i].time, b.drumHits[i].time) ||
            !sameBits(a.drumHits[i].strength, b.drumHits[i].strength) || a.drumHits[i].kind != b.drumHits[i].kind)
            return false;
    return a.viewTextCache == b.viewTextCache && a.infoTextCache == b.infoTextCache && a.dirty == b.dirty &&
           samePhrase(a.sourceView, b.sourceView) && samePhrase(a.proposalView, b.proposalView) &&
           a.locks == b.locks && sameBits(a.loopBeats, b.loopBeats) && a.drumsName == b.drumsName &&
           a.idleCounter == b.idleCounter && a.regionMode == b.regionMode && a.dragParameter == b.dragParameter;
}

bool finitePhrase(const beatloom::Phrase& p)
{
    for (const beatloom::Note& n : p.notes)
        if (!std::isfinite(n.start) || !std::isfinite(n.length))
            return false;
    return std::isfinite(p.tempo);
}

bool finiteState(const EditorState& s)
{
    for (float v : s.params)
        if (!std::isfinite(v))
            return false;
    for (const beatloom::DrumHit& h : s.drumHits)
        if (!std::isfinite(h.time) || !std::isfinite(h.strength))
            return false;
    return std::isfinite(s.loopBeats) && finitePhrase(s.sourceView) && finitePhrase(s.proposalView);
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void readAll(EditorState& state, const std::string& info, const std::string& view, const std::string& drums)
{
    EditorState before = state;
    if (beatloom::readInfoText(state, info))
        check(finiteState(state));
    else
        check(sameExceptMessage(before, state) && before.statusMessage == state.statusMessage);

    before = state;
    if (beatloom::parseViewText(state, view))
        check(finiteState(state));
    else
        check(sameExceptMessage(before, state) && (before.statusMessage == state.statusMessage ||
                                                   state.statusMessage == beatloom::kViewUnreadableMessage));

    before = state;
    if (beatloom::readDrumsText(state, drums))
        check(finiteState(state));
    else
        check(sameExceptMessage(before, state) && before.statusMessage == state.statusMessage);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string whole(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts(3);
    size_t part = 0;
    for (char c : whole) {
        if (c == '\0' && part < 2)
            ++part;
        else
            parts[part] += c;
    }

    EditorState state;
    readAll(state, parts[0], parts[1], parts[2]);
    readAll(state, whole, whole, whole);

    // The polling path: the same texts through the caches.
    EditorState polled;
    beatloom::takeInfoText(polled, parts[0]);
    check(!beatloom::takeInfoText(polled, parts[0]));
    beatloom::takeViewText(polled, parts[1]);
    check(!beatloom::takeViewText(polled, parts[1]));
    beatloom::takeDrumsText(polled, parts[2]);
    check(finiteState(polled));
    return 0;
}

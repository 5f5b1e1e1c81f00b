#include "ViewParsing.hpp"

#include "../engine/PhraseText.hpp"
#include "TextReader.hpp"

#include <exception>

namespace beatloom {

namespace {

constexpr size_t kMinViewTextBytes = 6;
constexpr uint32_t kMaxListedLocks = 8192;
constexpr uint32_t kMaxDrumHitLines = 2048;
const std::string kLocksMarker = "LOCKS ";
const std::string kViewMarker = "\nVIEW\n";

// The lock list reads leniently: an unreadable or oversized count gives no
// locks, and the first id that does not read ends the list.
LockSet readLockList(const std::string& text, size_t begin, size_t end)
{
    LockSet locks;
    TextReader in(text, begin, end);
    uint32_t count = 0;
    if (!in.readUnsigned32(count) || count > kMaxListedLocks)
        return locks;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        if (!in.readUnsigned32(id))
            break;
        locks.insert(id);
    }
    return locks;
}

} // namespace

bool readInfoText(EditorState& state, const std::string& text)
{
    TextReader in(text);
    int32_t status = 0, dirty = 0;
    uint64_t noteCount = 0;
    float position = 0, mode = 0, bars = 0, tempo = 0, record = 0, play = 0;
    const bool numbersRead = in.readSigned32(status) && in.readSigned32(dirty) && in.readUnsigned64(noteCount) &&
                             in.readFloat(position) && in.readFloat(mode) && in.readFloat(bars) &&
                             in.readFloat(tempo) && in.readFloat(record) && in.readFloat(play);
    if (!numbersRead)
        return false;
    // The message starts after the one blank that follows the play field.
    std::string message;
    if (!in.atEnd()) {
        if (in.peek() != ' ')
            return false;
        in.advance();
        message = in.takeLine();
    }

    state.dirty = dirty != 0;
    state.params[kParamPosition] = position;
    state.params[kParamMode] = mode;
    state.params[kParamBars] = bars;
    state.params[kParamTempo] = tempo;
    state.params[kParamRecord] = record;
    state.params[kParamPlay] = play;
    state.statusMessage = std::move(message);
    return true;
}

bool parseViewText(EditorState& state, const std::string& text)
{
    if (text.size() < kMinViewTextBytes)
        return false;
    const size_t locksAt = text.find(kLocksMarker);
    const size_t viewAt = text.find(kViewMarker);
    if (locksAt == std::string::npos || viewAt == std::string::npos || viewAt < locksAt)
        return false;

    try {
        Phrase source = parsePhraseText(text.substr(0, locksAt));
        LockSet locks = readLockList(text, locksAt + kLocksMarker.size(), viewAt);
        const size_t proposalAt = viewAt + kViewMarker.size();
        Phrase proposal = proposalAt < text.size() ? parsePhraseText(text.substr(proposalAt)) : Phrase{};

        state.sourceView = std::move(source);
        state.locks = std::move(locks);
        state.proposalView = std::move(proposal);
        return true;
    } catch (const std::exception&) {
        state.statusMessage = kViewUnreadableMessage;
        return false;
    }
}

bool readDrumsText(EditorState& state, const std::string& text)
{
    TextReader in(text);
    double loopBeats = 0.0;
    uint32_t count = 0;
    float level = 0, mute = 0, offset = 0, sensitivity = 0;
    if (!(in.readDouble(loopBeats) && in.readUnsigned32(count) && in.readFloat(level) && in.readFloat(mute) &&
          in.readFloat(offset) && in.readFloat(sensitivity)))
        return false;
    // The fold never gives more hits than the detector finds; a larger count
    // means a text we cannot line up with its name.
    if (count > kMaxDrumHitLines)
        return false;

    std::vector<DrumHit> hits;
    hits.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        DrumHit hit;
        if (!(in.readDouble(hit.time) && in.readFloat(hit.strength) && in.readUnsigned32(hit.kind)))
            return false;
        hits.push_back(hit);
    }
    in.skipLine();
    std::string name = in.takeLine();

    state.loopBeats = loopBeats;
    state.params[kParamDrumsLevel] = level;
    state.params[kParamDrumsMute] = mute;
    state.params[kParamOffset] = offset;
    state.params[kParamSensitivity] = sensitivity;
    state.drumHits = std::move(hits);
    state.drumsName = std::move(name);
    return true;
}

} // namespace beatloom

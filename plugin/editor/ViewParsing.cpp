/*
 * Copies what the protocol's readers pull from the processor's texts into the editor state. Each
 * function fills a local protocol struct first and writes to the state only after the read
 * succeeds, so a rejected text leaves the state as it was. Info and drums fill the parameter slots
 * they report along with their other fields; the view text replaces both phrases and the lock set
 * together.
 */
#include "ViewParsing.hpp"

#include "../processor/EditorProtocol.hpp"

namespace beatloom {

bool readInfoText(EditorState& state, const std::string& text)
{
    // The protocol's reader of the same name fills this struct; the two differ only in their
    // arguments.
    InfoView info;
    if (!readInfoText(text, info))
        return false;
    state.dirty = info.dirty;
    state.params[kParamPosition] = info.position;
    state.params[kParamMode] = info.mode;
    state.params[kParamBars] = info.bars;
    state.params[kParamTempo] = info.tempo;
    state.params[kParamRecord] = info.record;
    state.params[kParamPlay] = info.play;
    state.statusMessage = std::move(info.message);
    return true;
}

bool parseViewText(EditorState& state, const std::string& text)
{
    ViewText view;
    switch (readViewText(text, view)) {
    case ViewTextRead::taken:
        state.sourceView = std::move(view.source);
        state.locks = std::move(view.locks);
        state.proposalView = std::move(view.proposal);
        return true;
    case ViewTextRead::phraseUnreadable:
        state.statusMessage = kViewUnreadableMessage;
        return false;
    case ViewTextRead::notSplit:
        break;
    }
    return false;
}

bool readDrumsText(EditorState& state, const std::string& text)
{
    DrumsView drums;
    if (!readDrumsText(text, drums))
        return false;
    state.loopBeats = drums.loopBeats;
    state.params[kParamDrumsLevel] = drums.level;
    state.params[kParamDrumsMute] = drums.mute;
    state.params[kParamOffset] = drums.offset;
    state.params[kParamSensitivity] = drums.sensitivity;
    state.drumHits = std::move(drums.hits);
    state.drumsName = std::move(drums.fileName);
    return true;
}

} // namespace beatloom

// The info, view and drums texts the editor polls: gathered under the mutex,
// written by the protocol's writers.
#include "VelmoraPlugin.hpp"

#include "../engine/Generator.hpp"

START_NAMESPACE_DISTRHO

using namespace beatloom;

std::string VelmoraPlugin::getInfoText()
{
    // Every field is gathered under one lock, so the note count and the message belong to the same
    // state.
    std::lock_guard<std::mutex> lock(stateMutex);
    InfoView info;
    info.status = statusCode.load();
    info.dirty = dirtyFlag.load();
    info.noteCount = melody.notes.size();
    info.position = parameterValues[kParamPosition].load();
    info.mode = parameterValues[kParamMode].load();
    info.bars = parameterValues[kParamBars].load();
    info.tempo = parameterValues[kParamTempo].load();
    info.record = parameterValues[kParamRecord].load();
    info.play = parameterValues[kParamPlay].load();
    info.message = statusMessage;
    return writeInfoText(info);
}

std::string VelmoraPlugin::getViewText()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // The worker frees snapshots only under this mutex.
    const Phrase* proposal = nullptr;
    if (const ProposalSet* set = publishedSet.load()) {
        // The index is clamped to the four views, so a variation value outside 0 to 3 still
        // selects a valid entry.
        int variation = static_cast<int>(parameterValues[kParamVariation].load());
        variation = variation < 0 ? 0 : (variation > 3 ? 3 : variation);
        proposal = &set->views[variation];
    }
    // With no published set the proposal stays null and only the melody and locks are written.
    return writeViewText(melody, lockSet, proposal);
}

std::string VelmoraPlugin::getDrumsText()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // Tempo, bars and offset for folding the hits come from one settings snapshot, so the hits and
    // the loop length agree; level, mute, offset and sensitivity are read live from the atomics.
    const JobSettings settings = makeJobSettings();
    const double tempo = settings.values[kParamTempo];
    const int bars = static_cast<int>(settings.values[kParamBars]);

    DrumsView drums;
    drums.hits = foldHitsIntoLoop(drumLoop, tempo, bars, settings.values[kParamOffset]);
    drums.loopBeats = loopLengthBeats(drumLoop.audio.get(), bars, tempo);
    drums.level = parameterValues[kParamDrumsLevel].load();
    drums.mute = parameterValues[kParamDrumsMute].load();
    drums.offset = parameterValues[kParamOffset].load();
    drums.sensitivity = parameterValues[kParamSensitivity].load();
    drums.fileName = drumLoop.fileName;
    return writeDrumsText(drums);
}

END_NAMESPACE_DISTRHO

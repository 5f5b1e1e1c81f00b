// The capture, import and recovery jobs: a new melody, or a rebuilt snapshot.
#include "JobContext.hpp"

#include "../engine/Capture.hpp"
#include "../engine/DrumHits.hpp"
#include "../engine/MidiReader.hpp"

#include <algorithm>
#include <memory>

START_NAMESPACE_DISTRHO

using namespace beatloom;

void VelmoraPlugin::runCaptureJob(JobContext& job)
{
    Phrase phrase = captureToPhrase(captureBuffer);
    captureBuffer.pending.store(false);
    installMelody(job, std::move(phrase));
}

void VelmoraPlugin::runImportJob(JobContext& job)
{
    Phrase phrase = parseMidiFile(readMidiFile(job.sourcePath));
    phrase.tempo = std::max(std::min(phrase.tempo, 240.0), 30.0);
    installMelody(job, std::move(phrase));
}

// A new melody is the user's work: parameter edits made while it was read do
// not drop it, only a later value that replaces the melody itself does. Its
// snapshot is built from the settings of this moment.
void VelmoraPlugin::installMelody(JobContext& job, Phrase phrase)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (melodyRevision != job.melodyRevision)
        return;
    melody = std::move(phrase);
    lockSet.clear();
    if (!drumLoop.audio) {
        const float tempo = static_cast<float>(melody.tempo);
        const float old = parameterValues[kParamTempo].exchange(tempo);
        if (!(old == tempo))
            reportMask.fetch_or(uint64_t(1) << kParamTempo);
    }
    const JobSettings settings = makeJobSettings();
    statusMessage = "Melodia lista. Carga drums y pulsa GENERAR. " + melody.remarks;
    dirtyFlag.store(true);
    statusCode.store(kStatusReady);
    try {
        publishProposalSet(buildProposalSet(melody, settings, drumLoop));
    } catch (const std::runtime_error&) {
        // Whatever plays or is exported must be the melody just installed:
        // publish it with its proposals as plain copies, then report why.
        DrumLoop withoutHits;
        withoutHits.audio = drumLoop.audio;
        withoutHits.fileName = drumLoop.fileName;
        publishProposalSet(buildProposalSet(melody, settings, withoutHits));
        throw;
    }
}

void VelmoraPlugin::runRecoveryJob(JobContext& job)
{
    if (job.melody.notes.empty())
        return;
    // Stored hits are reused only when they match the current sensitivity.
    const float sensitivity = job.settings.values[kParamSensitivity];
    if (job.drumLoop.audio && sensitivity != job.hitsSensitivity)
        job.drumLoop.hits = detectDrumHits(*job.drumLoop.audio, sensitivity);
    std::unique_ptr<ProposalSet> set(buildProposalSet(job.melody, job.settings, job.drumLoop));

    std::lock_guard<std::mutex> lock(stateMutex);
    if (editRevision.load() != job.revision) {
        // Edits came meanwhile (a host restores parameters after the state
        // keys): rebuild from what the processor holds now rather than leave
        // the project without a snapshot of its melody.
        if (melody.notes.empty())
            return;
        job.settings = makeJobSettings();
        job.drumLoop = drumLoop;
        job.hitsSensitivity = hitsSensitivity;
        const float current = job.settings.values[kParamSensitivity];
        if (job.drumLoop.audio && current != job.hitsSensitivity)
            job.drumLoop.hits = detectDrumHits(*job.drumLoop.audio, current);
        set.reset(buildProposalSet(melody, job.settings, job.drumLoop));
    }
    const bool withAudio = static_cast<bool>(job.drumLoop.audio);
    if (withAudio) {
        drumLoop.hits = job.drumLoop.hits;
        hitsSensitivity = job.settings.values[kParamSensitivity];
    }
    publishProposalSet(set.release());
    dirtyFlag.store(!withAudio);
    statusCode.store(withAudio ? kStatusProposalsReady : kStatusReady);
    statusMessage = "Proyecto recuperado. Revisa drums y tempo antes de generar.";
}

END_NAMESPACE_DISTRHO

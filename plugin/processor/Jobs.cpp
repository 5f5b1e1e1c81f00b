// The drums and generate jobs.
#include "JobContext.hpp"

#include "../engine/DrumHits.hpp"
#include "../engine/WavReader.hpp"

#include <memory>

START_NAMESPACE_DISTRHO

using namespace beatloom;

namespace {

// The part of a path after its last slash or backslash.
std::string fileNameOf(const std::string& path)
{
    // A path with no separator is its own name; a trailing slash gives an empty name.
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

void VelmoraPlugin::runDrumsJob(JobContext& job)
{
    DrumLoop loop;
    loop.audio = std::make_shared<const ensemble::Audio>(readWavFile(job.drumsPath));
    const float sensitivity = job.settings.values[kParamSensitivity];
    loop.hits = detectDrumHits(*loop.audio, sensitivity);
    loop.fileName = fileNameOf(job.drumsPath);
    // The WAV read, hit detection and proposals all run before the lock, so the slow work never
    // holds stateMutex; the checks below decide whether the result is kept.
    std::unique_ptr<ProposalSet> set(buildProposalSet(job.melody, job.settings, loop));

    std::lock_guard<std::mutex> lock(stateMutex);
    if (drumsRevision != job.drumsRevision)
        return; // a later drums value replaces this loop
    // The user's file is loaded whatever knobs moved meanwhile; only the
    // snapshot is rebuilt, from what the processor holds now.
    float installedSensitivity = sensitivity;
    // After a parameter edit, hits are detected again only if the sensitivity changed, and the set
    // built outside the lock is replaced by one built from the current melody and settings.
    if (editRevision.load() != job.revision) {
        const JobSettings current = makeJobSettings();
        installedSensitivity = current.values[kParamSensitivity];
        if (installedSensitivity != sensitivity)
            loop.hits = detectDrumHits(*loop.audio, installedSensitivity);
        set.reset(buildProposalSet(melody, current, loop));
    }
    drumLoop = loop;
    hitsSensitivity = installedSensitivity;
    publishProposalSet(set.release());
    // The dirty flag is set only when a melody is installed; with no notes it is cleared.
    dirtyFlag.store(!melody.notes.empty());
    statusCode.store(kStatusReady);
    statusMessage = "Drums listos: " + std::to_string(drumLoop.hits.size()) +
                    " golpes. Revisa TEMPO, COMPASES y DESFASE; despues GENERAR.";
}

void VelmoraPlugin::runGenerateJob(JobContext& job)
{
    if (job.melody.notes.empty())
        throw std::runtime_error("Importa o graba notas antes de generar.");
    if (!job.drumLoop.audio)
        throw std::runtime_error("Carga un WAV de drums antes de generar.");
    const float sensitivity = job.settings.values[kParamSensitivity];
    // Hits are detected again from the job's copy of the audio at the snapshot's sensitivity, so
    // the installed hits match the hitsSensitivity stored below.
    job.drumLoop.hits = detectDrumHits(*job.drumLoop.audio, sensitivity);
    std::unique_ptr<ProposalSet> set(buildProposalSet(job.melody, job.settings, job.drumLoop));

    std::lock_guard<std::mutex> lock(stateMutex);
    // Unlike the drums job, a stale generate result is dropped rather than rebuilt, and the
    // processor's state stays as it was.
    if (editRevision.load() != job.revision)
        return; // stale: an edit came while generating
    drumLoop = job.drumLoop;
    hitsSensitivity = sensitivity;
    publishProposalSet(set.release());
    // Fresh proposals clear the dirty flag that installing a melody or drums sets.
    dirtyFlag.store(false);
    statusCode.store(kStatusProposalsReady);
    statusMessage = "Tres propuestas ritmicas listas. Las alturas se conservan. Compara con Original. " +
                    job.melody.remarks;
}

END_NAMESPACE_DISTRHO

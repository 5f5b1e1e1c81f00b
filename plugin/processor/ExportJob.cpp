// The export job: one view of the published snapshot written as a .mid file.
#include "JobContext.hpp"

#include "../engine/AtomicFile.hpp"
#include "../engine/MidiWriter.hpp"

START_NAMESPACE_DISTRHO

using namespace beatloom;

namespace {

bool sameNotes(const Phrase& a, const Phrase& b)
{
    if (a.notes.size() != b.notes.size())
        return false;
    for (size_t i = 0; i < a.notes.size(); ++i) {
        const Note& x = a.notes[i];
        const Note& y = b.notes[i];
        if (x.start != y.start || x.length != y.length || x.pitch != y.pitch || x.velocity != y.velocity ||
            x.channel != y.channel || x.id != y.id || x.flag != y.flag)
            return false;
    }
    return true;
}

} // namespace

void VelmoraPlugin::runExportJob(JobContext& job)
{
    const ProposalSet* set = publishedSet.load();
    const char* const kRegenerate = "Genera de nuevo antes de exportar la propuesta.";
    // The snapshot must hold the melody installed now, or view 0 would
    // write an earlier melody.
    if (set == nullptr || !sameNotes(set->views[0], job.melody))
        throw std::runtime_error(kRegenerate);
    if (job.variation != 0 && dirtyFlag.load())
        throw std::runtime_error(kRegenerate);
    if (isSameFile(job.exportPath, job.sourcePath) || isSameFile(job.exportPath, job.drumsPath))
        throw std::runtime_error("Elige otro nombre para conservar el MIDI original.");
    // A saved project is outside input: its "export" value may only create a
    // .mid file or replace a Standard MIDI File, never overwrite anything else.
    if (!hasMidiExtension(job.exportPath) || !isReplaceableMidiDestination(job.exportPath))
        throw std::runtime_error("No se pudo guardar el MIDI.");

    const int32_t view = job.variation < 0 ? 0 : (job.variation > 3 ? 3 : job.variation);
    Phrase phrase = set->views[view];
    phrase.tempo = parameterValues[kParamTempo].load();
    writeFileAtomically(job.exportPath, buildMidiFile(phrase, job.exportSelection));

    std::lock_guard<std::mutex> lock(stateMutex);
    statusMessage = "MIDI exportado. Arrastralo a tu instrumento en el DAW.";
    statusCode.store(kStatusExported);
}

END_NAMESPACE_DISTRHO

// The worker thread: takes one request per pass, runs its job on copies
// outside the mutex, and installs the result under it.
#include "JobContext.hpp"

#include <exception>
#include <new>

// Runs the worker thread's loop. Each pass waits for a request, picks one by a fixed priority and
// copies the state that job needs while stateMutex is held, then runs the job with the lock
// released. Jobs that build proposals hand them to publishProposalSet, which swaps the atomic
// publishedSet and frees the retired sets the audio thread has not pinned through inUseSet. A job
// that throws becomes an error status, and every pass that ran a job adds one to finishedJobs.
START_NAMESPACE_DISTRHO

using namespace beatloom;

namespace {
// The wait's timeout: the loop wakes at least this often even when no notify arrives, so quitFlag
// and the atomic flags in the wait's predicate are seen within 50 ms.
constexpr std::chrono::milliseconds kWakeStep{50};
}

bool VelmoraPlugin::waitForRequest(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline)
{
    // The predicate is checked under the caller's lock. workerLoop does not use the result and
    // reads the flags again itself, so a timeout with nothing set just ends in continue.
    return workerWake.wait_until(lock, deadline, [this] {
        return quitFlag.load() || sourceRequest || generateRequest || exportRequest || restoredRequest ||
               drumsRequest || captureBuffer.complete.load() || restoredParametersChanged.load();
    });
}

JobSettings VelmoraPlugin::makeJobSettings() const
{
    JobSettings settings;
    for (uint32_t i = 0; i < kParameterTotal; ++i)
        settings.values[i] = parameterValues[i].load();
    settings.locks = lockSet;
    return settings;
}

void VelmoraPlugin::publishProposalSet(ProposalSet* set)
{
    // Serials start at 1 and grow with each set, which leaves 0 free to mean "none yet" on the
    // audio side.
    set->serial = ++lastSerial;
    ProposalSet* old = publishedSet.exchange(set);
    if (old != nullptr)
        retiredSets.push_back(old);
    // Free every retired set the audio thread does not pin right now.
    size_t kept = 0;
    // Compacts the list in place: a set the audio thread still pins slides to the front and is
    // tried again on the next publish, and every other retired set is deleted.
    for (ProposalSet* retired : retiredSets) {
        if (retired == inUseSet.load())
            retiredSets[kept++] = retired;
        else
            delete retired;
    }
    retiredSets.resize(kept);
}

void VelmoraPlugin::workerLoop()
{
    while (!quitFlag.load()) {
        JobContext job;
        {
            std::unique_lock<std::mutex> lock(stateMutex);
            waitForRequest(lock, std::chrono::steady_clock::now() + kWakeStep);
            if (quitFlag.load())
                return;

            // The exchange clears the take flag as it reads it, so one completed take yields one
            // Capture job. A take outranks every other request, and those requests stay set for a
            // later pass.
            const bool takeComplete = captureBuffer.complete.exchange(false);
            if (takeComplete) {
                job.kind = JobKind::Capture;
            } else if (drumsRequest) {
                drumsRequest = false;
                job.kind = JobKind::Drums;
                job.drumsPath = drumsPath;
            } else if (sourceRequest) {
                sourceRequest = false;
                job.kind = JobKind::Import;
                job.sourcePath = sourcePath;
            } else if (restoredRequest | restoredParametersChanged.exchange(false)) {
                restoredRequest = false;
                job.kind = JobKind::Recovery;
            } else if (generateRequest) {
                generateRequest = false;
                job.kind = JobKind::Generate;
            } else if (exportRequest) {
                exportRequest = false;
                job.kind = JobKind::Export;
                job.exportPath = exportPath;
                job.exportSelection = exportSelection;
                job.sourcePath = sourcePath;
                job.drumsPath = drumsPath;
                // The variation parameter is truncated to an integer, e.g. 2.7 becomes 2.
                job.variation = static_cast<int32_t>(parameterValues[kParamVariation].load());
            } else {
                continue;
            }
            // Copies taken for every kind while still locked, with the revision counters as they
            // stood when the job was taken.
            job.settings = makeJobSettings();
            job.melody = melody;
            job.drumLoop = drumLoop;
            job.revision = editRevision.load();
            job.drumsRevision = drumsRevision;
            job.melodyRevision = melodyRevision;
            job.hitsSensitivity = hitsSensitivity;
        }
        if (jobTakenHook)
            jobTakenHook();

        try {
            switch (job.kind) {
            case JobKind::Capture: runCaptureJob(job); break;
            case JobKind::Drums: runDrumsJob(job); break;
            case JobKind::Import: runImportJob(job); break;
            case JobKind::Recovery: runRecoveryJob(job); break;
            case JobKind::Generate: runGenerateJob(job); break;
            case JobKind::Export: runExportJob(job); break;
            }
        } catch (const std::exception& e) {
            // A capture that threw releases the take buffer's pending flag, so the failed take
            // does not stay pending.
            if (job.kind == JobKind::Capture)
                captureBuffer.pending.store(false);
            // Out of memory gets a fixed message instead of what(); other exceptions show their
            // own text.
            const char* text = dynamic_cast<const std::bad_alloc*>(&e) != nullptr
                                   ? "Memoria insuficiente."
                                   : e.what();
            std::lock_guard<std::mutex> lock(stateMutex);
            statusMessage = text;
            statusCode.store(kStatusError);
        }
        // Counted outside any lock and for failed jobs too; a pass that took no job never gets
        // here.
        finishedJobs.fetch_add(1);
    }
}

END_NAMESPACE_DISTRHO

// The processor the framework hosts: one instance per plug-in instance.
// Every member is declared here with its guard; one file per concern
// (parameters, state keys, worker, jobs, audio thread, text views) implements it.
#pragma once

#include "DistrhoPlugin.hpp"

#include "../engine/Records.hpp"
#include "GuideSynth.hpp"
#include "JobSettings.hpp"
#include "ParameterSpecs.hpp"
#include "ProposalSet.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

START_NAMESPACE_DISTRHO

// What the editor may call on the processor through the framework's direct access.
// Each call takes the processor's mutex and is safe on the main thread at any time.
class BeatloomAccess : public Plugin {
public:
    BeatloomAccess(uint32_t parameterCount, uint32_t programCount, uint32_t stateCount)
        : Plugin(parameterCount, programCount, stateCount) {}

    virtual std::string getInfoText() = 0;
    virtual std::string getViewText() = 0;
    virtual std::string getDrumsText() = 0;
};

class VelmoraPlugin final : public BeatloomAccess {
public:
    VelmoraPlugin();
    ~VelmoraPlugin() override;

    // Identity.
    const char* getLabel() const override;
    const char* getDescription() const override;
    const char* getMaker() const override;
    const char* getHomePage() const override;
    const char* getLicense() const override;
    uint32_t getVersion() const override;
    int64_t getUniqueId() const override;

    // Parameters and programs (Parameters.cpp).
    void initParameter(uint32_t index, Parameter& parameter) override;
    void initProgramName(uint32_t index, String& programName) override;
    float getParameterValue(uint32_t index) const override;
    void setParameterValue(uint32_t index, float value) override;
    void loadProgram(uint32_t index) override;

    // State keys (StateKeys.cpp).
    void initState(uint32_t index, State& state) override;
    String getState(const char* key) const override;
    void setState(const char* key, const char* value) override;

    // Audio thread (AudioThread.cpp).
    void activate() override;
    void run(const float** inputs, float** outputs, uint32_t frames,
             const MidiEvent* midiEvents, uint32_t midiEventCount) override;
    void sampleRateChanged(double newSampleRate) override;
    void drainReports();
    void handleMidiEvent(const MidiEvent& event);

    // Texts for the editor (TextViews.cpp).
    std::string getInfoText() override;
    std::string getViewText() override;
    std::string getDrumsText() override;

    // Worker thread (Worker.cpp, Jobs.cpp, MelodyJobs.cpp, ExportJob.cpp).
    struct JobContext;
    void workerLoop();
    bool waitForRequest(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline);
    beatloom::JobSettings makeJobSettings() const; // stateMutex held
    void runDrumsJob(JobContext& job);
    void runGenerateJob(JobContext& job);
    void runCaptureJob(JobContext& job);
    void runImportJob(JobContext& job);
    void runRecoveryJob(JobContext& job);
    void runExportJob(JobContext& job);
    void installMelody(JobContext& job, beatloom::Phrase phrase);
    // Publishes a set built by a job; stateMutex held, worker thread only.
    void publishProposalSet(beatloom::ProposalSet* set);

    // Exchanges a switch with 0 and asks the audio thread to report it when it was on.
    void switchParameterOff(uint32_t index);
    void switchPreviewOff();

    std::atomic<uint64_t> reportMask{0};
    std::array<std::atomic<float>, beatloom::kParameterTotal> parameterValues;
    std::atomic<bool> quitFlag{false};
    std::atomic<bool> dirtyFlag{true};
    std::atomic<int32_t> editRevision{0};
    std::atomic<beatloom::ProposalSet*> publishedSet{nullptr};
    std::atomic<beatloom::ProposalSet*> inUseSet{nullptr};
    std::vector<beatloom::ProposalSet*> retiredSets;           // stateMutex
    mutable std::mutex stateMutex;
    std::condition_variable workerWake;
    std::thread workerThread;
    beatloom::Phrase melody;                                    // stateMutex
    beatloom::DrumLoop drumLoop;                                // stateMutex
    std::string drumsPath;                                      // stateMutex
    bool drumsRequest = false;                                  // stateMutex
    std::string sourcePath;                                     // stateMutex
    std::string statusMessage;                                  // stateMutex
    std::string exportPath;                                     // stateMutex
    beatloom::LockSet lockSet;                                  // stateMutex
    bool sourceRequest = false;                                 // stateMutex
    bool generateRequest = false;                               // stateMutex
    bool exportRequest = false;                                 // stateMutex
    bool restoredRequest = false;                               // stateMutex
    int32_t exportSelection = 0;                                // stateMutex
    std::atomic<int32_t> statusCode{0};
    beatloom::GuideSynth thruSynth;                             // audio only
    beatloom::GuideSynth previewSynth;                          // audio only
    uint64_t lastSetSerial = 0;                                 // audio only; 0 = none yet
    int32_t lastVariation = -1;                                 // audio only
    double playhead = 0.0;                                      // audio only, beats
    uint64_t nextEventIndex = 0;                                // audio only
    float melodyGain = 0.25f;                                   // audio only
    float previewFade = 0.0f;                                   // audio only
    bool wasPreviewing = false;                                 // audio only
    bool recordingNow = false;                                  // audio only
    double captureClock = 0.0;                                  // audio only, seconds
    beatloom::CaptureBuffer captureBuffer;
    std::atomic<float> restartRequest{-1.0f};

    // Bookkeeping beyond the members above.
    uint64_t drumsRevision = 0;        // stateMutex; moved by every "drums" value
    uint64_t melodyRevision = 0;       // stateMutex; moved by values that replace the melody
    float hitsSensitivity = -1.0f;     // stateMutex; sensitivity the installed hits were detected with
    bool notesJustRestored = false;    // stateMutex; an accepted "notes" waits for its "source"
    uint64_t lastSerial = 0;           // worker only; serial of the newest built set
    std::atomic<uint64_t> finishedJobs{0}; // passes that ran a job, whatever its outcome
    // A host restores parameters after the state keys. Generation parameters
    // that change shortly after a restored melody ask for one more recovery,
    // so the reopened project's proposals follow its own settings.
    std::atomic<int64_t> restoreWindowEndMs{0};
    std::atomic<bool> restoredParametersChanged{false};
    // Called on the worker right after a job took its copies, before it runs;
    // lets tests land an edit in the middle of a job. Null in the product.
    std::function<void()> onJobTaken;

private:
    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VelmoraPlugin)
};

// The steady clock in milliseconds; lock-free, safe on the audio thread.
int64_t steadyMilliseconds();

END_NAMESPACE_DISTRHO

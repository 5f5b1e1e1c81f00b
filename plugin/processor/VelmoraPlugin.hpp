// The processor the framework hosts: one instance per plug-in instance.
// Every member is declared here, grouped by the threads that touch it; one file
// per concern (parameters, state keys, worker, jobs, audio thread, text views)
// implements it.
#pragma once

#include "../engine/Records.hpp"
#include "BeatloomAccess.hpp"
#include "EditorProtocol.hpp"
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

    // Texts for the editor (TextViews.cpp).
    std::string getInfoText() override;
    std::string getViewText() override;
    std::string getDrumsText() override;

private:
    // The tests' one way to the members below (tests/support).
    friend struct VelmoraPluginTestAccess;
    struct JobContext;

    // One handler per state key (StateKeys.cpp), stateMutex held; false when
    // the value changes nothing and the worker need not look.
    void takeDrumsPath(const std::string& value);
    void takeSourcePath(const std::string& value, bool followsNotes);
    bool takeNotes(const std::string& value);
    void takeLocks(const std::string& value);
    bool takeGenerate(const std::string& value);
    bool takeExport(const std::string& value);
    bool takeAction(const std::string& value);
    void acceptPathEdit();
    void acceptLockEdit();

    // Audio thread (AudioThread.cpp): the steps of run(), in their order.
    void drainReports();
    beatloom::ProposalSet* pinSnapshot();
    void updateTake(bool bypass);
    void startTake();
    void placePreview(const beatloom::ProposalSet* set, int32_t variation, bool previewOn, double viewEnd);
    void rewindPreview();
    void handleMidiEvent(const MidiEvent& event);
    void advanceTakeClock(double secondStep);
    // Plays the preview's events up to the playhead and moves it one frame;
    // false when the preview stopped at the view's end.
    bool advancePreview(const std::vector<beatloom::PreviewEvent>& events, double viewEnd, double beatStep);
    float renderMelody(bool previewOn);
    void reportMeters(const beatloom::ProposalSet* set, int32_t variation, float peak);

    // Worker thread (Worker.cpp, Jobs.cpp, MelodyJobs.cpp, ExportJob.cpp).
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

    // Any thread: exchanges a switch with 0 and asks the audio thread to
    // report it when it was on.
    void switchParameterOff(uint32_t index);
    void switchPreviewOff();

    // ---- Shared by every thread, lock-free ----
    std::array<std::atomic<float>, beatloom::kParameterTotal> parameterValues;
    std::atomic<uint64_t> reportMask{0};       // parameters the audio thread reports to the host
    std::atomic<bool> dirtyFlag{true};
    std::atomic<int32_t> statusCode{beatloom::kStatusIdle};
    std::atomic<int32_t> editRevision{0};
    std::atomic<beatloom::ProposalSet*> publishedSet{nullptr}; // written by the worker
    std::atomic<beatloom::ProposalSet*> inUseSet{nullptr};     // pinned by the audio thread
    std::atomic<float> restartRequest{-1.0f};  // "start" from the main thread to the audio thread
    beatloom::CaptureBuffer captureBuffer;     // a take from the audio thread to the worker
    std::atomic<bool> quitFlag{false};
    std::atomic<uint64_t> finishedJobs{0};     // passes that ran a job, whatever its outcome
    // A host restores parameters after the state keys. Generation parameters
    // that change shortly after a restored melody ask for one more recovery,
    // so the reopened project's proposals follow its own settings.
    std::atomic<int64_t> restoreWindowEndMs{0};
    std::atomic<bool> restoredParametersChanged{false};

    // ---- Main and worker threads, under stateMutex ----
    mutable std::mutex stateMutex;
    std::condition_variable workerWake;
    beatloom::Phrase melody;
    beatloom::DrumLoop drumLoop;
    beatloom::LockSet lockSet;
    std::string sourcePath;
    std::string drumsPath;
    std::string exportPath;
    int32_t exportSelection = 0;
    std::string statusMessage;
    bool sourceRequest = false;
    bool drumsRequest = false;
    bool generateRequest = false;
    bool exportRequest = false;
    bool restoredRequest = false;
    std::vector<beatloom::ProposalSet*> retiredSets;
    uint64_t drumsRevision = 0;        // moved by every "drums" value
    uint64_t melodyRevision = 0;       // moved by values that replace the melody
    float hitsSensitivity = -1.0f;     // sensitivity the installed hits were detected with
    bool notesJustRestored = false;    // an accepted "notes" waits for its "source"

    // ---- Worker thread only ----
    std::thread workerThread;
    uint64_t lastSerial = 0;           // serial of the newest built set
    // Called right after a job took its copies, before it runs; lets tests
    // land an edit in the middle of a job. Empty in the product.
    std::function<void()> jobTakenHook;

    // ---- Audio thread only ----
    beatloom::GuideSynth thruSynth;
    beatloom::GuideSynth previewSynth;
    uint64_t lastSetSerial = 0;        // 0 = none yet
    int32_t lastVariation = -1;
    double playhead = 0.0;             // beats
    uint64_t nextEventIndex = 0;
    float melodyGain = 0.25f;
    float previewFade = 0.0f;
    bool wasPreviewing = false;
    bool recordingNow = false;
    double captureClock = 0.0;         // seconds

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VelmoraPlugin)
};

// The steady clock in milliseconds; lock-free, safe on the audio thread.
int64_t steadyMilliseconds();

END_NAMESPACE_DISTRHO

// The tests' one way into a processor's private members: references under the
// members' own names, and the private steps the tests call. Declared a friend
// by VelmoraPlugin; nothing in the product uses it.
#pragma once

#include "VelmoraPlugin.hpp"

#include <functional>
#include <string>

START_NAMESPACE_DISTRHO

struct VelmoraPluginTestAccess {
    VelmoraPluginTestAccess(VelmoraPlugin& p) : plugin(p) {} // NOLINT: converts on purpose

    VelmoraPlugin& plugin;

    // Shared, lock-free.
    std::array<std::atomic<float>, beatloom::kParameterTotal>& parameterValues = plugin.parameterValues;
    std::atomic<uint64_t>& reportMask = plugin.reportMask;
    std::atomic<bool>& dirtyFlag = plugin.dirtyFlag;
    std::atomic<int32_t>& statusCode = plugin.statusCode;
    std::atomic<int32_t>& editRevision = plugin.editRevision;
    std::atomic<beatloom::ProposalSet*>& publishedSet = plugin.publishedSet;
    std::atomic<beatloom::ProposalSet*>& inUseSet = plugin.inUseSet;
    std::atomic<float>& restartRequest = plugin.restartRequest;
    beatloom::CaptureBuffer& captureBuffer = plugin.captureBuffer;
    std::atomic<bool>& quitFlag = plugin.quitFlag;
    std::atomic<uint64_t>& finishedJobs = plugin.finishedJobs;
    std::atomic<int64_t>& restoreWindowEndMs = plugin.restoreWindowEndMs;
    std::atomic<bool>& restoredParametersChanged = plugin.restoredParametersChanged;

    // Under stateMutex.
    std::mutex& stateMutex = plugin.stateMutex;
    std::condition_variable& workerWake = plugin.workerWake;
    beatloom::Phrase& melody = plugin.melody;
    beatloom::DrumLoop& drumLoop = plugin.drumLoop;
    beatloom::LockSet& lockSet = plugin.lockSet;
    std::string& sourcePath = plugin.sourcePath;
    std::string& drumsPath = plugin.drumsPath;
    std::string& exportPath = plugin.exportPath;
    int32_t& exportSelection = plugin.exportSelection;
    std::string& statusMessage = plugin.statusMessage;
    bool& sourceRequest = plugin.sourceRequest;
    bool& drumsRequest = plugin.drumsRequest;
    bool& generateRequest = plugin.generateRequest;
    bool& exportRequest = plugin.exportRequest;
    bool& restoredRequest = plugin.restoredRequest;
    std::vector<beatloom::ProposalSet*>& retiredSets = plugin.retiredSets;

    // Worker only.
    std::thread& workerThread = plugin.workerThread;

    // Called on the worker right after a job took its copies, before it runs.
    void onJobTaken(std::function<void()> hook) { plugin.jobTakenHook = std::move(hook); }

    beatloom::JobSettings makeJobSettings() const { return plugin.makeJobSettings(); }
    void publishProposalSet(beatloom::ProposalSet* set) { plugin.publishProposalSet(set); }

    // The public calls the tests make through the same name.
    float getParameterValue(uint32_t index) const { return plugin.getParameterValue(index); }
    void setParameterValue(uint32_t index, float value) { plugin.setParameterValue(index, value); }
    std::string getInfoText() { return plugin.getInfoText(); }
    std::string getViewText() { return plugin.getViewText(); }
    std::string getDrumsText() { return plugin.getDrumsText(); }
};

END_NAMESPACE_DISTRHO

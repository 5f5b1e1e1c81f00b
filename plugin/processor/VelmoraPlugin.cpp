/*
 * Constructs the plug-in with every parameter at its table default and starts the worker thread.
 * Destruction sets the quit flag, wakes and joins the worker, then frees the published and retired
 * proposal sets. Freeing comes after the join, so the worker is no longer running when the sets
 * are deleted. The remaining methods return the plug-in's fixed identification to the host.
 */
#include "VelmoraPlugin.hpp"

START_NAMESPACE_DISTRHO

using namespace beatloom;

VelmoraPlugin::VelmoraPlugin()
    : BeatloomAccess(kParameterTotal, kProgramCount, kStateKeyCount)
{
    // The defaults are stored before the worker starts, so it never reads an unset value.
    for (uint32_t i = 0; i < kParameterTotal; ++i)
        parameterValues[i].store(kParameterSpecs[i].defaultValue);
    // std::thread throws when it cannot start; the members built so far unwind.
    workerThread = std::thread([this] { workerLoop(); });
}

VelmoraPlugin::~VelmoraPlugin()
{
    // quitFlag is set before notify_all so the woken worker sees it; the join must finish before
    // any set is deleted.
    quitFlag.store(true);
    workerWake.notify_all();
    if (workerThread.joinable())
        workerThread.join();
    // Exchanging with null leaves no pointer to the deleted set.
    delete publishedSet.exchange(nullptr);
    for (ProposalSet* set : retiredSets)
        delete set;
    retiredSets.clear();
}

const char* VelmoraPlugin::getLabel() const { return "VelmoraBeatloom"; }

const char* VelmoraPlugin::getDescription() const
{
    return "Velmora Beatloom: drum-reference rhythmic MIDI proposals with protected notes, accents and original pitches.";
}

const char* VelmoraPlugin::getMaker() const { return "Velmora"; }

const char* VelmoraPlugin::getHomePage() const { return "https://velmora.audio/beatloom"; }

const char* VelmoraPlugin::getLicense() const
{
    return "Copyright Velmora, all rights reserved; includes the ISC-licensed DISTRHO Plugin Framework, whose notices are included.";
}

uint32_t VelmoraPlugin::getVersion() const
{
    return d_version(VELMORA_VERSION_MAJOR, VELMORA_VERSION_MINOR, VELMORA_VERSION_MICRO);
}

int64_t VelmoraPlugin::getUniqueId() const { return d_cconst('V', 'm', 'b', 'l'); }

// Each call from the host makes a new, independent instance.
Plugin* createPlugin()
{
    return new VelmoraPlugin();
}

END_NAMESPACE_DISTRHO

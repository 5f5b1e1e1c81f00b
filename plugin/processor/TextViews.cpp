// The info, view and drums texts the editor polls.
#include "VelmoraPlugin.hpp"

#include "../engine/Generator.hpp"
#include "../engine/PhraseText.hpp"

#include <iomanip>
#include <locale>
#include <sstream>

START_NAMESPACE_DISTRHO

using namespace beatloom;

namespace {

// Numbers with 6 significant digits and a full stop, whatever the locale.
std::ostringstream numberStream()
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::setprecision(6);
    return out;
}

double parameterNumber(const std::atomic<float>& value)
{
    return static_cast<double>(value.load());
}

} // namespace

std::string VelmoraPlugin::getInfoText()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    std::ostringstream out = numberStream();
    out << statusCode.load() << ' ' << (dirtyFlag.load() ? 1 : 0) << ' ' << melody.notes.size() << ' '
        << parameterNumber(parameterValues[kParamPosition]) << ' ' << parameterNumber(parameterValues[kParamMode])
        << ' ' << parameterNumber(parameterValues[kParamBars]) << ' '
        << parameterNumber(parameterValues[kParamTempo]) << ' ' << parameterNumber(parameterValues[kParamRecord])
        << ' ' << parameterNumber(parameterValues[kParamPlay]) << ' ' << statusMessage;
    return out.str();
}

std::string VelmoraPlugin::getViewText()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    std::ostringstream out = numberStream();
    out << writePhraseText(melody) << "LOCKS " << lockSet.size() << ' ';
    for (uint32_t id : lockSet)
        out << id << ' ';
    out << "\nVIEW\n";
    // The worker frees snapshots only under this mutex.
    if (const ProposalSet* set = publishedSet.load()) {
        int variation = static_cast<int>(parameterValues[kParamVariation].load());
        variation = variation < 0 ? 0 : (variation > 3 ? 3 : variation);
        out << writePhraseText(set->views[variation]);
    }
    return out.str();
}

std::string VelmoraPlugin::getDrumsText()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    const JobSettings settings = makeJobSettings();
    const double tempo = settings.values[kParamTempo];
    const int bars = static_cast<int>(settings.values[kParamBars]);
    const std::vector<DrumHit> folded = foldHitsIntoLoop(drumLoop, tempo, bars, settings.values[kParamOffset]);
    const double loopBeats = loopLengthBeats(drumLoop.audio.get(), bars, tempo);

    std::ostringstream out = numberStream();
    out << loopBeats << ' ' << folded.size() << ' ' << parameterNumber(parameterValues[kParamDrumsLevel]) << ' '
        << parameterNumber(parameterValues[kParamDrumsMute]) << ' ' << parameterNumber(parameterValues[kParamOffset])
        << ' ' << parameterNumber(parameterValues[kParamSensitivity]) << '\n';
    for (const DrumHit& hit : folded)
        out << hit.time << ' ' << static_cast<double>(hit.strength) << ' ' << hit.kind << '\n';
    out << drumLoop.fileName;
    return out.str();
}

END_NAMESPACE_DISTRHO

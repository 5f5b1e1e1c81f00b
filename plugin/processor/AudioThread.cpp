// The host's audio thread: preview, drum playback, MIDI thru and capture.
// run() pins the snapshot, updates the take, places the preview, then per
// frame takes the MIDI, advances the take and the preview, and mixes the
// guide synths with the drum loop.
// Nothing here allocates, locks, waits or does input or output; everything
// shared with other threads is an atomic or the pinned snapshot.
#include "VelmoraPlugin.hpp"

#include "DrumPlayer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

START_NAMESPACE_DISTRHO

using namespace beatloom;

namespace {

constexpr double kViewEndMarginBeats = 0.15;
constexpr float kSilenceFloor = 3.16228e-5f; // -90 dB
constexpr double kPreviewFadeSeconds = 0.005;
constexpr float kLevelSmoothing = 0.002f;      // share of the way to the level per frame

inline bool isOn(const std::atomic<float>& value) { return value.load() > 0.5f; }

inline float decibelsToGain(float dB) { return std::pow(10.0f, dB * 0.05f); }

// A level read every frame, its power taken again only when the value moves.
struct DecibelGain {
    float dB = std::numeric_limits<float>::quiet_NaN();
    float gain = 0.0f;

    float of(float value)
    {
        if (!(value == dB)) {
            dB = value;
            gain = decibelsToGain(value);
        }
        return gain;
    }
};

} // namespace

void VelmoraPlugin::activate()
{
    switchParameterOff(kParamPlay);
    switchParameterOff(kParamRecord);
    thruSynth.setSampleRate(getSampleRate());
    previewSynth.setSampleRate(getSampleRate());
    // A take still running ends here as a block would end it, so the worker
    // consumes it and a later take can start.
    if (recordingNow) {
        captureBuffer.endTime = captureClock;
        captureBuffer.complete.store(true);
    }
    lastSetSerial = 0;
    playhead = 0.0;
    nextEventIndex = 0;
    lastVariation = -1;
    wasPreviewing = false;
    recordingNow = false;
    previewFade = 0.0f;
}

void VelmoraPlugin::sampleRateChanged(double newSampleRate)
{
    thruSynth.setSampleRate(newSampleRate);
    previewSynth.setSampleRate(newSampleRate);
}

void VelmoraPlugin::drainReports()
{
    const uint64_t mask = reportMask.exchange(0);
    for (uint32_t k = 0; k < kParameterTotal; ++k)
        if ((mask >> k) & 1u)
            requestParameterValueChange(k, getParameterValue(k));
}

void VelmoraPlugin::handleMidiEvent(const MidiEvent& event)
{
    if (event.size < 3 || (event.size > 4 && event.dataExt == nullptr))
        return;
    const uint8_t* data = event.size > 4 ? event.dataExt : event.data;
    const uint8_t status = data[0] & 0xF0;
    if (status == 0xB0) {
        if (data[1] == 120 || data[1] == 123)
            thruSynth.releaseAll();
        return;
    }
    if (status != 0x80 && status != 0x90)
        return;
    if (data[1] >= 128 || data[2] >= 128)
        return;
    const int32_t channel = data[0] & 0x0F;
    const int32_t pitch = data[1];
    const int32_t velocity = data[2];
    const bool noteOn = status == 0x90 && velocity != 0;

    if (!isOn(parameterValues[kParamBypass])) {
        if (noteOn)
            thruSynth.noteOn(pitch, velocity, channel);
        else
            thruSynth.noteOff(pitch, channel);
    }
    if (recordingNow) {
        const int32_t count = captureBuffer.count.load(std::memory_order_relaxed);
        if (count >= kCaptureCapacity) {
            captureBuffer.overflow.store(true);
            return;
        }
        captureBuffer.events[static_cast<size_t>(count)] = {captureClock, pitch, velocity, channel, noteOn};
        captureBuffer.count.store(count + 1, std::memory_order_release);
    }
}

ProposalSet* VelmoraPlugin::pinSnapshot()
{
    // The worker never frees a pinned snapshot.
    ProposalSet* set = nullptr;
    do {
        set = publishedSet.load();
        inUseSet.store(set);
    } while (publishedSet.load() != set);
    return set;
}

void VelmoraPlugin::updateTake(bool bypass)
{
    bool takeRuns = false;
    if (isOn(parameterValues[kParamRecord]) && !bypass) {
        if (recordingNow) {
            takeRuns = true;
        } else if (captureBuffer.pending.load()) {
            // The worker has not taken the previous take yet.
            switchParameterOff(kParamRecord);
        } else {
            startTake();
            takeRuns = true;
        }
    } else if (recordingNow) {
        captureBuffer.endTime = captureClock;
        captureBuffer.complete.store(true);
    }
    recordingNow = takeRuns;
}

void VelmoraPlugin::startTake()
{
    captureBuffer.count.store(0);
    captureBuffer.overflow.store(false);
    captureClock = 0.0;
    // A take runs at the host's tempo when the host gives one.
    const TimePosition& position = getTimePosition();
    if (position.bbt.valid) {
        const float hostTempo = std::max(30.0f, std::min(240.0f, static_cast<float>(position.bbt.beatsPerMinute)));
        const float old = parameterValues[kParamTempo].exchange(hostTempo);
        if (!(old == hostTempo))
            reportMask.fetch_or(uint64_t(1) << kParamTempo);
    }
    captureBuffer.tempo = parameterValues[kParamTempo].load();
    captureBuffer.pending.store(true);
}

void VelmoraPlugin::advanceTakeClock(double secondStep)
{
    if (!recordingNow)
        return;
    captureClock += secondStep;
    if (captureClock >= kMaxTakeSeconds) {
        switchParameterOff(kParamRecord);
        recordingNow = false;
        captureBuffer.endTime = captureClock;
        captureBuffer.overflow.store(true);
        captureBuffer.complete.store(true);
    }
}

void VelmoraPlugin::rewindPreview()
{
    previewSynth.silenceAll();
    playhead = 0.0;
    nextEventIndex = 0;
}

void VelmoraPlugin::placePreview(const ProposalSet* set, int32_t variation, bool previewOn, double viewEnd)
{
    // A new snapshot, another view or the "start" command rewinds the preview.
    const uint64_t serial = set != nullptr ? set->serial : 0;
    if (serial != lastSetSerial || variation != lastVariation) {
        rewindPreview();
        lastSetSerial = serial;
        lastVariation = variation;
    }
    if (restartRequest.exchange(-1.0f) >= 0.0f)
        rewindPreview();
    // Play pressed again after the view ended starts it from the top.
    if (previewOn && !wasPreviewing && playhead >= viewEnd)
        rewindPreview();
    wasPreviewing = previewOn;
}

bool VelmoraPlugin::advancePreview(const std::vector<PreviewEvent>& events, double viewEnd, double beatStep)
{
    while (nextEventIndex < events.size() && playhead >= events[nextEventIndex].beat) {
        const PreviewEvent& e = events[nextEventIndex++];
        if (!e.on)
            previewSynth.noteOff(e.pitch, e.channel);
        else if (e.pitch >= 0 && e.pitch <= 127 && e.velocity > 0)
            previewSynth.noteOn(e.pitch, e.velocity, e.channel);
    }
    playhead += beatStep;
    if (playhead < viewEnd)
        return true;
    if (isOn(parameterValues[kParamLoop])) {
        rewindPreview();
        return true;
    }
    switchParameterOff(kParamPlay);
    wasPreviewing = false;
    previewSynth.releaseAll();
    return false;
}

float VelmoraPlugin::renderMelody(bool previewOn)
{
    const int32_t sound = static_cast<int32_t>(parameterValues[kParamSound].load());
    const float thru = thruSynth.renderGuideVoices(sound);
    const float preview = (previewOn || previewFade > 0.0f) ? previewSynth.renderGuideVoices(sound) : 0.0f;
    if (isOn(parameterValues[kParamBypass])) {
        thruSynth.releaseAll();
        previewSynth.releaseAll();
        return 0.0f;
    }
    return melodyGain * (thru + preview * previewFade);
}

void VelmoraPlugin::reportMeters(const ProposalSet* set, int32_t variation, float peak)
{
    float position = 0.0f;
    if (set != nullptr)
        position = std::max(0.0f, std::min(100.0f, static_cast<float>(playhead / set->viewLength[variation] * 100.0)));
    parameterValues[kParamPosition].store(position);
    // The floor reads as exactly -90 dB, the parameter's default, so silence
    // never shows as a change to the host.
    parameterValues[kParamOutPeak].store(peak <= kSilenceFloor ? -90.0f : 20.0f * std::log10(peak));
}

void VelmoraPlugin::run(const float**, float** outputs, uint32_t frames, const MidiEvent* midiEvents,
                        uint32_t midiEventCount)
{
    drainReports();
    const ProposalSet* const set = pinSnapshot();

    const int32_t variation = std::max(0, std::min(3, static_cast<int32_t>(parameterValues[kParamVariation].load())));
    const bool bypass = isOn(parameterValues[kParamBypass]);
    bool previewOn = isOn(parameterValues[kParamPlay]) && !bypass && set != nullptr &&
                     (variation == 0 || !dirtyFlag.load());
    const double viewEnd = set != nullptr ? set->viewLength[variation] + kViewEndMarginBeats : 0.0;
    updateTake(bypass);
    placePreview(set, variation, previewOn, viewEnd);

    const double sampleRate = getSampleRate();
    const double beatStep = parameterValues[kParamTempo].load() / (60.0 * sampleRate);
    const float fadeStep = static_cast<float>(1.0 / (kPreviewFadeSeconds * sampleRate));
    const double secondStep = 1.0 / sampleRate;
    const std::vector<PreviewEvent>* events = set != nullptr ? &set->events[variation] : nullptr;
    const DrumPlayer drums(set != nullptr ? set->drumLoop.audio.get() : nullptr, set != nullptr ? set->loopBeats : 0.0);
    float peak = 0.0f;
    uint32_t cursor = 0;
    DecibelGain levelGain;
    DecibelGain drumsGain;

    for (uint32_t j = 0; j < frames; ++j) {
        while (cursor < midiEventCount && midiEvents[cursor].frame <= j)
            handleMidiEvent(midiEvents[cursor++]);
        advanceTakeClock(secondStep);
        if (previewOn)
            previewOn = advancePreview(*events, viewEnd, beatStep);

        const float target = previewOn ? 1.0f : 0.0f;
        previewFade += std::max(-fadeStep, std::min(fadeStep, target - previewFade));
        melodyGain += (levelGain.of(parameterValues[kParamLevel].load()) - melodyGain) * kLevelSmoothing;
        const float melody = renderMelody(previewOn);

        StereoSample drum;
        if (drums.hasLoop() && !isOn(parameterValues[kParamBypass]) && !isOn(parameterValues[kParamDrumsMute]) &&
            previewFade > 0.0f)
            drum = drums.sampleAt(playhead, parameterValues[kParamOffset].load(), parameterValues[kParamTempo].load(),
                                  drumsGain.of(parameterValues[kParamDrumsLevel].load()) * previewFade);

        const float left = std::tanh(melody + drum.left);
        const float right = std::tanh(drum.right + melody);
        outputs[0][j] = left;
        outputs[1][j] = right;
        peak = std::max(peak, std::max(std::fabs(left), std::fabs(right)));
    }

    // Events stamped at or past the block's end still count: a dropped
    // note-off would leave a voice hanging.
    while (cursor < midiEventCount)
        handleMidiEvent(midiEvents[cursor++]);

    reportMeters(set, variation, peak);
    inUseSet.store(nullptr);
    drainReports();
}

END_NAMESPACE_DISTRHO

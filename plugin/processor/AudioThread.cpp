// The host's audio thread: preview, drum playback, MIDI thru and capture.
// Nothing here allocates, locks, waits or does input or output; everything
// shared with other threads is an atomic or the pinned snapshot.
#include "VelmoraPlugin.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

START_NAMESPACE_DISTRHO

using namespace beatloom;

namespace {

constexpr double kViewEndMarginBeats = 0.15;
constexpr double kMaxTakeSeconds = 60.0;
constexpr float kSilenceFloor = 3.16228e-5f; // -90 dB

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

void VelmoraPlugin::run(const float**, float** outputs, uint32_t frames, const MidiEvent* midiEvents,
                        uint32_t midiEventCount)
{
    drainReports();

    // Pin the snapshot for this block; the worker never frees a pinned one.
    ProposalSet* set = nullptr;
    do {
        set = publishedSet.load();
        inUseSet.store(set);
    } while (publishedSet.load() != set);

    const int32_t variation = std::max(0, std::min(3, static_cast<int32_t>(parameterValues[kParamVariation].load())));
    const bool bypass = isOn(parameterValues[kParamBypass]);
    bool previewOn = isOn(parameterValues[kParamPlay]) && !bypass && set != nullptr &&
                     (variation == 0 || !dirtyFlag.load());

    // Capture: a take starts, goes on or ends here.
    bool takeRuns = false;
    if (isOn(parameterValues[kParamRecord]) && !bypass) {
        if (recordingNow) {
            takeRuns = true;
        } else if (captureBuffer.pending.load()) {
            switchParameterOff(kParamRecord);
        } else {
            captureBuffer.count.store(0);
            captureBuffer.overflow.store(false);
            captureClock = 0.0;
            const TimePosition& position = getTimePosition();
            if (position.bbt.valid) {
                const float hostTempo =
                    std::max(30.0f, std::min(240.0f, static_cast<float>(position.bbt.beatsPerMinute)));
                const float old = parameterValues[kParamTempo].exchange(hostTempo);
                if (!(old == hostTempo))
                    reportMask.fetch_or(uint64_t(1) << kParamTempo);
            }
            captureBuffer.tempo = parameterValues[kParamTempo].load();
            captureBuffer.pending.store(true);
            takeRuns = true;
        }
    } else if (recordingNow) {
        captureBuffer.endTime = captureClock;
        captureBuffer.complete.store(true);
    }

    // A new snapshot, another view or the "start" command rewinds the preview.
    const uint64_t serial = set != nullptr ? set->serial : 0;
    if (serial != lastSetSerial || variation != lastVariation) {
        previewSynth.silenceAll();
        playhead = 0.0;
        nextEventIndex = 0;
        lastSetSerial = serial;
        lastVariation = variation;
    }
    if (restartRequest.exchange(-1.0f) >= 0.0f) {
        previewSynth.silenceAll();
        playhead = 0.0;
        nextEventIndex = 0;
    }
    const double viewEnd = set != nullptr ? set->viewLength[variation] + kViewEndMarginBeats : 0.0;
    if (previewOn && !wasPreviewing && playhead >= viewEnd) {
        playhead = 0.0;
        nextEventIndex = 0;
        previewSynth.silenceAll();
    }
    wasPreviewing = previewOn;
    recordingNow = takeRuns;

    const double sampleRate = getSampleRate();
    const double beatStep = parameterValues[kParamTempo].load() / (60.0 * sampleRate);
    const float fadeStep = static_cast<float>(1.0 / (0.005 * sampleRate));
    const double secondStep = 1.0 / sampleRate;
    const std::vector<PreviewEvent>* events = set != nullptr ? &set->events[variation] : nullptr;
    const ensemble::Audio* drums = set != nullptr ? set->drumLoop.audio.get() : nullptr;
    float peak = 0.0f;
    uint32_t cursor = 0;
    DecibelGain levelGain;
    DecibelGain drumsGain;

    for (uint32_t j = 0; j < frames; ++j) {
        while (cursor < midiEventCount && midiEvents[cursor].frame <= j)
            handleMidiEvent(midiEvents[cursor++]);

        if (recordingNow) {
            captureClock += secondStep;
            if (captureClock >= kMaxTakeSeconds) {
                switchParameterOff(kParamRecord);
                recordingNow = false;
                captureBuffer.endTime = captureClock;
                captureBuffer.overflow.store(true);
                captureBuffer.complete.store(true);
            }
        }

        if (previewOn) {
            while (nextEventIndex < events->size() && playhead >= (*events)[nextEventIndex].beat) {
                const PreviewEvent& e = (*events)[nextEventIndex++];
                if (!e.on)
                    previewSynth.noteOff(e.pitch, e.channel);
                else if (e.pitch >= 0 && e.pitch <= 127 && e.velocity > 0)
                    previewSynth.noteOn(e.pitch, e.velocity, e.channel);
            }
            playhead += beatStep;
            if (playhead >= viewEnd) {
                if (isOn(parameterValues[kParamLoop])) {
                    playhead = 0.0;
                    nextEventIndex = 0;
                    previewSynth.silenceAll();
                } else {
                    switchParameterOff(kParamPlay);
                    wasPreviewing = false;
                    previewSynth.releaseAll();
                    previewOn = false;
                }
            }
        }

        const float target = previewOn ? 1.0f : 0.0f;
        previewFade += std::max(-fadeStep, std::min(fadeStep, target - previewFade));
        melodyGain += (levelGain.of(parameterValues[kParamLevel].load()) - melodyGain) * 0.002f;

        const int32_t sound = static_cast<int32_t>(parameterValues[kParamSound].load());
        const float thru = thruSynth.renderGuideVoices(sound);
        const float preview = (previewOn || previewFade > 0.0f) ? previewSynth.renderGuideVoices(sound) : 0.0f;
        float melody = 0.0f;
        if (isOn(parameterValues[kParamBypass])) {
            thruSynth.releaseAll();
            previewSynth.releaseAll();
        } else {
            melody = melodyGain * (thru + preview * previewFade);
        }

        float drumLeft = 0.0f;
        float drumRight = 0.0f;
        if (drums != nullptr && !isOn(parameterValues[kParamBypass]) && !isOn(parameterValues[kParamDrumsMute]) &&
            previewFade > 0.0f) {
            const double loopBeats = set->loopBeats;
            double pos = std::fmod(2.0 * loopBeats + (playhead - parameterValues[kParamOffset].load()), loopBeats);
            if (pos < 0.0)
                pos += loopBeats;
            const double x = drums->sampleRate * (pos * 60.0 / parameterValues[kParamTempo].load());
            const size_t frameCount = drums->frameCount();
            if (x >= 0.0 && x < static_cast<double>(frameCount)) {
                const size_t i = static_cast<size_t>(x);
                const size_t i2 = std::min(i + 1, frameCount - 1);
                const float f = static_cast<float>(x - static_cast<double>(i));
                const float g = drumsGain.of(parameterValues[kParamDrumsLevel].load()) * previewFade;
                const float* s = drums->samples.data();
                drumLeft = g * (f * s[2 * i2] + (1.0f - f) * s[2 * i]);
                drumRight = g * (f * s[2 * i2 + 1] + (1.0f - f) * s[2 * i + 1]);
            }
        }

        const float left = std::tanh(melody + drumLeft);
        const float right = std::tanh(drumRight + melody);
        outputs[0][j] = left;
        outputs[1][j] = right;
        peak = std::max(peak, std::max(std::fabs(left), std::fabs(right)));
    }

    // Events stamped at or past the block's end still count: a dropped
    // note-off would leave a voice hanging.
    while (cursor < midiEventCount)
        handleMidiEvent(midiEvents[cursor++]);

    float position = 0.0f;
    if (set != nullptr)
        position = std::max(0.0f, std::min(100.0f, static_cast<float>(playhead / set->viewLength[variation] * 100.0)));
    parameterValues[kParamPosition].store(position);
    // The floor reads as exactly -90 dB, the parameter's default, so silence
    // never shows as a change to the host.
    parameterValues[kParamOutPeak].store(peak <= kSilenceFloor ? -90.0f : 20.0f * std::log10(peak));

    inUseSet.store(nullptr);
    drainReports();
}

END_NAMESPACE_DISTRHO

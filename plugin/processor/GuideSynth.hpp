// The guide synth: 64 voices of a simple additive timbre, played on the audio thread.
// Real time: nothing here allocates, locks, waits or does input or output; the
// voices are a fixed array inside the object. No framework include.
#pragma once

#include <cstdint>

namespace beatloom {

// One voice. The first nine fields are the voice's musical state; the rest is the
// oscillator that follows `phase` without a sine call per sample.
struct GuideVoice {
    bool active = false;     // sounds and is rendered
    bool released = false;   // key let go: decays with the release coefficient
    int32_t pitch = 0;       // MIDI note number
    int32_t channel = 0;     // MIDI channel 0..15 of the note that started it
    uint32_t serial = 0;     // start order (the synth's counter at the start)
    double phase = 0.0;      // radians, kept in 0..2*pi
    double phaseInc = 0.0;   // radians per sample of the fundamental
    float level = 0.0f;      // envelope, 1 at the start
    float velocity = 0.0f;   // MIDI velocity / 127

    double sinPhase = 0.0;   // sin(phase), advanced by rotation
    double cosPhase = 1.0;   // cos(phase)
    double stepSin = 0.0;    // sin(phaseInc)
    double stepCos = 1.0;    // cos(phaseInc)
    int32_t stepsToResync = 0;  // samples until sin/cos are taken afresh from `phase`
    bool hasSecond = false;  // 2nd harmonic below the cutoff
    bool hasThird = false;   // 3rd harmonic below the cutoff
};

// Timbres, by the integer part of the "sound" parameter.
enum GuideSound : int32_t {
    kSoundPiano = 0,  // fundamental + 2nd + 3rd harmonic, 1.8 s decay while held
    kSoundPluck = 1,  // the same partials, 0.6 s decay while held
    kSoundSine = 2,   // fundamental only, 1.8 s decay while held
};

class GuideSynth {
public:
    static constexpr int kVoiceCount = 64;

    // Prepares the synth for a sample rate (activation, sample-rate change): sets the
    // decay and release coefficients and silences every voice. A rate that is not a
    // positive finite number keeps the previous one.
    void setSampleRate(double rate);

    // Starts a note (pitch 0..127, velocity 1..127, channel 0..15) on the first free
    // voice, or on the quietest voice when all 64 sound.
    void noteOn(int32_t pitch, int32_t velocity, int32_t channel);

    // Releases the oldest sounding, unreleased voice of this pitch and channel, if any.
    void noteOff(int32_t pitch, int32_t channel);

    // Releases every voice (controllers 120 and 123, end of preview, bypass).
    void releaseAll();

    // Stops every voice at once (rewind or change of the previewed view).
    void silenceAll();

    // Advances every sounding voice by one sample and returns the synth's output.
    float renderGuideVoices(int32_t sound);

    // Adds the next `frames` output samples into `out` (mono) or into both `left`
    // and `right`; the same samples as `frames` calls of renderGuideVoices.
    void renderAdding(float* out, uint32_t frames, int32_t sound);
    void renderAdding(float* left, float* right, uint32_t frames, int32_t sound);

    // Inspection.
    const GuideVoice& voice(int index) const { return voices[index]; }
    int activeVoiceCount() const;
    double sampleRate() const { return rate; }
    float decayCoef() const { return decay; }
    float releaseCoef() const { return release; }
    uint32_t serialCounter() const { return serials; }

private:
    // Renders up to kChunkFrames samples into `out`.
    void renderChunk(float* out, uint32_t frames, int32_t sound);

    static constexpr uint32_t kChunkFrames = 256;

    GuideVoice voices[kVoiceCount];
    uint64_t activeMask = 0;   // bit i mirrors voices[i].active
    double rate = 48000.0;
    float decay = 0.99995f;    // replaced by setSampleRate before the first block
    float release = 0.998f;
    uint32_t serials = 0;      // wraps; start order is compared as a distance from it
};

} // namespace beatloom

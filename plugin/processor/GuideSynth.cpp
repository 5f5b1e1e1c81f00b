// The guide synth. Runs on the audio thread: no allocation, no lock, no waiting,
// no input or output; every loop is bounded by the 64 voices or the frame count.
//
// Each voice's sine comes from a rotation of (cos, sin) by the voice's increment
// instead of sin() per sample; the 2nd and 3rd harmonics follow from the double
// and triple angle identities. Every kResyncSamples samples the pair is taken
// afresh from the wrapped phase, so rounding cannot build up over a note's life.
#include "GuideSynth.hpp"

#include <cmath>

namespace beatloom {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kTwoPiTimes440 = 2764.601535159018;  // pitch 69 sounds at 440 Hz
constexpr double kHarmonicCutoff = 2.8;               // radians per sample, below Nyquist
constexpr double kSecondWeight = static_cast<double>(0.28f);
constexpr double kThirdWeight = static_cast<double>(0.12f);
constexpr float kVoiceGain = 0.14f;
constexpr double kSilentLevel = 3e-5;
constexpr double kDecaySeconds = 1.8;
constexpr double kReleaseSeconds = 0.045;
constexpr int32_t kResyncSamples = 512;

void resyncOscillator(GuideVoice& v)
{
    v.sinPhase = std::sin(v.phase);
    v.cosPhase = std::cos(v.phase);
    v.stepsToResync = kResyncSamples;
}

// One sample of one sounding voice; advances phase and envelope.
inline float stepVoice(GuideVoice& v, bool harmonics, float heldFactor, float releaseFactor)
{
    const double sn = v.sinPhase;
    const double cs = v.cosPhase;
    float s = static_cast<float>(sn);
    if (harmonics) {
        if (v.hasSecond)
            s = static_cast<float>(static_cast<double>(s) + 2.0 * sn * cs * kSecondWeight);
        if (v.hasThird)
            s = static_cast<float>(static_cast<double>(s) + sn * (3.0 - 4.0 * sn * sn) * kThirdWeight);
    }
    s = s * v.level * v.velocity * kVoiceGain;

    v.phase += v.phaseInc;
    if (v.phase > kTwoPi)
        v.phase -= kTwoPi;
    if (--v.stepsToResync > 0) {
        v.sinPhase = sn * v.stepCos + cs * v.stepSin;
        v.cosPhase = cs * v.stepCos - sn * v.stepSin;
    } else {
        resyncOscillator(v);
    }

    v.level = v.level * (v.released ? releaseFactor : heldFactor);
    if (static_cast<double>(v.level) < kSilentLevel)
        v.active = false;
    return s;
}

inline float softClip(float sum)
{
    return sum / (std::fabs(sum) * 0.25f + 1.0f);
}

inline float heldFactorFor(int32_t sound, float decay)
{
    return sound == kSoundPluck ? decay * decay * decay : decay;
}

} // namespace

void GuideSynth::setSampleRate(double newRate)
{
    if (std::isfinite(newRate) && newRate > 0.0) {
        rate = newRate;
        decay = static_cast<float>(std::exp(-1.0 / (kDecaySeconds * rate)));
        release = static_cast<float>(std::exp(-1.0 / (kReleaseSeconds * rate)));
    }
    for (GuideVoice& v : voices)
        v.active = false;
    activeMask = 0;
}

void GuideSynth::noteOn(int32_t pitch, int32_t velocity, int32_t channel)
{
    int chosen = -1;
    for (int i = 0; i < kVoiceCount; ++i) {
        if (!voices[i].active) {
            chosen = i;
            break;
        }
    }
    if (chosen < 0) {
        // All sound: the quietest is cut, the lowest index among equals.
        chosen = 0;
        for (int i = 1; i < kVoiceCount; ++i) {
            if (voices[i].level < voices[chosen].level)
                chosen = i;
        }
    }

    GuideVoice& v = voices[chosen];
    v.active = true;
    activeMask |= uint64_t(1) << chosen;
    v.released = false;
    v.pitch = pitch;
    v.channel = channel;
    v.phase = 0.0;
    v.level = 1.0f;
    v.velocity = static_cast<float>(velocity) / 127.0f;
    serials += 1;
    v.serial = serials;
    v.phaseInc = std::pow(2.0, (pitch - 69) / 12.0) * kTwoPiTimes440 / rate;
    v.hasSecond = 2.0 * v.phaseInc < kHarmonicCutoff;
    v.hasThird = 3.0 * v.phaseInc < kHarmonicCutoff;
    v.stepSin = std::sin(v.phaseInc);
    v.stepCos = std::cos(v.phaseInc);
    resyncOscillator(v);
}

void GuideSynth::noteOff(int32_t pitch, int32_t channel)
{
    // Oldest = furthest behind the counter, which stays right across its wrap.
    int oldest = -1;
    uint32_t oldestAge = 0;
    for (int i = 0; i < kVoiceCount; ++i) {
        const GuideVoice& v = voices[i];
        if (!v.active || v.released || v.pitch != pitch || v.channel != channel)
            continue;
        const uint32_t age = serials - v.serial;
        if (oldest < 0 || age > oldestAge) {
            oldest = i;
            oldestAge = age;
        }
    }
    if (oldest >= 0)
        voices[oldest].released = true;
}

void GuideSynth::releaseAll()
{
    for (GuideVoice& v : voices)
        v.released = true;
}

void GuideSynth::silenceAll()
{
    for (GuideVoice& v : voices)
        v.active = false;
    activeMask = 0;
}

float GuideSynth::renderGuideVoices(int32_t sound)
{
    const bool harmonics = sound != kSoundSine;
    const float heldFactor = heldFactorFor(sound, decay);
    float sum = 0.0f;
    // Sounding voices only, in index order.
    for (uint64_t pending = activeMask; pending != 0; pending &= pending - 1) {
        const int i = __builtin_ctzll(pending);
        sum += stepVoice(voices[i], harmonics, heldFactor, release);
        if (!voices[i].active)
            activeMask &= ~(uint64_t(1) << i);
    }
    return softClip(sum);
}

void GuideSynth::renderChunk(float* out, uint32_t frames, int32_t sound)
{
    const bool harmonics = sound != kSoundSine;
    const float heldFactor = heldFactorFor(sound, decay);
    for (uint32_t j = 0; j < frames; ++j)
        out[j] = 0.0f;
    // Voice by voice; each frame still sums its voices in index order.
    for (uint64_t pending = activeMask; pending != 0; pending &= pending - 1) {
        const int i = __builtin_ctzll(pending);
        GuideVoice v = voices[i];  // a local copy the compiler can keep in registers
        for (uint32_t j = 0; j < frames; ++j) {
            out[j] += stepVoice(v, harmonics, heldFactor, release);
            if (!v.active)
                break;
        }
        voices[i] = v;
        if (!v.active)
            activeMask &= ~(uint64_t(1) << i);
    }
    for (uint32_t j = 0; j < frames; ++j)
        out[j] = softClip(out[j]);
}

void GuideSynth::renderAdding(float* out, uint32_t frames, int32_t sound)
{
    float chunk[kChunkFrames];
    while (frames > 0) {
        const uint32_t n = frames < kChunkFrames ? frames : kChunkFrames;
        renderChunk(chunk, n, sound);
        for (uint32_t j = 0; j < n; ++j)
            out[j] += chunk[j];
        out += n;
        frames -= n;
    }
}

void GuideSynth::renderAdding(float* left, float* right, uint32_t frames, int32_t sound)
{
    float chunk[kChunkFrames];
    while (frames > 0) {
        const uint32_t n = frames < kChunkFrames ? frames : kChunkFrames;
        renderChunk(chunk, n, sound);
        for (uint32_t j = 0; j < n; ++j) {
            left[j] += chunk[j];
            right[j] += chunk[j];
        }
        left += n;
        right += n;
        frames -= n;
    }
}

int GuideSynth::activeVoiceCount() const
{
    int count = 0;
    for (const GuideVoice& v : voices)
        count += v.active ? 1 : 0;
    return count;
}

} // namespace beatloom

// The host's audio thread: no allocation, no lock, no input or output, no waiting.
#include "VelmoraPlugin.hpp"

#include <cstring>

START_NAMESPACE_DISTRHO

void VelmoraPlugin::activate()
{
    thruSynth.setSampleRate(getSampleRate());
    previewSynth.setSampleRate(getSampleRate());
}

void VelmoraPlugin::sampleRateChanged(double newSampleRate)
{
    thruSynth.setSampleRate(newSampleRate);
    previewSynth.setSampleRate(newSampleRate);
}

void VelmoraPlugin::run(const float**, float** outputs, uint32_t frames, const MidiEvent*, uint32_t)
{
    std::memset(outputs[0], 0, sizeof(float) * frames);
    std::memset(outputs[1], 0, sizeof(float) * frames);
}

END_NAMESPACE_DISTRHO

// The guide synth: 64 voices of a simple timbre, rendered on the audio thread.
#pragma once

#include <cstdint>

namespace beatloom {

class GuideSynth {
public:
    void reset(double sampleRate) { rate = sampleRate; }
    double sampleRate() const { return rate; }

private:
    double rate = 48000.0;
};

} // namespace beatloom

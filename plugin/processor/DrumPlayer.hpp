// The drum loop under the preview: the loop's audio read at the preview's
// playhead, linearly interpolated between its frames.
// Real time: nothing here allocates, locks, waits or does input or output.
// No framework include.
#pragma once

#include "../engine/Records.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace beatloom {

struct StereoSample {
    float left = 0.0f;
    float right = 0.0f;
};

// Plays one block from a pinned snapshot's loop; holds no state between blocks.
class DrumPlayer {
public:
    // audio is null when the snapshot has no loop; loopBeats is its length in beats.
    DrumPlayer(const ensemble::Audio* audio, double loopBeats) : audio(audio), loopBeats(loopBeats) {}

    bool hasLoop() const { return audio != nullptr; }

    // The loop's frame at playhead (beats), the loop shifted by offset beats and
    // played at tempo, times gain; silence past the audio's end. hasLoop() only.
    StereoSample sampleAt(double playhead, double offset, double tempo, float gain) const
    {
        double beat = std::fmod(2.0 * loopBeats + (playhead - offset), loopBeats);
        if (beat < 0.0)
            beat += loopBeats;
        const double x = audio->sampleRate * (beat * 60.0 / tempo);
        const size_t frameCount = audio->frameCount();
        if (!(x >= 0.0 && x < static_cast<double>(frameCount)))
            return {};
        const size_t i = static_cast<size_t>(x);
        const size_t next = std::min(i + 1, frameCount - 1);
        const float fraction = static_cast<float>(x - static_cast<double>(i));
        const float* s = audio->samples.data();
        return {gain * (fraction * s[2 * next] + (1.0f - fraction) * s[2 * i]),
                gain * (fraction * s[2 * next + 1] + (1.0f - fraction) * s[2 * i + 1])};
    }

private:
    const ensemble::Audio* audio;
    double loopBeats;
};

} // namespace beatloom

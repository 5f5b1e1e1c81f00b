// WAV bytes: the first byte picks the detection sensitivity, the rest is the
// file. Any file either decodes or throws; decoded audio goes through detection.
#include "DrumHits.hpp"
#include "WavReader.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace {

// Keeps each run short: detection is linear in the audio's length.
constexpr size_t kMaxInputBytes = 256 * 1024;
constexpr float kMaxSensitivity = 100.0f;
constexpr size_t kMaxHits = 2048;
constexpr uint32_t kMinRate = 16000;
constexpr uint32_t kMaxRate = 96000;
constexpr size_t kMaxSeconds = 60;
constexpr float kMaxMagnitude = 8.0f;

float sensitivityFrom(uint8_t code)
{
    // 0..250 in steps of 0.4, the rest the ends of the range.
    if (code <= 250)
        return static_cast<float>(code) * 0.4f;
    return code % 2 == 0 ? 0.0f : kMaxSensitivity;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > kMaxInputBytes)
        return 0;
    const float sensitivity = sensitivityFrom(data[0]);
    ensemble::Audio audio;
    try {
        audio = beatloom::parseWavBytes(data + 1, size - 1);
    } catch (const std::runtime_error&) {
        return 0;
    }
    // Always interleaved stereo, at a rate and of a length the reader accepts
    // (a quarter second in whole frames), every sample finite and within range.
    if (audio.samples.size() % 2 != 0 || audio.sampleRate < kMinRate || audio.sampleRate > kMaxRate ||
        audio.frameCount() < audio.sampleRate / 4 || audio.frameCount() > size_t(audio.sampleRate) * kMaxSeconds)
        std::abort();
    for (float sample : audio.samples)
        if (!(std::fabs(sample) <= kMaxMagnitude))
            std::abort();
    try {
        const auto hits = beatloom::detectDrumHits(audio, sensitivity);
        if (hits.empty() || hits.size() > kMaxHits)
            std::abort();
        double previous = 0.0;
        for (const beatloom::DrumHit& hit : hits) {
            if (!(hit.time >= previous) || !(hit.strength >= 0.0f && hit.strength <= 1.0f) || hit.kind > 2)
                std::abort();
            previous = hit.time;
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}

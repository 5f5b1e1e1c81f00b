// Reads a drum-loop WAV into interleaved stereo floats.
#pragma once

#include "Records.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace beatloom {

// Reads the whole file named by UTF-8 text and decodes it with parseWavBytes.
// Throws std::runtime_error with the user's sentence; never returns a partial loop.
ensemble::Audio readWavFile(const std::string& path);

// Decodes a complete WAV file held in memory: RIFF/WAVE, PCM 16/24/32 or
// float 32/64 (plain or extensible), mono or stereo, 16..96 kHz, 0.25..60 s,
// every sample finite and within +-8. Reads nothing outside [bytes, bytes + size).
ensemble::Audio parseWavBytes(const uint8_t* bytes, size_t size);
ensemble::Audio parseWavBytes(const std::vector<uint8_t>& bytes);

} // namespace beatloom

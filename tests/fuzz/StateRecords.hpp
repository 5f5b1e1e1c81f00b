// The input form of the state-sequence fuzzer, shared with the corpus writer:
// records of a selector byte, a 16-bit little-endian value length and the value.
// The selector's low four bits pick the key (0..8 the plug-in's keys, 9..12 a
// key read from the value up to its first '=') or one of the host's other
// calls (13 an audio block, 14 a program, 15 a parameter value); its high four
// bits say how a path value is rewritten into the scratch folder.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzzstate {

constexpr uint32_t kKeyCount = 9;
inline const char* const kKeys[kKeyCount] = {"source", "notes", "locks", "generate", "export",
                                             "action", "info",  "view",  "drums"};
enum KeyIndex : uint8_t { kSource, kNotes, kLocks, kGenerate, kExport, kAction, kInfo, kView, kDrums };
constexpr uint8_t kFirstFreeKey = 9;
// Audio block: frame count - 1 (16-bit LE, modulo the block size), then events
// of four bytes each: frame (modulo the count), status and two data bytes.
constexpr uint8_t kAudioBlock = 13;
constexpr uint8_t kProgram = 14;   // program number in the value's first byte
constexpr uint8_t kParameter = 15; // index byte, then the float's four bytes (LE)

// Path modes for "source" and "drums" (high four bits of the selector).
constexpr uint8_t kFirstNamedMode = 4;   // 0..3: one of the seed files
constexpr uint8_t kFirstContentMode = 10; // 4..9: a name made from the value
constexpr uint8_t kEmptyMode = 13;        // 10..12: a file holding the value's bytes
                                          // 14, 15: a non-ASCII name, sent escaped

inline const char* const kSeedFiles[4] = {"seed0.mid", "seed1.mid", "seed0.wav", "seed1.wav"};

inline void appendRecord(std::vector<uint8_t>& out, uint8_t key, uint8_t mode, const std::string& value)
{
    out.push_back(static_cast<uint8_t>(key | (mode << 4)));
    const size_t length = value.size() > 0xFFFF ? 0xFFFF : value.size();
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.insert(out.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length));
}

inline std::string parameterValue(uint8_t index, float value)
{
    std::string out(1, static_cast<char>(index));
    uint32_t bits;
    static_assert(sizeof bits == sizeof value, "32-bit float");
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    return out;
}

} // namespace fuzzstate

// The input form of the state-sequence fuzzer, shared with the corpus writer:
// records of a selector byte, a 16-bit little-endian value length and the value.
// The selector's low four bits pick the key (0..8 the plug-in's keys, above
// that a key read from the value up to its first '='); its high four bits say
// how a path value is rewritten into the scratch folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzzstate {

constexpr uint32_t kKeyCount = 9;
inline const char* const kKeys[kKeyCount] = {"source", "notes", "locks", "generate", "export",
                                             "action", "info",  "view",  "drums"};
enum KeyIndex : uint8_t { kSource, kNotes, kLocks, kGenerate, kExport, kAction, kInfo, kView, kDrums };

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

} // namespace fuzzstate

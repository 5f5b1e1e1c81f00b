// Plain value records shared by the engine, the processor and the editor.
// They carry no locks: whoever holds one guards it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ensemble {

// A decoded drum loop: interleaved stereo, left then right for each frame.
// Only the WAV reader makes one; it is shared read-only by pointer afterwards.
class Audio {
public:
    uint32_t sampleRate = 0;
    std::vector<float> samples;

    size_t frameCount() const { return samples.size() / 2; }
};

} // namespace ensemble

namespace beatloom {

constexpr size_t kMaxPhraseNotes = 8192;
constexpr double kMaxPhraseBeats = 256.0;
constexpr double kMinNoteBeats = 1.0 / 960.0;
constexpr uint32_t kMaxNoteId = 65535;

// A drum loop lasts a quarter second to a minute: the WAV reader refuses other
// files and the detector checks the audio it is handed again.
constexpr double kMinDrumLoopSeconds = 0.25;
constexpr uint32_t kMaxDrumLoopSeconds = 60;

struct Note {
    double start = 0.0;   // beats
    double length = 0.0;  // beats
    int32_t pitch = 0;
    int32_t velocity = 0;
    int32_t channel = 0;
    uint32_t id = 0;
    uint32_t flag = 0;
};

struct Phrase {
    std::vector<Note> notes;
    double tempo = 100.0;
    int32_t numerator = 4;
    int32_t denominator = 4;
    std::string remarks;
};

struct DrumHit {
    double time = 0.0;     // seconds as detected; beats once folded into the loop
    float strength = 0.0f; // 0..1 relative to the strongest onset
    uint32_t kind = 0;     // 0 low, 1 mid, 2 high
};

struct DrumLoop {
    std::shared_ptr<const ensemble::Audio> audio;
    std::vector<DrumHit> hits;
    std::string fileName;
};

using LockSet = std::set<uint32_t>;

struct PreviewEvent {
    double beat = 0.0;
    int32_t pitch = 0;
    int32_t velocity = 0; // 0 for a note-off
    int32_t channel = 0;
    bool on = false;
};

struct CapturedEvent {
    double time = 0.0; // seconds since the take began
    int32_t pitch = 0;
    int32_t velocity = 0;
    int32_t channel = 0;
    bool on = false;
};

// A take holds at most this many events and lasts at most a minute.
constexpr int32_t kCaptureCapacity = 8192;
constexpr double kMaxTakeSeconds = 60.0;

// One take, written by the audio thread and handed to the worker by its flags:
// an event is stored completely before count grows, endTime before complete.
struct CaptureBuffer {
    std::atomic<bool> complete{false};
    std::atomic<bool> pending{false};
    std::atomic<bool> overflow{false};
    std::atomic<int32_t> count{0};
    std::array<CapturedEvent, kCaptureCapacity> events;
    double endTime = 0.0;
    double tempo = 100.0;
};

} // namespace beatloom

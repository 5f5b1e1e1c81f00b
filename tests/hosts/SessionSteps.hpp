// A user's session with the built module, written once for both formats:
// files chosen and commands sent the way a host restore sends them (a
// partial saved state), knobs turned through the host's parameter path,
// notes played into the MIDI input, audio rendered block by block. Each
// format supplies a SessionHost; the steps check what the user would see.
#pragma once

#include "HostSupport.hpp"

#include "Records.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace beatloom::session {

// The info text, field by field.
struct Info {
    int status = -1;
    int dirty = -1;
    int noteCount = -1;
    double position = 0.0;
    double mode = 0.0;
    double bars = 0.0;
    double tempo = 0.0;
    double record = 0.0;
    double play = 0.0;
    std::string message;
};
Info parseInfo(const std::string& text);

// The view text: the melody, the lock ids and the shown view (absent while
// nothing is published).
struct View {
    Phrase melody;
    std::vector<uint32_t> locks;
    bool hasView = false;
    Phrase shown;
};
View parseView(const std::string& text);

// One MIDI note event at a frame of its block; velocity as the MIDI byte.
struct NoteEvent {
    uint32_t frame = 0;
    int pitch = 60;
    int velocity = 100;
    bool on = true;
    int channel = 0;
};

// What the host tells about its transport for a block.
enum class Transport {
    None,      // no transport or process context at all
    TempoOnly, // a tempo, but no musical position
    Musical,   // tempo, beat position and time signature
};

// One parameter change the host received from the module, plain value.
struct ReportedChange {
    uint32_t index;
    double value;
};

// What the host hands the module for one block besides the frame count.
struct BlockInput {
    std::vector<NoteEvent> notes;
    std::vector<std::pair<uint32_t, double>> parameters; // at frame 0, plain values
    Transport transport = Transport::None;
    double hostTempo = 120.0;
};

constexpr double kSampleRate = 48000.0;
constexpr uint32_t kBlockFrames = 512;

// The host-specific part: one plug-in instance, active and processing.
class SessionHost {
public:
    virtual ~SessionHost() = default;

    virtual const char* format() const = 0;
    // Loads a saved state (possibly partial) as a host restore does.
    virtual void load(const hosts::DpfState& state) = 0;
    virtual hosts::DpfState save() = 0;
    // One block with a parameter change at frame 0, through the host's
    // parameter path.
    void setParameter(uint32_t index, double plain) { process(kBlockFrames, {{}, {{index, plain}}}); }
    // The processor's value of an input parameter, or the last value the
    // host received for an output parameter.
    virtual double parameter(uint32_t index) = 0;
    // One block; the rendered output lands in left and right. Every
    // parameter change the host receives is appended to `reported`.
    virtual void process(uint32_t frames, const BlockInput& input = {}) = 0;

    std::vector<float> left;
    std::vector<float> right;
    std::vector<ReportedChange> reported;
};

// Makes a new instance, activated at kSampleRate for blocks of up to
// kBlockFrames, processing.
using HostFactory = std::function<std::unique_ptr<SessionHost>()>;

// Script steps shared by the two formats. Each one makes its own
// instances and files; a failed expectation is reported through gtest.
void drumsThenMelodyKeepsTheTempo(const HostFactory& make);
void melodyFirstTakesTheFileTempo(const HostFactory& make);
void generationKeepsEveryPitch(const HostFactory& make);
void lockedNotesSurviveGeneration(const HostFactory& make);
void previewPlaysOverTheDrums(const HostFactory& make);
void previewWithoutLoopStopsAtTheEnd(const HostFactory& make);
void exportWritesTheChosenProposal(const HostFactory& make);
void exportRefusesToOverwrite(const HostFactory& make);
void recordedTakeBecomesTheMelody(const HostFactory& make);
// A take recorded in blocks without a transport, after blocks with one:
// keepsLastTransport says whether the format layer keeps the last position
// it was given (then the take runs at that host tempo).
void takeAfterTheTransportStops(const HostFactory& make, bool keepsLastTransport);
void projectRestoresIntoANewInstance(const HostFactory& make);
void emptyProjectRestoresToStatusTwo(const HostFactory& make);

} // namespace beatloom::session

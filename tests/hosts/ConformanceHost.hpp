// What a strict host checks of any plug-in module, written once for both
// formats: the parameter table, value texts, host values through process,
// the saved state, instance lifecycle and the odd calls a strict host makes.
// Each format supplies a ConformanceHost (the loaded module and its host)
// that makes HostedInstances; the checks themselves are in
// ConformanceSuite.hpp.
#pragma once

#include "HostSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace beatloom::conformance {

// A note event at a frame of its block; velocity from 0 to 1.
struct Note {
    uint32_t frame = 0;
    int16_t key = 60;
    double velocity = 0.8;
    bool on = true;
};

// A MIDI control change at a frame of its block; value from 0 to 1.
struct Controller {
    uint32_t frame = 0;
    int channel = 0;
    int number = 0;
    double value = 0.0;
};

// A playing transport with a musical position.
struct Transport {
    double tempo = 120.0;
    int numerator = 4;
    int denominator = 4;
    double beats = 0.0;
    int64_t samples = 0;
};

// One block and what the host hands over with it. Parameter changes are
// plain values at frame 0. A strict host may pass any of the lists as null.
struct Block {
    Block(uint32_t frameCount = 64, std::vector<std::pair<uint32_t, double>> changes = {},
          std::vector<Note> noteEvents = {})
        : frames(frameCount), parameters(std::move(changes)), notes(std::move(noteEvents))
    {
    }

    uint32_t frames;
    std::vector<std::pair<uint32_t, double>> parameters;
    std::vector<Note> notes;
    std::vector<Controller> controllers;
    const Transport* transport = nullptr;
    bool nullParameterList = false;
    bool nullNoteList = false; // CLAP: with nullParameterList, the input list is null
    bool nullOutputList = false;
};

// A parameter as the host lists it.
struct HostParameter {
    std::string name;
    bool readOnly = false;
    bool automatable = false;
    bool stepped = false;
};

// One value the host sends through process and what the processor keeps.
// `sent` is in the format's own terms: plain for CLAP, normalised for VST3.
struct HostValueCase {
    const char* what;
    uint32_t index;
    double sent;
    float stored;
};

// One plug-in instance of the module, created but not yet active.
class HostedInstance {
public:
    virtual ~HostedInstance() = default;

    // Created and initialised, with every interface the host needs.
    virtual bool ready() const = 0;

    virtual bool activate(double sampleRate, uint32_t maxFrames) = 0;
    virtual bool startProcessing() = 0;
    virtual bool stopProcessing() = 0;
    virtual bool deactivate() = 0;
    bool start(double sampleRate = 48000.0, uint32_t maxFrames = 512)
    {
        return activate(sampleRate, maxFrames) && startProcessing();
    }

    // The plug-in's own parameters, in table order (VST3's internal ones left out).
    virtual uint32_t parameterCount() const = 0;
    virtual HostParameter parameter(uint32_t index) const = 0;
    virtual std::string valueText(uint32_t index, double plain) const = 0;
    // The processor's value of a parameter, plain.
    virtual double value(uint32_t index) = 0;
    // Sets a parameter with no block at all (CLAP's params.flush); false
    // when the format has no such path to the processor.
    virtual bool setWithoutBlock(uint32_t index, double plain) = 0;
    // Selects a program through the host's program selector; false when
    // the format has none.
    virtual bool selectProgram(uint32_t program) = 0;

    // One block on the host's audio thread; false when the plug-in fails it.
    // The rendered audio lands in left() and right(), every processor
    // change the host receives in `reported` (plain values).
    virtual bool process(const Block& block) = 0;
    // One block carrying a single value as the format sends it (see HostValueCase).
    virtual bool sendThroughProcess(uint32_t index, double sent, uint32_t frames) = 0;
    virtual const std::vector<float>& left() const = 0;
    virtual const std::vector<float>& right() const = 0;
    std::vector<std::pair<uint32_t, double>> reported;

    // State. `piece` limits the bytes the stream takes or gives per call
    // (0: no limit).
    virtual std::vector<uint8_t> save() = 0; // throws when saving fails
    virtual bool save(std::vector<uint8_t>& bytes, size_t piece) = 0;
    virtual bool load(const std::vector<uint8_t>& bytes, size_t piece = 0) = 0;
};

// The loaded module with the host around it, and what the format does
// differently where a host may not tell.
class ConformanceHost {
public:
    virtual ~ConformanceHost() = default;

    virtual std::unique_ptr<HostedInstance> create() = 0;
    // A host of the same loaded module whose main thread is the calling one.
    virtual std::unique_ptr<ConformanceHost> hostOnThisThread() = 0;
    // Loads the module once more, alongside this load.
    virtual std::unique_ptr<ConformanceHost> loadAgain() = 0;
    // References the plug-in still holds on the host's objects.
    virtual int referencesHeld() const = 0;

    // Parameter changes of a block without frames reach the processor.
    virtual bool appliesChangesOfEmptyBlocks() const = 0;
    // A state that ends early is refused rather than taken as far as it goes.
    virtual bool refusesIncompleteStates() const = 0;
    virtual std::vector<HostValueCase> hostValueCases() const = 0;
};

using HostLoader = std::unique_ptr<ConformanceHost> (*)();

} // namespace beatloom::conformance

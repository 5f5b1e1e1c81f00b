// The strict host's checks of ConformanceSuite.hpp over the built .vst3
// module. Values travel normalised, as input parameter changes of a block;
// notes through the event list, MIDI controllers as the framework's
// controller parameters. The processor's value is read from its saved
// state, since the controller only mirrors what the host sent.
#include "ConformanceSuite.hpp"
#include "Vst3Host.hpp"
#include "Vst3Parameters.hpp"

#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

using namespace beatloom;
using namespace beatloom::hosts;
using namespace beatloom::conformance;

namespace {

class Vst3Instance : public HostedInstance {
public:
    Vst3Instance(const Vst3Module& module, Vst3HostApplication& host) : plugin(module, host) {}

    // An instance is usable only when both the controller and the processor interfaces were
    // obtained.
    bool ready() const override { return plugin.controller() != nullptr && plugin.processor() != nullptr; }

    bool activate(double sampleRate, uint32_t maxFrames) override
    {
        // The output bus is enabled, processing is set up and the component is made active, in
        // that order; && stops at the first call that does not return V3_OK.
        return plugin.activateOutputBus(true) == V3_OK &&
               plugin.setupProcessing(sampleRate, static_cast<int32_t>(maxFrames)) == V3_OK &&
               plugin.setActive(true) == V3_OK;
    }
    bool startProcessing() override { return plugin.setProcessing(true) == V3_OK; }
    bool stopProcessing() override { return plugin.setProcessing(false) == V3_OK; }
    bool deactivate() override { return plugin.setActive(false) == V3_OK; }

    uint32_t parameterCount() const override
    {
        // The framework's internal parameters come first in the list and are dropped from the
        // count, so the suite sees only the module's own, e.g. 2107 listed less 2081 internal
        // gives 26.
        return static_cast<uint32_t>(plugin.parameterCount() - kInternalParameters);
    }
    HostParameter parameter(uint32_t index) const override
    {
        // The suite's index is turned into the VST3 id with idOf; a parameter counts as stepped
        // when step_count is not zero.
        const v3_param_info info = plugin.parameterInfo(static_cast<int32_t>(idOf(index)));
        return {fromUtf16(info.title), (info.flags & V3_PARAM_READ_ONLY) != 0,
                (info.flags & V3_PARAM_CAN_AUTOMATE) != 0, info.step_count != 0};
    }
    std::string valueText(uint32_t index, double plain) const override
    {
        // The suite passes a plain value, but the controller formats normalised ones, so it is
        // converted first.
        return plugin.stringForValue(idOf(index), normalisedOf(index, plain));
    }
    double value(uint32_t index) override
    {
        // The value comes from the symbol's entry in the parsed saved state, because the
        // controller only mirrors what the host sent; a symbol missing from the state throws.
        const std::string* text = parseDpfState(plugin.getState()).parameter(kParameterSpecs[index].symbol);
        if (text == nullptr)
            throw std::runtime_error(std::string("no saved value for ") + kParameterSpecs[index].symbol);
        return std::stod(*text);
    }
    // The controller's values reach the processor only in the host's next block.
    bool setWithoutBlock(uint32_t, double) override { return false; }
    bool selectProgram(uint32_t program) override
    {
        // The program number is spread over the list's range, e.g. with three programs program 1
        // is sent as 0.5; a failure shows as a test failure while the call itself still returns
        // true.
        EXPECT_EQ(plugin.setNormalised(kProgramId, program / static_cast<double>(kProgramCount - 1)), V3_OK);
        return true;
    }

    bool process(const Block& block) override
    {
        Vst3ParameterChanges in;
        // Each of the block's own parameter changes is sent at offset 0 after conversion to
        // normalised, while MIDI controllers go to their framework ids at their own frame with the
        // value unchanged.
        for (const auto& change : block.parameters)
            in.add(idOf(change.first), 0, normalisedOf(change.first, change.second));
        for (const Controller& c : block.controllers)
            in.add(midiControllerId(c.channel, c.number), static_cast<int32_t>(c.frame), c.value);
        Vst3EventList events;
        for (const Note& note : block.notes) {
            const float velocity = static_cast<float>(note.velocity);
            if (note.on)
                events.noteOn(static_cast<int32_t>(note.frame), note.key, velocity);
            else
                events.noteOff(static_cast<int32_t>(note.frame), note.key, velocity);
        }
        // The context is zeroed and filled only when the block has a transport; otherwise null is
        // passed and the plug-in gets no timing at all.
        v3_process_context context{};
        if (block.transport != nullptr) {
            const Transport& t = *block.transport;
            context.state = V3_PROCESS_CTX_PLAYING | V3_PROCESS_CTX_TEMPO_VALID | V3_PROCESS_CTX_PROJECT_TIME_VALID |
                            V3_PROCESS_CTX_TIME_SIG_VALID;
            context.sample_rate = 48000.0;
            context.bpm = t.tempo;
            context.time_sig_numerator = t.numerator;
            context.time_sig_denom = t.denominator;
            context.project_time_in_samples = t.samples;
            context.project_time_quarters = t.beats;
        }
        Vst3ParameterChanges out;
        // The block's null flags let the suite pass a missing parameter, output or note list, to
        // check that the plug-in copes with each.
        const v3_result result = plugin.process(
            static_cast<int32_t>(block.frames), block.nullParameterList ? nullptr : &in,
            block.nullOutputList ? nullptr : &out, block.nullNoteList ? nullptr : &events,
            block.transport != nullptr ? &context : nullptr);
        // Output points for ids outside the module's own range, such as framework ids, are
        // skipped; every remaining point is converted back to plain, so one id changed twice in a
        // block gives two entries.
        for (v3_param_id id : out.ids()) {
            if (id < idOf(0) || id >= idOf(kParameterTotal))
                continue;
            const uint32_t index = id - idOf(0);
            for (const Vst3ParameterChanges::Point& point : out.points(id))
                reported.emplace_back(index, plainOf(index, point.value));
        }
        // The output is collected before the result is checked, so reported values stay available
        // even for a failed block.
        return result == V3_OK;
    }
    bool sendThroughProcess(uint32_t index, double sent, uint32_t frames) override
    {
        return plugin.processParam(idOf(index), sent, static_cast<int32_t>(frames)) == V3_OK;
    }
    const std::vector<float>& left() const override { return plugin.left; }
    const std::vector<float>& right() const override { return plugin.right; }

    std::vector<uint8_t> save() override { return plugin.getState(); }
    // Both overloads pass the piece argument through unchanged to the plug-in's getState and
    // setState.
    bool save(std::vector<uint8_t>& bytes, size_t piece) override { return plugin.getState(bytes, piece) == V3_OK; }
    bool load(const std::vector<uint8_t>& bytes, size_t piece) override
    {
        return plugin.setState(bytes, piece) == V3_OK;
    }

private:
    Vst3Plugin plugin;
};

// Normalised values as a VST3 host sends them.
const HostValueCase kHostValueCases[] = {
    {"mode 1.5 rounds up", kParamMode, 0.75, 2},
    {"mode 0.4 rounds down", kParamMode, 0.2, 0},
    {"bars 1.2", kParamBars, 0.3, 1},
    {"seed 4999.5 rounds away from zero", kParamSeed, 0.5, 5000},
    {"gate below the middle is off", kParamGate, 0.4, 0},
    {"play above the middle is on", kParamPlay, 0.51, 1},
    {"tempo keeps its value", kParamTempo, 0.5, 135},
    {"tempo above 1 clamps", kParamTempo, 1.7, 240},
    {"tempo below 0 clamps", kParamTempo, -1.0, 30},
    {"strength fraction", kParamStrength, 0.125, 12.5f},
    {"offset middle", kParamOffset, 0.5, 0},
    {"offset lowest", kParamOffset, 0.0, -4},
    {"level highest", kParamLevel, 1.0, 0},
};

// The suite host either owns a new module and host application or borrows existing ones; either
// way, module and host are the references every created instance uses.
class Vst3ConformanceHost : public ConformanceHost {
public:
    // The unique_ptr members are declared ahead of the references, so they are built first and the
    // references bind to objects that already exist.
    Vst3ConformanceHost()
        : ownedModule(std::make_unique<Vst3Module>()), ownedHost(std::make_unique<Vst3HostApplication>()),
          module(*ownedModule), host(*ownedHost)
    {
    }
    // This constructor leaves the owned pointers empty, so the loaded module and application must
    // outlive it and every instance it creates.
    Vst3ConformanceHost(const Vst3Module& loaded, Vst3HostApplication& application)
        : module(loaded), host(application)
    {
    }

    std::unique_ptr<HostedInstance> create() override { return std::make_unique<Vst3Instance>(module, host); }
    // The host application takes calls from any thread.
    std::unique_ptr<ConformanceHost> hostOnThisThread() override
    {
        return std::make_unique<Vst3ConformanceHost>(module, host);
    }
    // A fresh module and host application are made here, unlike hostOnThisThread, which reuses the
    // current pair.
    std::unique_ptr<ConformanceHost> loadAgain() override { return std::make_unique<Vst3ConformanceHost>(); }
    // The application's reference count less one is what the suite treats as the references held.
    int referencesHeld() const override { return host.references() - 1; }

    // A block without audio is the framework's flush: no changes reach the processor.
    bool appliesChangesOfEmptyBlocks() const override { return false; }
    // A stream that ends before the terminator is refused.
    bool refusesIncompleteStates() const override { return true; }
    std::vector<HostValueCase> hostValueCases() const override
    {
        // The suite gets its own copy of the static table of normalised cases.
        return {std::begin(kHostValueCases), std::end(kHostValueCases)};
    }

private:
    std::unique_ptr<Vst3Module> ownedModule;
    std::unique_ptr<Vst3HostApplication> ownedHost;
    const Vst3Module& module;
    Vst3HostApplication& host;
};

std::unique_ptr<ConformanceHost> loadVst3Host() { return std::make_unique<Vst3ConformanceHost>(); }

} // namespace

// The shared conformance suite is instantiated once with this loader, and every test name gets the
// suffix "vst3".
INSTANTIATE_TEST_SUITE_P(Vst3, HostConformance, ::testing::Values(&loadVst3Host),
                         [](const ::testing::TestParamInfo<HostLoader>&) { return std::string("vst3"); });

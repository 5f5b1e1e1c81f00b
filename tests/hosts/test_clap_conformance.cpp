// The strict host's checks of ConformanceSuite.hpp over the built .clap
// module. Values travel as plain numbers, through parameter events of a
// block or through params.flush; the processor's value is what
// params.get_value answers.
#include "ClapHost.hpp"
#include "ConformanceSuite.hpp"

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>

using namespace beatloom;
using namespace beatloom::hosts;
using namespace beatloom::conformance;

namespace {

// Adapts one ClapPlugin to the suite's HostedInstance calls. Each override forwards to the plugin
// built in the constructor, and ready reports whether its initialisation succeeded.
class ClapInstance : public HostedInstance {
public:
    ClapInstance(const ClapModule& module, ClapHost& host) : plugin(module, host) {}

    bool ready() const override { return plugin.initialised(); }

    bool activate(double sampleRate, uint32_t maxFrames) override { return plugin.activate(sampleRate, 1, maxFrames); }
    bool startProcessing() override { return plugin.startProcessing(); }
    // ClapPlugin's stop and deactivate give no result, so this and deactivate below always report
    // success to the suite.
    bool stopProcessing() override
    {
        plugin.stopProcessing();
        return true;
    }
    bool deactivate() override
    {
        plugin.deactivate();
        return true;
    }

    uint32_t parameterCount() const override { return plugin.paramCount(); }
    // The CLAP flags word is split into three booleans in the order HostParameter takes them:
    // read-only, automatable, stepped, after the name.
    HostParameter parameter(uint32_t index) const override
    {
        const clap_param_info_t info = plugin.paramInfo(index);
        return {info.name, (info.flags & CLAP_PARAM_IS_READONLY) != 0, (info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0,
                (info.flags & CLAP_PARAM_IS_STEPPED) != 0};
    }
    std::string valueText(uint32_t index, double plain) const override { return plugin.valueToText(index, plain); }
    double value(uint32_t index) override { return plugin.paramValue(index); }
    // Sends the plain value through params.flush outside any block. flushParam gives no result, so
    // true is returned whatever the plugin did with it.
    bool setWithoutBlock(uint32_t index, double plain) override
    {
        plugin.flushParam(index, plain);
        return true;
    }
    // The CLAP layer exposes no program parameter, so any program selection is refused.
    bool selectProgram(uint32_t) override { return false; }

    // Parameter changes all go at frame 0. Notes keep their own frames. Controllers become MIDI
    // control changes with status 0xB0 OR'd with the channel, and the 0..1 value scaled and
    // truncated, so 0.5 gives 63.5 and is sent as 63.
    bool process(const Block& block) override
    {
        ClapInputEvents in;
        for (const auto& change : block.parameters)
            in.paramValue(0, change.first, change.second);
        for (const Note& note : block.notes) {
            if (note.on)
                in.noteOn(note.frame, note.key, note.velocity);
            else
                in.noteOff(note.frame, note.key, note.velocity);
        }
        for (const Controller& c : block.controllers)
            in.midi(c.frame, static_cast<uint8_t>(0xB0 | c.channel), static_cast<uint8_t>(c.number),
                    static_cast<uint8_t>(c.value * 127.0));
        // Stays zeroed, and is not passed, unless the block has a transport. Song position is
        // beats in CLAP's fixed-point beat time, rounded to the nearest unit.
        clap_event_transport_t transport{};
        if (block.transport != nullptr) {
            transport.header.size = sizeof(transport);
            transport.header.type = CLAP_EVENT_TRANSPORT;
            transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING |
                              CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
            transport.tempo = block.transport->tempo;
            transport.tsig_num = static_cast<uint16_t>(block.transport->numerator);
            transport.tsig_denom = static_cast<uint16_t>(block.transport->denominator);
            transport.song_pos_beats =
                static_cast<clap_beattime>(std::llround(block.transport->beats * CLAP_BEATTIME_FACTOR));
        }
        ClapOutputEvents out;
        // The input list is dropped only when both parameter and note lists are asked to be null.
        // Then its controllers are dropped too.
        const bool nullInput = block.nullParameterList && block.nullNoteList;
        const clap_process_status status =
            plugin.process(block.frames, nullInput ? nullptr : &in, block.nullOutputList ? nullptr : &out,
                           block.transport != nullptr ? &transport : nullptr);
        // Whatever the plugin wrote to the output list is appended to the suite's reported values.
        // Only CLAP_PROCESS_CONTINUE counts as a successful block.
        for (const ClapOutputEvents::ParamValue& value : out.paramValues)
            reported.emplace_back(value.id, value.value);
        return status == CLAP_PROCESS_CONTINUE;
    }
    bool sendThroughProcess(uint32_t index, double sent, uint32_t frames) override
    {
        return plugin.processParam(index, sent, frames) == CLAP_PROCESS_CONTINUE;
    }
    const std::vector<float>& left() const override { return plugin.left; }
    const std::vector<float>& right() const override { return plugin.right; }

    std::vector<uint8_t> save() override { return plugin.saveState(); }
    bool save(std::vector<uint8_t>& bytes, size_t piece) override { return plugin.saveState(bytes, piece); }
    bool load(const std::vector<uint8_t>& bytes, size_t piece) override { return plugin.loadState(bytes, piece); }

private:
    ClapPlugin plugin;
};

// Used as a sent value that the plugin must ignore, leaving the default stored.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Plain values as a CLAP host sends them, through process or params.flush.
const HostValueCase kHostValueCases[] = {
    {"mode 1.5 rounds up", kParamMode, 1.5, 2},
    {"mode -3 clamps", kParamMode, -3.0, 0},
    {"mode 7 clamps", kParamMode, 7.0, 2},
    {"tempo keeps its fraction", kParamTempo, 100.4, 100.4f},
    {"tempo 250 clamps", kParamTempo, 250.0, 240},
    {"seed 2.5 rounds away from zero", kParamSeed, 2.5, 3},
    {"seed 0.49 rounds down", kParamSeed, 0.49, 0},
    {"gate 0.5 rounds on", kParamGate, 0.5, 1},
    {"bars 2.2", kParamBars, 2.2, 2},
    {"offset -9 clamps", kParamOffset, -9.0, -4},
    {"level -50 clamps", kParamLevel, -50.0, -36},
    {"strength NaN ignored", kParamStrength, kNaN, 75},
    {"tempo infinity ignored", kParamTempo, std::numeric_limits<double>::infinity(), 100},
    {"status is read-only", kParamStatus, 5.0, 0},
    {"dirty is read-only", kParamDirty, 0.0, 1},
    {"position is read-only", kParamPosition, 40.0, 0},
    {"outpeak is read-only", kParamOutPeak, 0.0, -90},
};

// Creates ClapInstances against one module and one ClapHost shared by every instance it makes.
class ClapConformanceHost : public ConformanceHost {
public:
    ClapConformanceHost() : owned(std::make_unique<ClapModule>()), module(*owned) {}
    explicit ClapConformanceHost(const ClapModule& loaded) : module(loaded) {}

    std::unique_ptr<HostedInstance> create() override { return std::make_unique<ClapInstance>(module, host); }
    // Shares the already loaded module but builds a new host object, and so a new ClapHost, on the
    // calling thread. loadAgain instead loads the module afresh.
    std::unique_ptr<ConformanceHost> hostOnThisThread() override
    {
        return std::make_unique<ClapConformanceHost>(module);
    }
    std::unique_ptr<ConformanceHost> loadAgain() override { return std::make_unique<ClapConformanceHost>(); }
    // CLAP hosts hand out no counted references.
    int referencesHeld() const override { return 0; }

    // Tells the suite that a block with no frames still applies its parameter changes, and that a
    // partial state is loaded rather than refused.
    bool appliesChangesOfEmptyBlocks() const override { return true; }
    bool refusesIncompleteStates() const override { return false; }
    std::vector<HostValueCase> hostValueCases() const override
    {
        return {std::begin(kHostValueCases), std::end(kHostValueCases)};
    }

private:
    // Declared before module so it is built first: the default constructor binds module to *owned,
    // and would bind to an empty pointer otherwise. It stays empty when the module is borrowed.
    std::unique_ptr<ClapModule> owned;
    const ClapModule& module;
    ClapHost host;
};

// Passed to the parameterised suite, which calls it to get a fresh host with its own loaded
// module.
std::unique_ptr<ConformanceHost> loadClapHost() { return std::make_unique<ClapConformanceHost>(); }

} // namespace

INSTANTIATE_TEST_SUITE_P(Clap, HostConformance, ::testing::Values(&loadClapHost),
                         [](const ::testing::TestParamInfo<HostLoader>&) { return std::string("clap"); });

// Runs the same cases as the suite but only through params.flush, with no activation or block. A
// new plugin per case keeps earlier values from leaking; for example mode sent as 1.5 must read
// back exactly 2.
TEST(ClapConformance, HostValuesThroughFlushAreClampedAndRounded)
{
    ClapModule module;
    ClapHost host;
    for (const HostValueCase& c : kHostValueCases) {
        SCOPED_TRACE(c.what);
        ClapPlugin plugin(module, host);
        ASSERT_TRUE(plugin.initialised());
        plugin.flushParam(c.index, c.sent);
        EXPECT_EQ(plugin.paramValue(c.index), c.stored);
    }
}

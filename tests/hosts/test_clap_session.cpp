// A user's session through the built .clap module: the shared script of
// SessionSteps over a CLAP host. Commands go in through clap.state, knobs
// as parameter events of a block, notes as note events, the host's tempo in
// the process call's transport.
#include "ClapHost.hpp"
#include "SessionSteps.hpp"

#include "ParameterSpecs.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <stdexcept>

using namespace beatloom;
using namespace beatloom::hosts;
using namespace beatloom::session;

namespace {

class ClapSessionHost : public SessionHost {
public:
    ClapSessionHost(const ClapModule& module, ClapHost& host) : plugin(module, host)
    {
        // The plug-in is activated with kSampleRate, 1 and kBlockFrames and then told to start
        // processing, with the three calls short-circuited in that order; any failure throws, so
        // no session step ever runs against a half-started instance.
        if (!plugin.initialised() || !plugin.activate(kSampleRate, 1, kBlockFrames) || !plugin.startProcessing())
            throw std::runtime_error("the CLAP plug-in did not start");
    }

    const char* format() const override { return "clap"; }

    void load(const DpfState& state) override
    {
        // The parsed DpfState is written back to bytes with writeDpfState before it reaches the
        // plug-in, and a refused load throws instead of letting the script continue on the old
        // state.
        if (!plugin.loadState(writeDpfState(state)))
            throw std::runtime_error("clap.state load refused");
    }

    // The saved bytes are parsed again, so steps compare structured DpfState values rather than
    // raw bytes.
    DpfState save() override { return parseDpfState(plugin.saveState()); }

    double parameter(uint32_t index) override { return plugin.paramValue(index); }

    void process(uint32_t frames, const BlockInput& input) override
    {
        ClapInputEvents in;
        // Parameter changes are queued with 0 as their time, the same slot that takes n.frame for
        // notes, so each change applies from the block's start, before any note.
        for (const auto& change : input.parameters)
            in.paramValue(0, change.first, change.second);
        for (const NoteEvent& n : input.notes) {
            const int16_t key = static_cast<int16_t>(n.pitch);
            const int16_t channel = static_cast<int16_t>(n.channel);
            // Velocity arrives on the 0..127 MIDI scale and is passed on as a fraction, e.g. 127
            // becomes 1.0 and 64 about 0.504; pitch and channel are narrowed to the int16_t the
            // event takes.
            if (n.on)
                in.noteOn(n.frame, key, n.velocity / 127.0, channel);
            else
                in.noteOff(n.frame, key, n.velocity / 127.0, channel);
        }
        // A fresh transport event is built each block with a fixed 4/4 signature and tempo and
        // playing always flagged; only Transport::Musical adds the beats timeline and time
        // signature flags, and Transport::None passes null instead.
        clap_event_transport_t transport{};
        transport.header.size = sizeof(transport);
        transport.header.type = CLAP_EVENT_TRANSPORT;
        transport.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        transport.tempo = input.hostTempo;
        transport.tsig_num = 4;
        transport.tsig_denom = 4;
        transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING;
        if (input.transport == Transport::Musical)
            transport.flags |= CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
        ClapOutputEvents out;
        const clap_process_status status =
            plugin.process(frames, &in, &out, input.transport == Transport::None ? nullptr : &transport);
        // Any status other than continue is treated as a failed block, so a plug-in that asks to
        // sleep or errors ends the step.
        if (status != CLAP_PROCESS_CONTINUE)
            throw std::runtime_error("process failed");
        // Only the first frames samples of the plug-in's buffers are copied, so frames must not
        // exceed their size.
        left.assign(plugin.left.begin(), plugin.left.begin() + frames);
        right.assign(plugin.right.begin(), plugin.right.begin() + frames);
        // Every parameter value the plug-in emitted in this block is appended to reported, in the
        // order the output list holds them.
        for (const ClapOutputEvents::ParamValue& value : out.paramValues)
            reported.push_back({value.id, value.value});
    }

private:
    ClapPlugin plugin;
};

class ClapSession : public ::testing::Test {
protected:
    // The C locale makes number text in states read and write the same whatever the environment's
    // locale is.
    void SetUp() override { std::setlocale(LC_ALL, "C"); }

    ClapModule module;
    ClapHost host;
    // The factory captures the fixture, so each call builds a new instance on the same module and
    // host, which outlive every instance it makes.
    HostFactory make = [this] { return std::make_unique<ClapSessionHost>(module, host); };
};

} // namespace

// Each test runs one script from SessionSteps with the CLAP factory.
TEST_F(ClapSession, DrumsThenMelodyKeepsTheTempo) { drumsThenMelodyKeepsTheTempo(make); }
TEST_F(ClapSession, MelodyFirstTakesTheFileTempo) { melodyFirstTakesTheFileTempo(make); }
TEST_F(ClapSession, GenerationKeepsEveryPitch) { generationKeepsEveryPitch(make); }
TEST_F(ClapSession, LockedNotesSurviveGeneration) { lockedNotesSurviveGeneration(make); }
TEST_F(ClapSession, PreviewPlaysOverTheDrums) { previewPlaysOverTheDrums(make); }
TEST_F(ClapSession, PreviewWithoutLoopStopsAtTheEnd) { previewWithoutLoopStopsAtTheEnd(make); }
TEST_F(ClapSession, ExportWritesTheChosenProposal) { exportWritesTheChosenProposal(make); }
TEST_F(ClapSession, ExportRefusesToOverwrite) { exportRefusesToOverwrite(make); }
TEST_F(ClapSession, RecordedTakeBecomesTheMelody) { recordedTakeBecomesTheMelody(make); }
// The CLAP layer marks the position invalid for a block without transport.
TEST_F(ClapSession, TakeAfterTheTransportStops) { takeAfterTheTransportStops(make, false); }
TEST_F(ClapSession, ProjectRestoresIntoANewInstance) { projectRestoresIntoANewInstance(make); }
TEST_F(ClapSession, EmptyProjectRestoresToStatusTwo) { emptyProjectRestoresToStatusTwo(make); }

// A user's session through the built .vst3 module: the shared script of
// SessionSteps over a VST3 host. Commands go in through the component's
// set_state, knobs as input parameter changes of a block, notes through the
// event list, the host's tempo in the process context; the host reads the
// output parameters and the processor's own changes from the block's
// output parameter changes.
#include "SessionSteps.hpp"
#include "Vst3Host.hpp"
#include "Vst3Parameters.hpp"

#include "ParameterSpecs.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

using namespace beatloom;
using namespace beatloom::hosts;
using namespace beatloom::session;

namespace {

class Vst3SessionHost : public SessionHost {
public:
    Vst3SessionHost(const Vst3Module& module, Vst3HostApplication& host) : plugin(module, host)
    {
        if (plugin.controller() == nullptr || !plugin.activate(kSampleRate, kBlockFrames))
            throw std::runtime_error("the VST3 plug-in did not start");
        for (uint32_t i = kFirstOutputParameter; i < kParameterTotal; ++i)
            outputs[i] = kParameterSpecs[i].defaultValue;
    }

    const char* format() const override { return "vst3"; }

    void load(const DpfState& state) override
    {
        if (plugin.setState(writeDpfState(state)) != V3_OK)
            throw std::runtime_error("component set_state refused");
    }

    DpfState save() override { return parseDpfState(plugin.getState()); }

    // The controller only mirrors what the host sent; the processor's own
    // values show in its saved state.
    double parameter(uint32_t index) override
    {
        if (index >= kFirstOutputParameter)
            return outputs.at(index);
        const std::string* text = save().parameter(kParameterSpecs[index].symbol);
        if (text == nullptr)
            throw std::runtime_error(std::string("no saved value for ") + kParameterSpecs[index].symbol);
        return std::stod(*text);
    }

    void process(uint32_t frames, const BlockInput& input) override
    {
        Vst3ParameterChanges in;
        for (const auto& change : input.parameters)
            in.add(idOf(change.first), 0, normalisedOf(change.first, change.second));
        Vst3EventList events;
        for (const NoteEvent& n : input.notes) {
            // The framework truncates velocity x 127, so aim inside the step.
            const float velocity = (static_cast<float>(n.velocity) + 0.25f) / 127.0f;
            const int32_t offset = static_cast<int32_t>(n.frame);
            if (n.on)
                events.noteOn(offset, static_cast<int16_t>(n.pitch), velocity, static_cast<int16_t>(n.channel));
            else
                events.noteOff(offset, static_cast<int16_t>(n.pitch), velocity, static_cast<int16_t>(n.channel));
        }
        v3_process_context context{};
        context.state = V3_PROCESS_CTX_PLAYING | V3_PROCESS_CTX_TEMPO_VALID;
        if (input.transport == Transport::Musical)
            context.state |= V3_PROCESS_CTX_PROJECT_TIME_VALID | V3_PROCESS_CTX_TIME_SIG_VALID;
        context.sample_rate = kSampleRate;
        context.bpm = input.hostTempo;
        context.time_sig_numerator = 4;
        context.time_sig_denom = 4;
        context.project_time_in_samples = static_cast<int64_t>(framesDone);
        context.project_time_quarters = static_cast<double>(framesDone) / kSampleRate * input.hostTempo / 60.0;

        Vst3ParameterChanges out;
        const v3_result result = plugin.process(static_cast<int32_t>(frames), &in, &out, &events,
                                                input.transport == Transport::None ? nullptr : &context);
        if (result != V3_OK)
            throw std::runtime_error("process failed");
        framesDone += frames;
        left.assign(plugin.left.begin(), plugin.left.begin() + frames);
        right.assign(plugin.right.begin(), plugin.right.begin() + frames);
        for (v3_param_id id : out.ids()) {
            if (id < kInternalParameters || id >= kInternalParameters + kParameterTotal)
                continue;
            const uint32_t index = id - kInternalParameters;
            for (const Vst3ParameterChanges::Point& point : out.points(id)) {
                const double value = plainOf(index, point.value);
                reported.push_back({index, value});
                if (index >= kFirstOutputParameter)
                    outputs[index] = value;
            }
        }
    }

private:
    Vst3Plugin plugin;
    std::map<uint32_t, double> outputs;
    uint64_t framesDone = 0;
};

class Vst3Session : public ::testing::Test {
protected:
    void SetUp() override { std::setlocale(LC_ALL, "C"); }

    Vst3Module module;
    Vst3HostApplication host;
    HostFactory make = [this] { return std::make_unique<Vst3SessionHost>(module, host); };
};

} // namespace

TEST_F(Vst3Session, DrumsThenMelodyKeepsTheTempo) { drumsThenMelodyKeepsTheTempo(make); }
TEST_F(Vst3Session, MelodyFirstTakesTheFileTempo) { melodyFirstTakesTheFileTempo(make); }
TEST_F(Vst3Session, GenerationKeepsEveryPitch) { generationKeepsEveryPitch(make); }
TEST_F(Vst3Session, LockedNotesSurviveGeneration) { lockedNotesSurviveGeneration(make); }
TEST_F(Vst3Session, PreviewPlaysOverTheDrums) { previewPlaysOverTheDrums(make); }
TEST_F(Vst3Session, PreviewWithoutLoopStopsAtTheEnd) { previewWithoutLoopStopsAtTheEnd(make); }
TEST_F(Vst3Session, ExportWritesTheChosenProposal) { exportWritesTheChosenProposal(make); }
TEST_F(Vst3Session, ExportRefusesToOverwrite) { exportRefusesToOverwrite(make); }
TEST_F(Vst3Session, RecordedTakeBecomesTheMelody) { recordedTakeBecomesTheMelody(make); }
// The VST3 layer updates its time position only from a block that has a
// process context, so a block without one keeps the last position.
TEST_F(Vst3Session, TakeAfterTheTransportStops) { takeAfterTheTransportStops(make, true); }
TEST_F(Vst3Session, ProjectRestoresIntoANewInstance) { projectRestoresIntoANewInstance(make); }
TEST_F(Vst3Session, EmptyProjectRestoresToStatusTwo) { emptyProjectRestoresToStatusTwo(make); }

// What only a CLAP host sees of the built .clap module: the descriptor,
// extensions and ports, the parameter info records, params.flush, the ways
// the processor's own changes reach the host, programs (none in this format)
// and the host core's thread check. The checks every format passes are in
// ConformanceSuite.hpp (test_clap_conformance.cpp).
#include "ClapHost.hpp"

#include "ParameterSpecs.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace beatloom;
using namespace beatloom::hosts;

namespace {

class ClapHostTest : public ::testing::Test {
protected:
    ClapModule module;
    ClapHost host;

    std::unique_ptr<ClapPlugin> makePlugin()
    {
        auto plugin = std::make_unique<ClapPlugin>(module, host);
        EXPECT_TRUE(plugin->initialised());
        return plugin;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Identity

TEST_F(ClapHostTest, DescriptorIdentity)
{
    ASSERT_EQ(module.pluginCount(), 1u);
    const clap_plugin_descriptor_t* d = module.descriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(clap_version_is_compatible(d->clap_version));
    EXPECT_STREQ(d->id, "audio.velmora.beatloom");
    EXPECT_STREQ(d->name, "Velmora Beatloom");
    EXPECT_STREQ(d->vendor, "Velmora");
    EXPECT_STREQ(d->url, "");
    EXPECT_STREQ(d->manual_url, "");
    EXPECT_STREQ(d->support_url, "");
    EXPECT_STREQ(d->version, "");
    EXPECT_STREQ(d->description,
                 "Velmora Beatloom: drum-reference rhythmic MIDI proposals with protected notes, accents and "
                 "original pitches.");
    std::vector<std::string> features;
    for (const char* const* f = d->features; *f != nullptr; ++f)
        features.emplace_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"instrument", "synthesizer", "stereo"}));

    auto plugin = makePlugin();
    EXPECT_EQ(plugin->plugin()->desc, d);
}

TEST_F(ClapHostTest, UnknownPluginIdIsStillCreated)
{
    // The framework's factory ignores the id it is given: one plug-in per module.
    ClapPlugin plugin(module, host, "some.other.id");
    EXPECT_TRUE(plugin.initialised());
    EXPECT_STREQ(plugin.plugin()->desc->id, "audio.velmora.beatloom");
}

TEST_F(ClapHostTest, ExtensionsAndPorts)
{
    auto plugin = makePlugin();
    EXPECT_NE(plugin->params, nullptr);
    EXPECT_NE(plugin->state, nullptr);
    EXPECT_NE(plugin->gui, nullptr);
    EXPECT_NE(plugin->timerSupport, nullptr);
    ASSERT_NE(plugin->audioPorts, nullptr);
    ASSERT_NE(plugin->notePorts, nullptr);
    EXPECT_EQ(plugin->extension("clap.latency"), nullptr);
    EXPECT_EQ(plugin->extension("clap.preset-load"), nullptr);

    EXPECT_EQ(plugin->audioPorts->count(plugin->plugin(), true), 0u);
    ASSERT_EQ(plugin->audioPorts->count(plugin->plugin(), false), 1u);
    clap_audio_port_info_t port{};
    ASSERT_TRUE(plugin->audioPorts->get(plugin->plugin(), 0, false, &port));
    EXPECT_EQ(port.channel_count, 2u);
    EXPECT_TRUE(port.flags & CLAP_AUDIO_PORT_IS_MAIN);
    // Without a port group the framework names no port type.
    EXPECT_EQ(port.port_type, nullptr);

    ASSERT_EQ(plugin->notePorts->count(plugin->plugin(), true), 1u);
    EXPECT_EQ(plugin->notePorts->count(plugin->plugin(), false), 0u);
    clap_note_port_info_t notes{};
    ASSERT_TRUE(plugin->notePorts->get(plugin->plugin(), 0, true, &notes));
    EXPECT_EQ(notes.supported_dialects, static_cast<uint32_t>(CLAP_NOTE_DIALECT_MIDI));
    EXPECT_STREQ(notes.name, "Event/MIDI Input");

    // On this platform the editor offers the X11 window API only.
    EXPECT_TRUE(plugin->gui->is_api_supported(plugin->plugin(), CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE(plugin->gui->is_api_supported(plugin->plugin(), CLAP_WINDOW_API_WIN32, false));
}

// ---------------------------------------------------------------------------
// Parameters

// The names, kinds and defaults the host lists are checked for both formats;
// here what the CLAP record adds to them.
TEST_F(ClapHostTest, ParameterInfoRecords)
{
    auto plugin = makePlugin();
    ASSERT_EQ(plugin->paramCount(), kParameterTotal);
    for (uint32_t i = 0; i < kParameterTotal; ++i) {
        const ParameterSpec& spec = kParameterSpecs[i];
        SCOPED_TRACE(spec.symbol);
        const clap_param_info_t info = plugin->paramInfo(i);
        EXPECT_EQ(info.id, i);
        EXPECT_EQ(info.cookie, nullptr);
        // No port groups: the module path is the symbol alone.
        EXPECT_STREQ(info.module, spec.symbol);
        EXPECT_EQ(info.min_value, spec.minimum);
        EXPECT_EQ(info.max_value, spec.maximum);
        EXPECT_EQ(info.default_value, spec.defaultValue);
        EXPECT_EQ(info.flags & CLAP_PARAM_IS_BYPASS, 0u);
        EXPECT_EQ(plugin->paramValue(i), spec.defaultValue);
    }
}

TEST_F(ClapHostTest, FlushWhileProcessingRunsOnTheAudioThread)
{
    auto plugin = makePlugin();
    ASSERT_TRUE(plugin->activate());
    ASSERT_TRUE(plugin->startProcessing());
    ClapOutputEvents out;
    plugin->flushParam(kParamVariation, 2.0, &out);
    EXPECT_EQ(plugin->paramValue(kParamVariation), 2.0);
    EXPECT_EQ(plugin->process(64), CLAP_PROCESS_CONTINUE);
}

// The values of input parameters a list of events carries for one id.
static std::vector<double> valuesOf(const ClapOutputEvents& events, clap_id id)
{
    std::vector<double> values;
    for (const ClapOutputEvents::ParamValue& value : events.paramValues)
        if (value.id == id)
            values.push_back(value.value);
    return values;
}

// The processor's own changes reach the host once, as parameter values: in
// the block that made them, or when that block had no output list, in the
// next block or the next flush.
TEST_F(ClapHostTest, ProcessorChangesReachTheHostOnceHoweverDelivered)
{
    enum class Delivery { SameBlock, NextBlock, Flush };
    struct DeliveryCase {
        const char* what;
        Delivery delivery;
    };
    const DeliveryCase cases[] = {
        {"in the same block", Delivery::SameBlock}, {"in the next block", Delivery::NextBlock},
        {"in a flush after processing stopped", Delivery::Flush}};
    for (const DeliveryCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto plugin = makePlugin();
        ASSERT_TRUE(plugin->activate());
        ASSERT_TRUE(plugin->startProcessing());
        ASSERT_EQ(plugin->processParam(kParamPlay, 1.0), CLAP_PROCESS_CONTINUE);
        // A generation setting stops the preview.
        ClapInputEvents in;
        in.paramValue(0, kParamStrength, 10.0);
        ClapOutputEvents out;
        ASSERT_EQ(plugin->process(64, &in, c.delivery == Delivery::SameBlock ? &out : nullptr), CLAP_PROCESS_CONTINUE);
        EXPECT_EQ(plugin->paramValue(kParamPlay), 0.0);
        if (c.delivery == Delivery::NextBlock) {
            ASSERT_EQ(plugin->process(64, nullptr, &out), CLAP_PROCESS_CONTINUE);
        } else if (c.delivery == Delivery::Flush) {
            plugin->stopProcessing();
            ClapInputEvents none;
            plugin->flush(&none, &out);
            ASSERT_TRUE(plugin->startProcessing());
        }
        EXPECT_EQ(valuesOf(out, kParamPlay), std::vector<double>{0.0});
        EXPECT_TRUE(valuesOf(out, kParamStrength).empty()) << "the host's own change came back";
        ClapOutputEvents later;
        ASSERT_EQ(plugin->process(64, nullptr, &later), CLAP_PROCESS_CONTINUE);
        EXPECT_TRUE(valuesOf(later, kParamPlay).empty()) << "reported twice";
        // Within process the host is never asked for a flush.
        EXPECT_EQ(host.flushRequests.load(), 0);
    }
}

// A take the processor ends at its longest (a minute) reports "record" off.
TEST_F(ClapHostTest, TakeEndedByTheProcessorReportsRecordOff)
{
    constexpr uint32_t kFrames = 4096;
    constexpr double kRate = 48000.0;
    auto plugin = makePlugin();
    ASSERT_TRUE(plugin->activate(kRate, 1, kFrames));
    ASSERT_TRUE(plugin->startProcessing());
    ClapInputEvents in;
    in.paramValue(0, kParamRecord, 1.0);
    ClapOutputEvents out;
    ASSERT_EQ(plugin->process(kFrames, &in, &out), CLAP_PROCESS_CONTINUE);
    const int blocks = static_cast<int>(61.0 * kRate / kFrames);
    for (int b = 0; b < blocks; ++b)
        ASSERT_EQ(plugin->process(kFrames, nullptr, &out), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(plugin->paramValue(kParamRecord), 0.0);
    EXPECT_EQ(valuesOf(out, kParamRecord), std::vector<double>{0.0});
}

TEST_F(ClapHostTest, TextsReadBackAsValues)
{
    auto plugin = makePlugin();
    double value = 0.0;
    ASSERT_TRUE(plugin->textToValue(kParamSeed, "42", &value));
    EXPECT_EQ(value, 42.0);
    ASSERT_TRUE(plugin->textToValue(kParamTempo, "123.25", &value));
    EXPECT_EQ(value, 123.25);
}

// ---------------------------------------------------------------------------
// Programs: the CLAP layer has none, but a saved program still loads.

TEST_F(ClapHostTest, NoProgramsInThisFormat)
{
    auto plugin = makePlugin();
    for (uint32_t i = 0; i < plugin->paramCount(); ++i)
        EXPECT_STRNE(plugin->paramInfo(i).name, "Current Program");
    plugin->flushParam(kParamMode, 2.0);
    const DpfState saved = parseDpfState(plugin->saveState());
    ASSERT_TRUE(saved.hasProgram);
    EXPECT_EQ(saved.program, "0");
    ASSERT_NE(saved.parameter("mode"), nullptr);
    EXPECT_EQ(*saved.parameter("mode"), "2");
}

TEST_F(ClapHostTest, SavedProgramLoadsBeforeTheParameters)
{
    struct ProgramCase {
        const char* program;
        const char* savedMode; // null: no "mode" in the saved parameters
        double modeAfter;
    };
    const ProgramCase cases[] = {
        {"1", nullptr, 1}, {"2", nullptr, 2}, {"2", "0", 0}, {"0", "1", 1}, {"3", nullptr, 0},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(std::string("program ") + c.program);
        auto plugin = makePlugin();
        DpfState state;
        state.hasProgram = true;
        state.program = c.program;
        if (c.savedMode != nullptr)
            state.parameters.emplace_back("mode", c.savedMode);
        EXPECT_TRUE(plugin->loadState(writeDpfState(state)));
        EXPECT_EQ(plugin->paramValue(kParamMode), c.modeAfter);
    }
}

// ---------------------------------------------------------------------------
// State

// A loaded state changes every value at once: the host is asked to read
// values and texts again.
TEST_F(ClapHostTest, LoadedStateAsksForARescan)
{
    auto source = makePlugin();
    source->flushParam(kParamTempo, 123.25);
    source->flushParam(kParamSeed, 777);
    const std::vector<uint8_t> bytes = source->saveState();

    auto target = makePlugin();
    ASSERT_TRUE(target->loadState(bytes));
    for (uint32_t i = 0; i < kFirstOutputParameter; ++i)
        EXPECT_EQ(target->paramValue(i), source->paramValue(i)) << kParameterSpecs[i].symbol;
    EXPECT_GE(host.rescans.load(), 1);
    EXPECT_EQ(host.rescanFlags.load() & (CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT),
              static_cast<uint32_t>(CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT));
}

// ---------------------------------------------------------------------------
// Host core

TEST_F(ClapHostTest, HostCoreThreadCheck)
{
    // The host core itself: main and audio threads are told apart by id.
    const clap_host_t* h = host.host();
    const auto* check = static_cast<const clap_host_thread_check_t*>(h->get_extension(h, CLAP_EXT_THREAD_CHECK));
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->is_main_thread(h));
    EXPECT_FALSE(check->is_audio_thread(h));
    bool main = true, audio = false;
    host.audioThread().run([&] {
        main = check->is_main_thread(h);
        audio = check->is_audio_thread(h);
    });
    EXPECT_FALSE(main);
    EXPECT_TRUE(audio);
}

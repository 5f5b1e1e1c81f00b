// The built .clap module as a CLAP host sees it: identity, ports, the 26
// parameters, programs (none in this format), state, instance lifecycle and
// the calls a strict host may make.
#include "ClapHost.hpp"

#include "ParameterSpecs.hpp"

#include <gtest/gtest.h>
#include "support/HangGuard.hpp"
#include "HostExpectations.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>

using namespace beatloom;
using namespace beatloom::hosts;

using beatloom::testing::finishWithin;
using beatloom::testing::kHangGuard;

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

TEST_F(ClapHostTest, ParameterTableInOrder)
{
    auto plugin = makePlugin();
    ASSERT_EQ(plugin->paramCount(), kParameterTotal);
    for (uint32_t i = 0; i < kParameterTotal; ++i) {
        const ParameterSpec& spec = kParameterSpecs[i];
        SCOPED_TRACE(spec.symbol);
        const clap_param_info_t info = plugin->paramInfo(i);
        EXPECT_EQ(info.id, i);
        EXPECT_EQ(info.cookie, nullptr);
        EXPECT_STREQ(info.name, spec.name);
        // No port groups: the module path is the symbol alone.
        EXPECT_STREQ(info.module, spec.symbol);
        EXPECT_EQ(info.min_value, spec.minimum);
        EXPECT_EQ(info.max_value, spec.maximum);
        EXPECT_EQ(info.default_value, spec.defaultValue);
        const bool output = i >= kFirstOutputParameter;
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_READONLY) != 0, output);
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0, !output);
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, isIntegerParameter(i));
        EXPECT_EQ(info.flags & CLAP_PARAM_IS_BYPASS, 0u);
        EXPECT_EQ(plugin->paramValue(i), spec.defaultValue);
    }
}

namespace {

struct HostValueCase {
    const char* what;
    uint32_t index;
    double sent;
    float stored;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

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

} // namespace

TEST_F(ClapHostTest, HostValuesThroughFlushAreClampedAndRounded)
{
    for (const HostValueCase& c : kHostValueCases) {
        SCOPED_TRACE(c.what);
        auto plugin = makePlugin();
        plugin->flushParam(c.index, c.sent);
        EXPECT_EQ(plugin->paramValue(c.index), c.stored);
    }
}

TEST_F(ClapHostTest, HostValuesThroughProcessAreClampedAndRounded)
{
    for (const HostValueCase& c : kHostValueCases) {
        SCOPED_TRACE(c.what);
        auto plugin = makePlugin();
        ASSERT_TRUE(plugin->activate(48000.0, 1, 256));
        ASSERT_TRUE(plugin->startProcessing());
        EXPECT_EQ(plugin->processParam(c.index, c.sent, 128), CLAP_PROCESS_CONTINUE);
        // The audio thread itself writes "position" and "outpeak".
        if (c.index == kParamPosition || c.index == kParamOutPeak)
            EXPECT_NE(plugin->paramValue(c.index), c.sent);
        else
            EXPECT_EQ(plugin->paramValue(c.index), c.stored);
        expectWrittenAndFinite(*plugin, 128);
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
TEST_F(ClapHostTest, PlaySwitchedOffByTheProcessorIsReported)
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

TEST_F(ClapHostTest, ValueTextsFollowTheKind)
{
    auto plugin = makePlugin();
    struct TextCase {
        uint32_t index;
        double value;
        const char* text;
    };
    const TextCase cases[] = {
        {kParamMode, 1.4, "1"},          {kParamMode, 1.6, "2"},
        {kParamPlay, 0.7, "1"},          {kParamPlay, 0.3, "0"},
        {kParamSeed, 9999.0, "9999"},    {kParamTempo, 100.5, "100.500000"},
        {kParamLevel, -15.0, "-15.000000"}, {kParamStatus, 3.0, "3.000000"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(plugin->valueToText(c.index, c.value), c.text) << kParameterSpecs[c.index].symbol << " " << c.value;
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

TEST_F(ClapHostTest, SavedStateLayout)
{
    auto plugin = makePlugin();
    const DpfState saved = parseDpfState(plugin->saveState());
    std::vector<std::string> keys;
    for (const auto& entry : saved.states)
        keys.push_back(entry.first);
    // The framework writes state keys in byte order.
    EXPECT_EQ(keys, (std::vector<std::string>{"action", "drums", "export", "generate", "info", "locks", "notes",
                                              "source", "view"}));
    ASSERT_EQ(saved.parameters.size(), static_cast<size_t>(kFirstOutputParameter));
    for (uint32_t i = 0; i < kFirstOutputParameter; ++i) {
        EXPECT_EQ(saved.parameters[i].first, kParameterSpecs[i].symbol);
        const std::string& text = saved.parameters[i].second;
        if (isIntegerParameter(i))
            EXPECT_EQ(text, std::to_string(static_cast<int>(kParameterSpecs[i].defaultValue))) << text;
        else
            EXPECT_EQ(std::stof(text), kParameterSpecs[i].defaultValue) << text;
    }
}

TEST_F(ClapHostTest, StateRoundTripsEveryInput)
{
    const std::pair<uint32_t, double> changes[] = {
        {kParamMode, 2},        {kParamBars, 3},      {kParamStrength, 12.5}, {kParamTempo, 123.25},
        {kParamSeed, 777},      {kParamLevel, -7.5},  {kParamVariation, 3},   {kParamLoop, 0},
        {kParamOffset, -1.75},  {kParamSensitivity, 99}, {kParamGate, 0},     {kParamDrumsMute, 1},
    };
    auto source = makePlugin();
    for (const auto& change : changes)
        source->flushParam(change.first, change.second);
    const std::vector<uint8_t> bytes = source->saveState();

    auto target = makePlugin();
    ASSERT_TRUE(target->loadState(bytes));
    for (uint32_t i = 0; i < kFirstOutputParameter; ++i)
        EXPECT_EQ(target->paramValue(i), source->paramValue(i)) << kParameterSpecs[i].symbol;
    EXPECT_GE(host.rescans.load(), 1);
    EXPECT_EQ(host.rescanFlags.load() & (CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT),
              static_cast<uint32_t>(CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT));
}

// A stream that takes fewer bytes per call than offered receives the whole
// state, each byte once.
TEST_F(ClapHostTest, PartialWritesKeepTheStateWhole)
{
    auto plugin = makePlugin();
    plugin->flushParam(kParamTempo, 240.0);
    const std::vector<uint8_t> whole = plugin->saveState();
    for (const size_t piece : kStreamPieces) {
        SCOPED_TRACE(piece);
        std::vector<uint8_t> chunked;
        ASSERT_TRUE(plugin->saveState(chunked, piece));
        EXPECT_EQ(chunked, whole);
    }
}

// A stream that gives fewer bytes per call than asked, cutting words
// anywhere, restores every value.
TEST_F(ClapHostTest, StateReadInSmallPieces)
{
    auto source = makePlugin();
    source->flushParam(kParamTempo, 240.0);
    source->flushParam(kParamSeed, 4321);
    source->flushParam(kParamOffset, -1.75);
    const std::vector<uint8_t> bytes = source->saveState();
    for (const size_t piece : kStreamPieces) {
        SCOPED_TRACE(piece);
        auto target = makePlugin();
        ASSERT_TRUE(target->loadState(bytes, piece));
        for (uint32_t i = 0; i < kFirstOutputParameter; ++i)
            EXPECT_EQ(target->paramValue(i), source->paramValue(i)) << kParameterSpecs[i].symbol;
        EXPECT_EQ(parseDpfState(target->saveState()).parameters, parseDpfState(bytes).parameters);
    }
}

TEST_F(ClapHostTest, StateSavedBeforeAnyBlockLoadsIntoAnActiveInstance)
{
    auto first = makePlugin();
    first->flushParam(kParamTempo, 90.0);
    const std::vector<uint8_t> bytes = first->saveState();
    EXPECT_NO_THROW(parseDpfState(bytes));

    auto second = makePlugin();
    ASSERT_TRUE(second->activate());
    ASSERT_TRUE(second->startProcessing());
    EXPECT_EQ(second->process(128), CLAP_PROCESS_CONTINUE);
    second->stopProcessing();
    ASSERT_TRUE(second->loadState(bytes));
    EXPECT_EQ(second->paramValue(kParamTempo), 90.0);
    ASSERT_TRUE(second->startProcessing());
    EXPECT_EQ(second->process(128), CLAP_PROCESS_CONTINUE);
    expectWrittenAndFinite(*second, 128);
}

TEST_F(ClapHostTest, EmptyAndTruncatedStatesDoNotHarm)
{
    auto plugin = makePlugin();
    const std::vector<uint8_t> bytes = plugin->saveState();
    // A stream that ends early is taken as far as it goes.
    EXPECT_TRUE(plugin->loadState({}));
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
    plugin->loadState(cut);
    ASSERT_TRUE(plugin->activate());
    ASSERT_TRUE(plugin->startProcessing());
    EXPECT_EQ(plugin->process(64), CLAP_PROCESS_CONTINUE);
}

// ---------------------------------------------------------------------------
// Lifecycle

TEST_F(ClapHostTest, HundredCreateAndDestroyCycles)
{
    finishWithin(kHangGuard, [this] {
        // The job's thread is the main thread of this host.
        ClapHost jobHost;
        for (int i = 0; i < 100; ++i) {
            ClapPlugin plugin(module, jobHost);
            ASSERT_TRUE(plugin.initialised());
        }
    });
}

TEST_F(ClapHostTest, HundredCyclesWithActivation)
{
    finishWithin(kHangGuard, [this] {
        ClapHost jobHost;
        for (int i = 0; i < 100; ++i) {
            ClapPlugin plugin(module, jobHost);
            ASSERT_TRUE(plugin.activate(i % 2 == 0 ? 48000.0 : 44100.0, 1, 256));
            ASSERT_TRUE(plugin.startProcessing());
            ASSERT_EQ(plugin.process(256), CLAP_PROCESS_CONTINUE);
            // Half of them are destroyed while still processing.
            if (i % 2 == 1) {
                plugin.stopProcessing();
                plugin.deactivate();
            }
        }
    });
}

TEST_F(ClapHostTest, ModuleLoadsAgainAfterDeinit)
{
    // A second load of the same module alongside the fixture's.
    for (int i = 0; i < 3; ++i) {
        ClapModule again;
        ClapHost otherHost;
        ClapPlugin plugin(again, otherHost);
        EXPECT_TRUE(plugin.initialised());
        EXPECT_EQ(plugin.paramCount(), kParameterTotal);
    }
}

// ---------------------------------------------------------------------------
// Strict-host calls

TEST_F(ClapHostTest, ProcessWithNullEventLists)
{
    auto plugin = makePlugin();
    ASSERT_TRUE(plugin->activate(48000.0, 1, 256));
    ASSERT_TRUE(plugin->startProcessing());
    ClapInputEvents in;
    in.noteOn(0, 60, 0.8);
    ClapOutputEvents out;
    EXPECT_EQ(plugin->process(256, nullptr, nullptr), CLAP_PROCESS_CONTINUE);
    expectWrittenAndFinite(*plugin, 256);
    EXPECT_EQ(plugin->process(256, &in, nullptr), CLAP_PROCESS_CONTINUE);
    expectWrittenAndFinite(*plugin, 256);
    EXPECT_EQ(plugin->process(256, nullptr, &out), CLAP_PROCESS_CONTINUE);
    expectWrittenAndFinite(*plugin, 256);
}

TEST_F(ClapHostTest, ZeroFrameBlocks)
{
    auto plugin = makePlugin();
    ASSERT_TRUE(plugin->activate(48000.0, 1, 256));
    ASSERT_TRUE(plugin->startProcessing());
    EXPECT_EQ(plugin->process(0), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(plugin->process(0, nullptr, nullptr), CLAP_PROCESS_CONTINUE);
    // Parameter events of an empty block still arrive.
    EXPECT_EQ(plugin->processParam(kParamSeed, 42.0, 0), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(plugin->paramValue(kParamSeed), 42.0);
    EXPECT_EQ(plugin->process(17), CLAP_PROCESS_CONTINUE);
    expectWrittenAndFinite(*plugin, 17);
}

TEST_F(ClapHostTest, BlocksOfChangingSizeUpToTheMaximum)
{
    auto plugin = makePlugin();
    constexpr uint32_t kMax = 1024;
    ASSERT_TRUE(plugin->activate(96000.0, 1, kMax));
    ASSERT_TRUE(plugin->startProcessing());
    const uint32_t sizes[] = {1, kMax, 7, 0, 333, kMax - 1, 64, 2, kMax, 511};
    for (uint32_t frames : sizes) {
        SCOPED_TRACE(frames);
        ClapInputEvents in;
        if (frames > 0) {
            in.noteOn(0, 64, 0.5);
            in.noteOff(frames - 1, 64);
            in.midi(frames / 2, 0xB0, 123, 0);
        }
        ClapOutputEvents out;
        ASSERT_EQ(plugin->process(frames, &in, &out), CLAP_PROCESS_CONTINUE);
        expectWrittenAndFinite(*plugin, frames);
    }
}

TEST_F(ClapHostTest, RepeatedActivateAndDeactivate)
{
    auto plugin = makePlugin();
    const double rates[] = {44100.0, 48000.0, 96000.0, 22050.0};
    for (int i = 0; i < 20; ++i) {
        const uint32_t maxFrames = 64u << (i % 5);
        ASSERT_TRUE(plugin->activate(rates[i % 4], 1, maxFrames));
        if (i % 3 != 0) {
            ASSERT_TRUE(plugin->startProcessing());
            ASSERT_EQ(plugin->process(maxFrames), CLAP_PROCESS_CONTINUE);
            expectWrittenAndFinite(*plugin, maxFrames);
            plugin->stopProcessing();
        }
        plugin->deactivate();
    }
    // Still answers after all that.
    EXPECT_EQ(plugin->paramValue(kParamTempo), 100.0);
    EXPECT_NO_THROW(parseDpfState(plugin->saveState()));
}

TEST_F(ClapHostTest, ProcessWithTransport)
{
    auto plugin = makePlugin();
    ASSERT_TRUE(plugin->activate(48000.0, 1, 512));
    ASSERT_TRUE(plugin->startProcessing());
    clap_event_transport_t transport{};
    transport.header.size = sizeof(transport);
    transport.header.type = CLAP_EVENT_TRANSPORT;
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING | CLAP_TRANSPORT_HAS_BEATS_TIMELINE |
                      CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
    transport.tempo = 128.0;
    transport.tsig_num = 3;
    transport.tsig_denom = 4;
    transport.song_pos_beats = static_cast<clap_beattime>(5) * CLAP_BEATTIME_FACTOR;
    ClapInputEvents in;
    ClapOutputEvents out;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(plugin->process(512, &in, &out, &transport), CLAP_PROCESS_CONTINUE);
        expectWrittenAndFinite(*plugin, 512);
    }
}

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

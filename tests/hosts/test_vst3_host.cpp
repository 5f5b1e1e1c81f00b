// What only a VST3 host sees of the built module: factory and class
// identity, buses, the framework's 2081 internal parameters ahead of our 26
// and the normalised values of ours, the controller, the program-list
// parameter, MIDI controllers as parameters, the quiet audio thread and the
// editor view. The checks every format passes are in ConformanceSuite.hpp
// (test_vst3_conformance.cpp).
#include "Vst3Host.hpp"
#include "Vst3Parameters.hpp"

#include "HostExpectations.hpp"
#include "ParameterSpecs.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace beatloom;
using namespace beatloom::hosts;

namespace {

// A parameter's value as the processor holds it, read from the saved state
// (the controller only mirrors what the host sent).
float savedValue(Vst3Plugin& plugin, uint32_t index)
{
    const DpfState state = parseDpfState(plugin.getState());
    const std::string* text = state.parameter(kParameterSpecs[index].symbol);
    if (text == nullptr)
        throw std::runtime_error(std::string("no saved value for ") + kParameterSpecs[index].symbol);
    return std::stof(*text);
}

class Vst3HostTest : public ::testing::Test {
protected:
    Vst3Module module;
    Vst3HostApplication host;

    std::unique_ptr<Vst3Plugin> makePlugin()
    {
        auto plugin = std::make_unique<Vst3Plugin>(module, host);
        EXPECT_NE(plugin->controller(), nullptr);
        EXPECT_NE(plugin->processor(), nullptr);
        return plugin;
    }

    std::unique_ptr<Vst3Plugin> makeActivePlugin(double sampleRate = 48000.0, int32_t maxBlock = 512)
    {
        auto plugin = makePlugin();
        EXPECT_TRUE(plugin->activate(sampleRate, maxBlock));
        return plugin;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Identity

TEST_F(Vst3HostTest, FactoryAndClassIdentity)
{
    const v3_factory_info factory = module.factoryInfo();
    EXPECT_STREQ(factory.vendor, "Velmora");
    EXPECT_STRNE(factory.url, "");
    EXPECT_EQ(factory.flags, 0x10);

    // Single component: the controller is reached through the component.
    ASSERT_EQ(module.classCount(), 1);
    const v3_class_info info = module.classInfo(0);
    EXPECT_STREQ(info.category, "Audio Module Class");
    EXPECT_STREQ(info.name, "Velmora Beatloom");
    EXPECT_EQ(info.cardinality, 0x7FFFFFFF);

    const v3_class_info_2 info2 = module.classInfo2(0);
    EXPECT_STREQ(info2.category, "Audio Module Class");
    EXPECT_STREQ(info2.name, "Velmora Beatloom");
    EXPECT_STREQ(info2.sub_categories, "Instrument|Synth");
    EXPECT_STREQ(info2.version, "0.1.2");
    EXPECT_STREQ(info2.vendor, "Velmora");
    EXPECT_EQ(std::memcmp(info2.class_id, info.class_id, sizeof(v3_tuid)), 0);
}

TEST_F(Vst3HostTest, BusesAndInterfaces)
{
    auto plugin = makePlugin();
    v3_component** c = plugin->component();
    EXPECT_EQ(v3_cpp_obj(c)->get_bus_count(c, V3_AUDIO, V3_INPUT), 0);
    ASSERT_EQ(v3_cpp_obj(c)->get_bus_count(c, V3_AUDIO, V3_OUTPUT), 1);
    EXPECT_EQ(v3_cpp_obj(c)->get_bus_count(c, V3_EVENT, V3_INPUT), 1);
    EXPECT_EQ(v3_cpp_obj(c)->get_bus_count(c, V3_EVENT, V3_OUTPUT), 0);
    v3_bus_info bus{};
    ASSERT_EQ(v3_cpp_obj(c)->get_bus_info(c, V3_AUDIO, V3_OUTPUT, 0, &bus), V3_OK);
    EXPECT_EQ(bus.channel_count, 2);
    EXPECT_EQ(bus.bus_type, V3_MAIN);

    // Without a separate controller there is no connection point to wire.
    v3_connection_point** point = nullptr;
    EXPECT_NE(v3_cpp_obj_query_interface(c, v3_connection_point_iid, &point), V3_OK);
    EXPECT_EQ(point, nullptr);
    v3_audio_processor** p = plugin->processor();
    EXPECT_EQ(v3_cpp_obj(p)->can_process_sample_size(p, V3_SAMPLE_32), V3_OK);
    EXPECT_NE(v3_cpp_obj(p)->can_process_sample_size(p, V3_SAMPLE_64), V3_OK);
    EXPECT_EQ(v3_cpp_obj(p)->get_latency_samples(p), 0u);
}

// ---------------------------------------------------------------------------
// Parameters

TEST_F(Vst3HostTest, InternalParametersComeFirst)
{
    auto plugin = makePlugin();
    ASSERT_EQ(plugin->parameterCount(), kInternalParameters + static_cast<int32_t>(kParameterTotal));
    EXPECT_EQ(plugin->parameterCount(), 2107);

    const v3_param_info program = plugin->parameterInfo(0);
    EXPECT_EQ(program.param_id, kProgramId);
    EXPECT_EQ(fromUtf16(program.title), "Current Program");
    EXPECT_EQ(program.step_count, 2);
    EXPECT_EQ(program.flags,
              V3_PARAM_CAN_AUTOMATE | V3_PARAM_IS_LIST | V3_PARAM_PROGRAM_CHANGE | V3_PARAM_IS_HIDDEN);

    const v3_param_info firstController = plugin->parameterInfo(1);
    EXPECT_EQ(fromUtf16(firstController.title), "MIDI Ch. 1 CC 0");
    EXPECT_EQ(firstController.flags, V3_PARAM_CAN_AUTOMATE | V3_PARAM_IS_HIDDEN);
    const v3_param_info lastController = plugin->parameterInfo(kInternalParameters - 1);
    EXPECT_EQ(fromUtf16(lastController.title), "MIDI Ch. 16 CC 129");
    EXPECT_EQ(lastController.flags, V3_PARAM_CAN_AUTOMATE | V3_PARAM_IS_HIDDEN);
}

// The names and kinds the host lists are checked for both formats; here
// what the VST3 record adds to them, and how normalised values map.
TEST_F(Vst3HostTest, OwnParametersMapToNormalisedValues)
{
    auto plugin = makePlugin();
    for (uint32_t i = 0; i < kParameterTotal; ++i) {
        const ParameterSpec& spec = kParameterSpecs[i];
        SCOPED_TRACE(spec.symbol);
        const v3_param_info info = plugin->parameterInfo(kInternalParameters + static_cast<int32_t>(i));
        EXPECT_EQ(info.param_id, idOf(i));
        EXPECT_EQ(fromUtf16(info.short_title), "");
        EXPECT_EQ(fromUtf16(info.units), spec.unit);
        const bool output = i >= kFirstOutputParameter;
        EXPECT_EQ(info.flags, output ? V3_PARAM_READ_ONLY : V3_PARAM_CAN_AUTOMATE);
        int32_t steps = 0;
        if (isBooleanParameter(i))
            steps = 1;
        else if (isIntegerParameter(i))
            steps = static_cast<int32_t>(spec.maximum - spec.minimum);
        EXPECT_EQ(info.step_count, steps);
        const double defaultNormalised = (spec.defaultValue - spec.minimum) / (spec.maximum - spec.minimum);
        EXPECT_NEAR(info.default_normalised_value, defaultNormalised, 1e-6);
        EXPECT_FLOAT_EQ(plugin->normalisedToPlain(idOf(i), 0.0), spec.minimum);
        EXPECT_FLOAT_EQ(plugin->normalisedToPlain(idOf(i), 1.0), spec.maximum);
        EXPECT_NEAR(plugin->plainToNormalised(idOf(i), spec.defaultValue), defaultNormalised, 1e-6);
        // Out-of-range plain values map to the ends.
        EXPECT_EQ(plugin->plainToNormalised(idOf(i), spec.maximum + 1000.0), 1.0);
        EXPECT_EQ(plugin->plainToNormalised(idOf(i), spec.minimum - 1000.0), 0.0);
    }
    // A switch snaps to its nearer end.
    EXPECT_EQ(plugin->normalisedToPlain(idOf(kParamGate), 0.4), 0.0);
    EXPECT_EQ(plugin->normalisedToPlain(idOf(kParamGate), 0.6), 1.0);
    EXPECT_THROW(plugin->parameterInfo(plugin->parameterCount()), std::runtime_error);
}

TEST_F(Vst3HostTest, ChangesLaterInTheBlockLandAfterIt)
{
    auto plugin = makeActivePlugin();
    Vst3ParameterChanges in;
    in.add(idOf(kParamSeed), 0, 0.1);    // 999.9 -> 1000
    in.add(idOf(kParamSeed), 100, 0.2);  // 1999.8 -> 2000
    in.add(idOf(kParamTempo), 50, 1.0);  // only one point, later in the block
    Vst3ParameterChanges out;
    Vst3EventList events;
    ASSERT_EQ(plugin->process(128, &in, &out, &events), V3_OK);
    EXPECT_EQ(savedValue(*plugin, kParamSeed), 2000.0f);
    EXPECT_EQ(savedValue(*plugin, kParamTempo), 240.0f);
}

TEST_F(Vst3HostTest, OutputParametersIgnoreHostWrites)
{
    auto plugin = makeActivePlugin();
    Vst3ParameterChanges out;
    ASSERT_EQ(plugin->processParam(idOf(kParamStatus), 1.0, 64, &out), V3_OK);
    ASSERT_EQ(plugin->processParam(idOf(kParamDirty), 0.0, 64, &out), V3_OK);
    // The framework mirrors what the host sent, then reports the real value once.
    Vst3ParameterChanges after;
    Vst3EventList events;
    Vst3ParameterChanges none;
    ASSERT_EQ(plugin->process(64, &none, &after, &events), V3_OK);
    EXPECT_TRUE(after.points(idOf(kParamStatus)).empty());
    EXPECT_TRUE(after.points(idOf(kParamDirty)).empty());
    const auto statusPoints = out.points(idOf(kParamStatus));
    ASSERT_FALSE(statusPoints.empty());
    EXPECT_EQ(statusPoints.back().value, 0.0);
    const auto dirtyPoints = out.points(idOf(kParamDirty));
    ASSERT_FALSE(dirtyPoints.empty());
    EXPECT_EQ(dirtyPoints.back().value, 1.0);
}

TEST_F(Vst3HostTest, ControllerMirrorsHostValues)
{
    auto plugin = makeActivePlugin();
    ASSERT_EQ(plugin->processParam(idOf(kParamTempo), 0.5), V3_OK);
    EXPECT_DOUBLE_EQ(plugin->normalised(idOf(kParamTempo)), 0.5);
    // A controller write does not reach the processor in a single-component
    // module: the host sends it in its next block.
    EXPECT_EQ(plugin->setNormalised(idOf(kParamBars), 1.0), V3_OK);
    EXPECT_EQ(savedValue(*plugin, kParamBars), 0.0f);
    // The processor's own change, reported in the block, shows there too.
    ASSERT_EQ(plugin->processParam(idOf(kParamPlay), 1.0), V3_OK);
    Vst3ParameterChanges out;
    ASSERT_EQ(plugin->processParam(idOf(kParamStrength), 0.2, 64, &out), V3_OK);
    EXPECT_EQ(out.last(idOf(kParamPlay)), 0.0);
    EXPECT_EQ(plugin->normalised(idOf(kParamPlay)), 0.0);
}

// "mode", the first id after the framework's MIDI controller slots, is set
// and read through the controller like every other parameter.
TEST_F(Vst3HostTest, ModeThroughTheController)
{
    struct ModeCase {
        double normalised;
        float mode;
    };
    const ModeCase cases[] = {{1.0, 2}, {0.5, 1}, {0.0, 0}};
    auto plugin = makeActivePlugin();
    EXPECT_EQ(plugin->normalisedToPlain(idOf(kParamMode), 1.0), 2.0);
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(plugin->setNormalised(idOf(kParamMode), c.normalised), V3_OK);
        ASSERT_EQ(plugin->processParam(idOf(kParamMode), c.normalised), V3_OK);
        EXPECT_EQ(savedValue(*plugin, kParamMode), c.mode);
        EXPECT_EQ(plugin->normalised(idOf(kParamMode)), c.normalised);
    }
    // The last controller slot stays refused.
    EXPECT_EQ(plugin->setNormalised(static_cast<v3_param_id>(kInternalParameters - 1), 0.5), V3_INVALID_ARG);
}

// ---------------------------------------------------------------------------
// Programs

TEST_F(Vst3HostTest, ProgramNamesFromTheList)
{
    auto plugin = makePlugin();
    EXPECT_EQ(plugin->stringForValue(kProgramId, 0.0), "Seguir");
    EXPECT_EQ(plugin->stringForValue(kProgramId, 0.5), "Responder");
    EXPECT_EQ(plugin->stringForValue(kProgramId, 1.0), "Sincopar");
    EXPECT_EQ(plugin->normalisedToPlain(kProgramId, 0.5), 1.0);
    EXPECT_EQ(plugin->plainToNormalised(kProgramId, 2.0), 1.0);
    int16_t name[128];
    toUtf16("Sincopar", name);
    double value = -1.0;
    v3_edit_controller** ctrl = plugin->controller();
    ASSERT_EQ(v3_cpp_obj(ctrl)->get_parameter_value_for_string(ctrl, kProgramId, name, &value), V3_OK);
    EXPECT_EQ(value, 1.0);
}

TEST_F(Vst3HostTest, LoadingEachProgramSetsTheMode)
{
    struct ProgramCase {
        double normalised;
        const char* program;
        float mode;
    };
    const ProgramCase cases[] = {{0.5, "1", 1}, {1.0, "2", 2}, {0.0, "0", 0}, {0.49, "1", 1}};
    auto plugin = makeActivePlugin();
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.program);
        const int restarts = plugin->handler().restarts;
        ASSERT_EQ(plugin->setNormalised(kProgramId, c.normalised), V3_OK);
        EXPECT_EQ(plugin->handler().restarts, restarts + 1);
        EXPECT_TRUE(plugin->handler().restartFlags & V3_RESTART_PARAM_VALUES_CHANGED);
        // The host, told to read the values again, sees "mode" follow.
        EXPECT_EQ(plugin->normalised(idOf(kParamMode)), c.mode / 2.0);
        const DpfState state = parseDpfState(plugin->getState());
        EXPECT_EQ(state.program, c.program);
        EXPECT_EQ(savedValue(*plugin, kParamMode), c.mode);
        ASSERT_EQ(plugin->process(64), V3_OK);
    }
}

TEST_F(Vst3HostTest, ProgramChangeStopsPreviewAndIsReported)
{
    auto plugin = makeActivePlugin();
    ASSERT_EQ(plugin->processParam(idOf(kParamPlay), 1.0), V3_OK);
    ASSERT_EQ(plugin->setNormalised(kProgramId, 1.0), V3_OK);
    EXPECT_EQ(savedValue(*plugin, kParamPlay), 0.0f);
    Vst3ParameterChanges out;
    Vst3ParameterChanges none;
    Vst3EventList events;
    ASSERT_EQ(plugin->process(64, &none, &out, &events), V3_OK);
    EXPECT_EQ(out.last(idOf(kParamPlay)), 0.0);
}

TEST_F(Vst3HostTest, ProgramParameterInABlockIsNotApplied)
{
    // The framework takes program changes through the controller only.
    auto plugin = makeActivePlugin();
    ASSERT_EQ(plugin->processParam(kProgramId, 1.0), V3_OK);
    EXPECT_EQ(savedValue(*plugin, kParamMode), 0.0f);
    EXPECT_EQ(parseDpfState(plugin->getState()).program, "0");
}

// ---------------------------------------------------------------------------
// State

// Every input coming back is checked for both formats; here the program,
// the controller and the values as the normalised changes left them.
TEST_F(Vst3HostTest, RestoredStateReachesTheController)
{
    auto source = makeActivePlugin();
    Vst3ParameterChanges in;
    in.add(idOf(kParamTempo), 0, 0.25);
    in.add(idOf(kParamSeed), 0, 0.01);
    in.add(idOf(kParamLoop), 0, 0.0);
    in.add(idOf(kParamOffset), 0, 0.75);
    Vst3ParameterChanges out;
    Vst3EventList events;
    ASSERT_EQ(source->process(64, &in, &out, &events), V3_OK);
    ASSERT_EQ(source->setNormalised(kProgramId, 0.5), V3_OK);
    const std::vector<uint8_t> bytes = source->getState();

    auto target = makePlugin();
    const int restarts = target->handler().restarts;
    ASSERT_EQ(target->setState(bytes), V3_OK);
    EXPECT_EQ(target->handler().restarts, restarts + 1);
    // The controller shares the component's state.
    EXPECT_EQ(target->controllerSetComponentState(bytes), V3_OK);
    const DpfState restored = parseDpfState(target->getState());
    EXPECT_EQ(restored.program, "1");
    EXPECT_EQ(savedValue(*target, kParamTempo), 82.5f);
    EXPECT_EQ(savedValue(*target, kParamSeed), 100.0f);
    EXPECT_EQ(savedValue(*target, kParamOffset), 2.0f);
    EXPECT_EQ(savedValue(*target, kParamMode), 1.0f);
    EXPECT_DOUBLE_EQ(target->normalised(idOf(kParamTempo)), 0.25);
}

// The controller's program follows a restored state, whatever it showed before.
TEST_F(Vst3HostTest, RestoredStateSetsTheControllerProgram)
{
    struct ProgramCase {
        double saved;
        double before;
    };
    const ProgramCase cases[] = {{0.0, 0.5}, {1.0, 0.0}, {0.5, 1.0}};
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.saved);
        auto source = makePlugin();
        ASSERT_EQ(source->setNormalised(kProgramId, c.saved), V3_OK);
        const std::vector<uint8_t> bytes = source->getState();
        auto target = makePlugin();
        ASSERT_EQ(target->setNormalised(kProgramId, c.before), V3_OK);
        ASSERT_EQ(target->normalised(kProgramId), c.before);
        const int restarts = target->handler().restarts;
        ASSERT_EQ(target->setState(bytes), V3_OK);
        EXPECT_EQ(target->handler().restarts, restarts + 1);
        EXPECT_EQ(target->normalised(kProgramId), c.saved);
        EXPECT_EQ(target->normalised(idOf(kParamMode)), c.saved);
    }
}

TEST_F(Vst3HostTest, ControllerKeepsNoStateOfItsOwn)
{
    auto plugin = makePlugin();
    std::vector<uint8_t> bytes;
    EXPECT_EQ(plugin->controllerGetState(bytes), V3_NOT_IMPLEMENTED);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(plugin->controllerSetState({}), V3_NOT_IMPLEMENTED);
}

// The result code a host sees for a stream that ends before the terminator.
TEST_F(Vst3HostTest, IncompleteStatesAreAnInternalError)
{
    auto plugin = makeActivePlugin();
    const std::vector<uint8_t> bytes = plugin->getState();
    EXPECT_EQ(plugin->setState({}), V3_INTERNAL_ERR);
    EXPECT_EQ(plugin->setState(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 3))),
              V3_INTERNAL_ERR);
}

// ---------------------------------------------------------------------------
// Strict-host calls

// The audio thread prints nothing: not for a block without an output list
// (nothing is reported in it), not for ids the module does not have (those
// changes alone are skipped, at the block's start and later in it).
TEST_F(Vst3HostTest, ProcessIsQuietAndSkipsOnlyUnknownIds)
{
    struct QuietCase {
        const char* what;
        bool outputList;
        bool unknownIds;
    };
    const QuietCase cases[] = {
        {"no output list", false, false}, {"unknown ids", true, true}, {"unknown ids, no output list", false, true}};
    // The first id past ours, and one far beyond.
    const v3_param_id unknown[] = {idOf(kParameterTotal), 0x7fffffff};
    for (const QuietCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto plugin = makeActivePlugin();
        ASSERT_EQ(plugin->processParam(idOf(kParamPlay), 1.0), V3_OK);
        Vst3ParameterChanges in;
        if (c.unknownIds) {
            for (const v3_param_id id : unknown) {
                in.add(id, 0, 0.5);
                in.add(id, 40, 0.25);
            }
        }
        in.add(idOf(kParamSeed), 0, 0.5);
        in.add(idOf(kParamStrength), 0, 0.2); // stops the preview: "play" goes off
        in.add(idOf(kParamOffset), 32, 0.75);
        Vst3ParameterChanges out;
        StderrCapture capture;
        const v3_result result = plugin->process(256, &in, c.outputList ? &out : nullptr, nullptr);
        const std::string printed = capture.text();
        EXPECT_EQ(result, V3_OK);
        EXPECT_EQ(printed, "");
        EXPECT_EQ(savedValue(*plugin, kParamSeed), 5000.0f);
        EXPECT_EQ(savedValue(*plugin, kParamOffset), 2.0f);
        EXPECT_EQ(savedValue(*plugin, kParamPlay), 0.0f);
        if (c.outputList) {
            EXPECT_EQ(out.last(idOf(kParamPlay)), 0.0);
        }
        for (const v3_param_id id : unknown)
            EXPECT_TRUE(out.points(id).empty());
    }
}

TEST_F(Vst3HostTest, ProcessWithoutOutputBuffers)
{
    auto plugin = makeActivePlugin(48000.0, 128);
    plugin->passOutputBuffers = false;
    EXPECT_EQ(plugin->process(128), V3_OK);
    plugin->passOutputBuffers = true;
    EXPECT_EQ(plugin->process(128), V3_OK);
    expectWrittenAndFinite(*plugin, 128);
}

TEST_F(Vst3HostTest, MidiControllersArriveAsParameterChanges)
{
    auto plugin = makeActivePlugin(48000.0, 256);
    Vst3EventList events;
    events.noteOn(0, 60, 0.9f, 3);
    ASSERT_EQ(plugin->process(256, nullptr, nullptr, &events), V3_OK);
    Vst3ParameterChanges in;
    in.add(midiControllerId(3, 123), 10, 0.0);
    in.add(midiControllerId(15, 120), 20, 0.0);
    in.add(midiControllerId(0, 129), 30, 0.5); // pitch bend
    Vst3ParameterChanges out;
    Vst3EventList none;
    ASSERT_EQ(plugin->process(256, &in, &out, &none), V3_OK);
    expectWrittenAndFinite(*plugin, 256);
    EXPECT_EQ(fromUtf16(plugin->parameterInfo(static_cast<int32_t>(midiControllerId(3, 123))).title),
              "MIDI Ch. 4 CC 123");
}

TEST_F(Vst3HostTest, EditorViewBeforeAttachment)
{
    auto plugin = makePlugin();
    v3_plugin_view** view = plugin->createView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(v3_cpp_obj(view)->is_platform_type_supported(view, V3_VIEW_PLATFORM_TYPE_X11), V3_OK);
    EXPECT_NE(v3_cpp_obj(view)->is_platform_type_supported(view, V3_VIEW_PLATFORM_TYPE_HWND), V3_OK);
    Vst3PlugFrame frame;
    EXPECT_EQ(v3_cpp_obj(view)->set_frame(view, frame.frame()), V3_OK);
    EXPECT_EQ(v3_cpp_obj(view)->can_resize(view), V3_OK);
    EXPECT_EQ(v3_cpp_obj(view)->set_frame(view, nullptr), V3_OK);
    v3_cpp_obj_unref(view);
    // The framework gives its editor whatever view name the host asks for.
    v3_plugin_view** other = plugin->createView("something else");
    ASSERT_NE(other, nullptr);
    v3_cpp_obj_unref(other);
}

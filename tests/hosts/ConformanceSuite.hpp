// The checks of ConformanceHost.hpp as a value-parameterised suite. Each
// format's test binary includes this file once and instantiates the suite
// with its own loader:
//   INSTANTIATE_TEST_SUITE_P(Clap, HostConformance, ::testing::Values(&loadClapHost), formatName);
#pragma once

#include "ConformanceHost.hpp"
#include "HostExpectations.hpp"
#include "ParameterSpecs.hpp"
#include "support/HangGuard.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace beatloom::conformance {

// Each test gets a fresh ConformanceHost from the loader given as parameter. makeInstance records
// a non-ready instance as a failure without stopping the test.
class HostConformance : public ::testing::TestWithParam<HostLoader> {
protected:
    void SetUp() override { host = GetParam()(); }

    std::unique_ptr<HostedInstance> makeInstance()
    {
        auto instance = host->create();
        EXPECT_TRUE(instance->ready());
        return instance;
    }

    std::unique_ptr<ConformanceHost> host;
};

// Every sample of the instance's last block was written and is a plain number.
inline void expectRendered(const HostedInstance& instance, uint32_t frames)
{
    // Binds the instance's two channels, without copying, into one object with left and right
    // members for hosts::expectWrittenAndFinite.
    struct Rendered {
        const std::vector<float>& left;
        const std::vector<float>& right;
    };
    hosts::expectWrittenAndFinite(Rendered{instance.left(), instance.right()}, frames);
}

// The values the host received for one parameter.
inline std::vector<double> reportedValues(const HostedInstance& instance, uint32_t index)
{
    // Keeps arrival order: reported (3, 1.0), (5, 0.0), (3, 0.5) gives 1.0 and 0.5 for index 3.
    std::vector<double> values;
    for (const auto& change : instance.reported)
        if (change.first == index)
            values.push_back(change.second);
    return values;
}

// ---------------------------------------------------------------------------
// Parameters

TEST_P(HostConformance, ParameterTableInOrder)
{
    auto instance = makeInstance();
    ASSERT_EQ(instance->parameterCount(), kParameterTotal);
    for (uint32_t i = 0; i < kParameterTotal; ++i) {
        const ParameterSpec& spec = kParameterSpecs[i];
        SCOPED_TRACE(spec.symbol);
        const HostParameter parameter = instance->parameter(i);
        EXPECT_EQ(parameter.name, spec.name);
        // From kFirstOutputParameter on, parameters are outputs: read-only and not automatable,
        // inputs the reverse; only inputs have their default compared.
        const bool output = i >= kFirstOutputParameter;
        EXPECT_EQ(parameter.readOnly, output);
        EXPECT_EQ(parameter.automatable, !output);
        EXPECT_EQ(parameter.stepped, isIntegerParameter(i));
        if (!output) {
            EXPECT_EQ(instance->value(i), spec.defaultValue);
        }
    }
}

TEST_P(HostConformance, ValueTextsFollowTheKind)
{
    struct TextCase {
        uint32_t index;
        double value;
        const char* text;
    };
    // Mode rounds to the nearest integer with 1.5 going up to 2, play reads 1 from 0.6 and 0 at
    // 0.4, seed prints without decimals, and continuous values, output status included, print with
    // six decimals.
    const TextCase cases[] = {
        {kParamMode, 1.4, "1"},           {kParamMode, 1.5, "2"},         {kParamMode, 1.6, "2"},
        {kParamPlay, 0.7, "1"},           {kParamPlay, 0.6, "1"},         {kParamPlay, 0.4, "0"},
        {kParamPlay, 0.3, "0"},           {kParamSeed, 9999.0, "9999"},   {kParamTempo, 100.5, "100.500000"},
        {kParamTempo, 135.0, "135.000000"}, {kParamLevel, -15.0, "-15.000000"}, {kParamStatus, 3.0, "3.000000"},
    };
    auto instance = makeInstance();
    for (const TextCase& c : cases)
        EXPECT_EQ(instance->valueText(c.index, c.value), c.text) << kParameterSpecs[c.index].symbol << " " << c.value;
}

TEST_P(HostConformance, HostValuesThroughProcessAreClampedAndRounded)
{
    // Each case runs on its own freshly started instance, a 128-frame block within a maximum of
    // 256.
    for (const HostValueCase& c : host->hostValueCases()) {
        SCOPED_TRACE(c.what);
        auto instance = makeInstance();
        ASSERT_TRUE(instance->start(48000.0, 256));
        EXPECT_TRUE(instance->sendThroughProcess(c.index, c.sent, 128));
        // The audio thread itself writes "position" and "outpeak".
        if (c.index == kParamPosition || c.index == kParamOutPeak) {
            EXPECT_NE(instance->value(c.index), c.sent);
        } else {
            // stored is a float, so the comparison is exact against the value as the processor
            // keeps it.
            EXPECT_EQ(instance->value(c.index), c.stored);
        }
        expectRendered(*instance, 128);
    }
}

// A generation setting stops the preview; the host hears "play" go off in
// that block, once, and never hears its own change back.
TEST_P(HostConformance, PlaySwitchedOffByTheProcessorIsReported)
{
    auto instance = makeInstance();
    ASSERT_TRUE(instance->start());
    // The first block turns play on; clearing reported then leaves only what the next block sends.
    ASSERT_TRUE(instance->process({64, {{kParamPlay, 1.0}}}));
    EXPECT_EQ(instance->value(kParamPlay), 1.0);
    instance->reported.clear();
    ASSERT_TRUE(instance->process({64, {{kParamStrength, 20.0}}}));
    EXPECT_EQ(instance->value(kParamPlay), 0.0);
    EXPECT_EQ(reportedValues(*instance, kParamPlay), std::vector<double>{0.0});
    EXPECT_TRUE(reportedValues(*instance, kParamStrength).empty()) << "the host's own change came back";
    instance->reported.clear();
    ASSERT_TRUE(instance->process({64}));
    EXPECT_TRUE(reportedValues(*instance, kParamPlay).empty()) << "reported twice";
}

// ---------------------------------------------------------------------------
// State

TEST_P(HostConformance, SavedStateLayout)
{
    // Never processed, so every saved value must be the default, inputs only and in table order.
    auto instance = makeInstance();
    const hosts::DpfState saved = hosts::parseDpfState(instance->save());
    EXPECT_TRUE(saved.hasProgram);
    EXPECT_EQ(saved.program, "0");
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
        if (isIntegerParameter(i)) {
            // Integer parameters are saved as plain integers, so a default of 4.0 must appear as
            // "4"; the others are parsed back and compared with the float default.
            EXPECT_EQ(text, std::to_string(static_cast<int>(kParameterSpecs[i].defaultValue))) << text;
        } else {
            EXPECT_EQ(std::stof(text), kParameterSpecs[i].defaultValue) << text;
        }
    }
}

TEST_P(HostConformance, StateRoundTripsEveryInput)
{
    // Pairs are parameter index and plain value, all sent at frame 0 of one block.
    const std::vector<std::pair<uint32_t, double>> changes = {
        {kParamMode, 2},       {kParamBars, 3},          {kParamStrength, 12.5}, {kParamTempo, 123.25},
        {kParamSeed, 777},     {kParamLevel, -7.5},      {kParamVariation, 3},   {kParamLoop, 0},
        {kParamOffset, -1.75}, {kParamSensitivity, 99},  {kParamGate, 0},        {kParamDrumsMute, 1},
    };
    auto source = makeInstance();
    ASSERT_TRUE(source->start());
    ASSERT_TRUE(source->process({64, changes}));
    const std::vector<uint8_t> bytes = source->save();

    auto target = makeInstance();
    // Loaded into an instance that was never activated, which must still take every input and
    // render afterwards.
    ASSERT_TRUE(target->load(bytes));
    for (uint32_t i = 0; i < kFirstOutputParameter; ++i)
        EXPECT_EQ(target->value(i), source->value(i)) << kParameterSpecs[i].symbol;
    EXPECT_EQ(hosts::parseDpfState(target->save()).parameters, hosts::parseDpfState(bytes).parameters);
    ASSERT_TRUE(target->start(48000.0, 256));
    EXPECT_TRUE(target->process({256}));
    expectRendered(*target, 256);
}

// A stream that takes fewer bytes per call than offered receives the whole
// state, each byte once.
TEST_P(HostConformance, PartialWritesKeepTheStateWhole)
{
    auto instance = makeInstance();
    ASSERT_TRUE(instance->start());
    ASSERT_TRUE(instance->process({64, {{kParamTempo, 240.0}}}));
    // The same instance saves whole and then once per piece size; each result must match byte for
    // byte.
    const std::vector<uint8_t> whole = instance->save();
    for (const size_t piece : hosts::kStreamPieces) {
        SCOPED_TRACE(piece);
        std::vector<uint8_t> chunked;
        ASSERT_TRUE(instance->save(chunked, piece));
        EXPECT_EQ(chunked, whole);
    }
}

// A stream that gives fewer bytes per call than asked, cutting words
// anywhere, restores every value (and the program, where there is a selector).
TEST_P(HostConformance, StateReadInSmallPieces)
{
    auto source = makeInstance();
    ASSERT_TRUE(source->start());
    ASSERT_TRUE(source->process({64, {{kParamTempo, 240.0}, {kParamSeed, 4321}, {kParamOffset, -1.75}}}));
    // False on a format without a program selector, in which case the restored program is not
    // checked.
    const bool programs = source->selectProgram(2);
    const std::vector<uint8_t> bytes = source->save();
    for (const size_t piece : hosts::kStreamPieces) {
        SCOPED_TRACE(piece);
        auto target = makeInstance();
        ASSERT_TRUE(target->load(bytes, piece));
        for (uint32_t i = 0; i < kFirstOutputParameter; ++i)
            EXPECT_EQ(target->value(i), source->value(i)) << kParameterSpecs[i].symbol;
        // Checked apart from the source comparison, so a source that never took 240 still fails.
        EXPECT_EQ(target->value(kParamTempo), 240.0);
        const hosts::DpfState restored = hosts::parseDpfState(target->save());
        EXPECT_EQ(restored.parameters, hosts::parseDpfState(bytes).parameters);
        if (programs) {
            EXPECT_EQ(restored.program, "2");
        }
    }
}

TEST_P(HostConformance, StateSavedBeforeAnyBlockLoadsIntoAnActiveInstance)
{
    auto first = makeInstance();
    // May be false where the format has no blockless path; then only the parse and round trip are
    // checked.
    const bool changed = first->setWithoutBlock(kParamTempo, 90.0);
    const std::vector<uint8_t> bytes = first->save();
    EXPECT_NO_THROW(hosts::parseDpfState(bytes));

    auto second = makeInstance();
    ASSERT_TRUE(second->start());
    EXPECT_TRUE(second->process({128}));
    ASSERT_TRUE(second->stopProcessing());
    // Loaded while active but between stopProcessing and startProcessing.
    ASSERT_TRUE(second->load(bytes));
    if (changed) {
        EXPECT_EQ(second->value(kParamTempo), 90.0);
    }
    ASSERT_TRUE(second->startProcessing());
    EXPECT_TRUE(second->process({128}));
    expectRendered(*second, 128);
    EXPECT_EQ(hosts::parseDpfState(second->save()).parameters, hosts::parseDpfState(bytes).parameters);
}

TEST_P(HostConformance, EmptyAndTruncatedStatesDoNotHarm)
{
    auto instance = makeInstance();
    const std::vector<uint8_t> bytes = instance->save();
    // Integer division: a 101-byte state gives pieces of 50 and 33 bytes.
    const std::vector<uint8_t> half(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
    const std::vector<uint8_t> third(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 3));
    if (host->refusesIncompleteStates()) {
        EXPECT_FALSE(instance->load({}));
        EXPECT_FALSE(instance->load(half));
        EXPECT_FALSE(instance->load(third));
    } else {
        // Taken as far as it goes.
        EXPECT_TRUE(instance->load({}));
        // Results are not checked here; what follows only asks that the instance still starts and
        // renders.
        instance->load(half);
        instance->load(third);
    }
    ASSERT_TRUE(instance->start());
    EXPECT_TRUE(instance->process({64}));
    expectRendered(*instance, 64);
}

// ---------------------------------------------------------------------------
// Lifecycle

TEST_P(HostConformance, HundredCreateAndDestroyCycles)
{
    testkit::finishWithin(testkit::kHangGuard, [this] {
        // The job's thread is the main thread of this host.
        auto jobHost = host->hostOnThisThread();
        for (int i = 0; i < 100; ++i) {
            auto instance = jobHost->create();
            ASSERT_TRUE(instance->ready());
            // Saves on iterations 0, 10, ..., 90, ten in all; each instance is destroyed at the
            // end of its iteration.
            if (i % 10 == 0) {
                EXPECT_NO_THROW(hosts::parseDpfState(instance->save()));
            }
        }
        // Every reference the instances took on the host is back.
        EXPECT_EQ(jobHost->referencesHeld(), 0);
    });
}

TEST_P(HostConformance, HundredCyclesWithActivation)
{
    testkit::finishWithin(testkit::kHangGuard, [this] {
        auto jobHost = host->hostOnThisThread();
        for (int i = 0; i < 100; ++i) {
            auto instance = jobHost->create();
            // Even iterations run at 48000, odd at 44100, both with a 256-frame maximum.
            ASSERT_TRUE(instance->start(i % 2 == 0 ? 48000.0 : 44100.0, 256));
            ASSERT_TRUE(instance->process({256}));
            // Half of them are destroyed while still processing.
            if (i % 2 == 1) {
                instance->stopProcessing();
                instance->deactivate();
            }
        }
        EXPECT_EQ(jobHost->referencesHeld(), 0);
    });
}

TEST_P(HostConformance, ModuleLoadsAgain)
{
    // A second load of the same module alongside the fixture's.
    for (int i = 0; i < 3; ++i) {
        auto again = host->loadAgain();
        // Declared after again, so the instance is destroyed first while its module is still
        // loaded.
        auto instance = again->create();
        EXPECT_TRUE(instance->ready());
        EXPECT_EQ(instance->parameterCount(), kParameterTotal);
    }
}

// ---------------------------------------------------------------------------
// Strict-host calls

TEST_P(HostConformance, ProcessWithNullLists)
{
    struct NullCase {
        const char* what;
        Block block;
    };
    Block none{256};
    none.nullParameterList = none.nullNoteList = none.nullOutputList = true;
    // A seed change and a note-on at frame 0 with no output list.
    Block noOutput{256, {{kParamSeed, 5000.0}}, {{0, 60, 0.8, true}}};
    noOutput.nullOutputList = true;
    // A note-off at frame 10 with velocity 0; for CLAP the input list stays non-null since only
    // nullParameterList is set.
    Block noteOffOnly{256, {}, {{10, 60, 0.0, false}}};
    noteOffOnly.nullParameterList = noteOffOnly.nullOutputList = true;
    Block outputOnly{256};
    outputOnly.nullParameterList = outputOnly.nullNoteList = true;
    const NullCase cases[] = {
        {"every list null", none},
        {"no output list", noOutput},
        {"notes only", noteOffOnly},
        {"output list only", outputOnly},
    };
    // All cases share one instance, so the last check shows the noOutput block's seed survived the
    // later blocks.
    auto instance = makeInstance();
    ASSERT_TRUE(instance->start(48000.0, 256));
    for (const NullCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(instance->process(c.block));
        expectRendered(*instance, 256);
    }
    // The change of the block without an output list arrived.
    EXPECT_EQ(instance->value(kParamSeed), 5000.0);
}

TEST_P(HostConformance, ZeroFrameBlocks)
{
    auto instance = makeInstance();
    ASSERT_TRUE(instance->start(48000.0, 256));
    EXPECT_TRUE(instance->process({0}));
    Block nullLists{0};
    nullLists.nullParameterList = nullLists.nullNoteList = nullLists.nullOutputList = true;
    EXPECT_TRUE(instance->process(nullLists));
    // Whether parameter changes of a block without audio arrive is up to the format.
    EXPECT_TRUE(instance->process({0, {{kParamSeed, 42.0}}}));
    EXPECT_EQ(instance->value(kParamSeed),
              host->appliesChangesOfEmptyBlocks() ? 42.0 : kParameterSpecs[kParamSeed].defaultValue);
    // A normal block after the empty ones must write all 17 samples.
    EXPECT_TRUE(instance->process({17}));
    expectRendered(*instance, 17);
}

TEST_P(HostConformance, BlocksOfChangingSizeUpToTheMaximum)
{
    constexpr uint32_t kMax = 1024;
    auto instance = makeInstance();
    ASSERT_TRUE(instance->start(96000.0, kMax));
    const uint32_t sizes[] = {1, kMax, 7, 0, 333, kMax - 1, 64, 2, kMax, 511};
    for (uint32_t frames : sizes) {
        SCOPED_TRACE(frames);
        Block block{frames};
        // Zero-frame blocks get no events, since frames - 1 would wrap to the largest uint32_t; a
        // 1-frame block has note-on, controller and note-off all at frame 0.
        if (frames > 0) {
            block.notes = {{0, 64, 0.5, true}, {frames - 1, 64, 0.0, false}};
            block.controllers = {{frames / 2, 0, 123, 0.0}}; // all notes off
        }
        ASSERT_TRUE(instance->process(block));
        expectRendered(*instance, frames);
    }
}

TEST_P(HostConformance, RepeatedActivateAndDeactivate)
{
    auto instance = makeInstance();
    const double rates[] = {44100.0, 48000.0, 96000.0, 22050.0};
    for (int i = 0; i < 20; ++i) {
        // maxFrames cycles 64, 128, 256, 512, 1024 and rates cycle through four; as 5 and 4 share
        // no factor, the 20 rounds cover every pairing once.
        const uint32_t maxFrames = 64u << (i % 5);
        ASSERT_TRUE(instance->activate(rates[i % 4], maxFrames));
        // Rounds 0, 3, ..., 18 (seven of 20) only activate and deactivate.
        if (i % 3 != 0) {
            ASSERT_TRUE(instance->startProcessing());
            ASSERT_TRUE(instance->process({maxFrames}));
            expectRendered(*instance, maxFrames);
            ASSERT_TRUE(instance->stopProcessing());
        }
        ASSERT_TRUE(instance->deactivate());
    }
    // Still answers after all that.
    EXPECT_EQ(instance->value(kParamTempo), 100.0);
    EXPECT_NO_THROW(hosts::parseDpfState(instance->save()));
}

TEST_P(HostConformance, ProcessWithTransport)
{
    auto instance = makeInstance();
    ASSERT_TRUE(instance->start(48000.0, 512));
    for (int i = 0; i < 4; ++i) {
        Transport transport;
        transport.tempo = 128.0;
        transport.numerator = 3;
        transport.denominator = 4;
        // Each block moves 512 samples; beats add elapsed seconds times 128/60, so block 1 starts
        // at 5 + 512/48000 x 128/60, about 5.0228.
        transport.samples = 512 * i;
        transport.beats = 5.0 + 512.0 * i / 48000.0 * 128.0 / 60.0;
        Block block{512};
        // The transport lives in the loop body, so block points to it only for this round.
        block.transport = &transport;
        ASSERT_TRUE(instance->process(block));
        expectRendered(*instance, 512);
    }
}

} // namespace beatloom::conformance

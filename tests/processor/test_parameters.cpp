// Parameters and programs of the processor, driven in-process through the
// framework's exporter: the declared table, and what each host write does
// to the stored value, the dirty flag, the edit revision, preview and the
// report mask.
#include "support/InProcessPlugin.hpp"

#include "ParameterSpecs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

using beatloom::testkit::InProcessPlugin;
using namespace beatloom;

namespace {

// Bit for the play parameter in reportMask, where bit n stands for parameter n.
constexpr uint64_t kPlayReportBit = uint64_t(1) << kParamPlay;
// NaN and the two infinities are the non-finite values that a write must ignore.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();

} // namespace

TEST(Parameters, DeclaredFromTheTableInOrder)
{
    InProcessPlugin host;
    DISTRHO::PluginExporter& exporter = host.exporter();
    ASSERT_EQ(exporter.getParameterCount(), kParameterTotal);
    for (uint32_t i = 0; i < kParameterTotal; ++i) {
        SCOPED_TRACE(kParameterSpecs[i].symbol);
        const ParameterSpec& spec = kParameterSpecs[i];
        EXPECT_STREQ(exporter.getParameterName(i).buffer(), spec.name);
        EXPECT_STREQ(exporter.getParameterSymbol(i).buffer(), spec.symbol);
        EXPECT_STREQ(exporter.getParameterUnit(i).buffer(), spec.unit);
        EXPECT_STREQ(exporter.getParameterShortName(i).buffer(), "");
        EXPECT_STREQ(exporter.getParameterDescription(i).buffer(), "");
        EXPECT_EQ(exporter.getParameterRanges(i).min, spec.minimum);
        EXPECT_EQ(exporter.getParameterRanges(i).max, spec.maximum);
        EXPECT_EQ(exporter.getParameterRanges(i).def, spec.defaultValue);
        EXPECT_EQ(exporter.getParameterDesignation(i), DISTRHO::kParameterDesignationNull);
        EXPECT_EQ(exporter.getParameterEnumValues(i).count, 0u);
        // Outputs carry only the output hint and lose automatable, while switches and integers use
        // the literal masks checked here.
        uint32_t hints = DISTRHO::kParameterIsAutomatable;
        if (i >= kFirstOutputParameter)
            hints = DISTRHO::kParameterIsOutput;
        else if (isBooleanParameter(i))
            hints = 7;
        else if (isIntegerParameter(i))
            hints = 5;
        EXPECT_EQ(exporter.getParameterHints(i), hints);
    }
}

TEST(Parameters, IndexSetsByName)
{
    const std::set<uint32_t> integers = {kParamMode, kParamBars, kParamMaxShift, kParamGate,
                                         kParamSeed, kParamSound, kParamVariation, kParamPlay,
                                         kParamLoop, kParamRecord, kParamBypass, kParamDrumsMute};
    const std::set<uint32_t> switches = {kParamGate, kParamPlay, kParamLoop, kParamRecord, kParamBypass, kParamDrumsMute};
    const std::set<uint32_t> generation = {kParamMode, kParamBars, kParamStrength, kParamAccent, kParamHumanize,
                                           kParamLength, kParamPreserve, kParamMaxShift, kParamGate, kParamSeed,
                                           kParamTempo, kParamOffset, kParamSensitivity};
    // The loop runs to 40, past kParameterTotal, so every predicate must also be false for indices
    // beyond the table.
    for (uint32_t i = 0; i < 40; ++i) {
        EXPECT_EQ(isIntegerParameter(i), integers.count(i) == 1) << i;
        EXPECT_EQ(isBooleanParameter(i), switches.count(i) == 1) << i;
        EXPECT_EQ(isGenerationParameter(i), generation.count(i) == 1) << i;
    }
}

TEST(Parameters, FreshInstanceReadsDefaults)
{
    InProcessPlugin host;
    DISTRHO::VelmoraPluginTestAccess plugin = host.plugin();
    for (uint32_t i = 0; i < kParameterTotal; ++i)
        EXPECT_EQ(plugin.getParameterValue(i), kParameterSpecs[i].defaultValue) << kParameterSpecs[i].symbol;
    // Dirty and status are read from dirtyFlag and statusCode. A fresh instance starts dirty with
    // status 0.
    EXPECT_EQ(plugin.getParameterValue(kParamDirty), 1.0f);
    EXPECT_EQ(plugin.getParameterValue(kParamStatus), 0.0f);
    // Reads at or past kParameterTotal return 0 rather than failing.
    EXPECT_EQ(plugin.getParameterValue(kParameterTotal), 0.0f);
    EXPECT_EQ(plugin.getParameterValue(1000), 0.0f);
    // A fresh instance has no pending reports and no edits.
    EXPECT_EQ(plugin.reportMask.load(), 0u);
    EXPECT_EQ(plugin.editRevision.load(), 0);
}

TEST(Parameters, StatusAndDirtyReadTheirSources)
{
    InProcessPlugin host;
    DISTRHO::VelmoraPluginTestAccess plugin = host.plugin();
    plugin.statusCode.store(6);
    plugin.dirtyFlag.store(false);
    EXPECT_EQ(plugin.getParameterValue(kParamStatus), 6.0f);
    EXPECT_EQ(plugin.getParameterValue(kParamDirty), 0.0f);
    // Their slots keep the defaults.
    EXPECT_EQ(plugin.parameterValues[kParamStatus].load(), 0.0f);
    EXPECT_EQ(plugin.parameterValues[kParamDirty].load(), 1.0f);
}

namespace {

// One host write and everything it should change. Before the write the
// dirty flag is cleared, the report mask is empty and "play" and "record"
// hold the given values.
struct WriteCase {
    // Label shown by SCOPED_TRACE when a case fails.
    const char* what;
    uint32_t index;
    float value;
    // Play slot stored before the write; -0 is one of the values used.
    float playBefore;
    float recordBefore;
    bool storesValue; // false: the slot keeps its value
    // Expected readback when storesValue is true.
    float stored;
    // Expected dirtyFlag after the write. It only turns true, because each case clears it first.
    bool dirty;
    // Expected rise of editRevision, either 0 or 1.
    int revisionStep;
    // Expected play slot afterwards; 0 means preview was stopped.
    float playAfter;
    // True when the play bit, and nothing else, must appear in reportMask.
    bool reportsPlay;
};

// A clamp that lands on the current value is no change. Mode -3 clamps to the default 0, and seed
// 0.5 rounds to the default 1, so neither marks dirty. Seed 0.49 rounds to 0, which differs, so it
// does. Tempo, offset and humanize are not integers, so 100.4, 0.25 and 2.5 stay as written. Level
// clamps -40 to -36 without marking dirty. Writing record on stops preview even if it was already
// on.
const WriteCase kWriteCases[] = {
    // Outputs and indices past the table are read-only for hosts.
    {"status written", kParamStatus, 5.0f, 1, 0, false, 0, false, 0, 1, false},
    {"position written", kParamPosition, 50.0f, 1, 0, false, 0, false, 0, 1, false},
    {"dirty written", kParamDirty, 0.0f, 1, 0, false, 0, false, 0, 1, false},
    {"outpeak written", kParamOutPeak, 0.0f, 1, 0, false, 0, false, 0, 1, false},
    {"index 26 written", kParameterTotal, 1.0f, 1, 0, false, 0, false, 0, 1, false},
    // Values that are not finite change nothing.
    {"strength NaN", kParamStrength, kNaN, 1, 0, false, 0, false, 0, 1, false},
    {"mode +inf", kParamMode, kInfinity, 1, 0, false, 0, false, 0, 1, false},
    {"tempo -inf", kParamTempo, -kInfinity, 1, 0, false, 0, false, 0, 1, false},
    {"play NaN", kParamPlay, kNaN, 1, 0, false, 0, false, 0, 1, false},
    {"record NaN", kParamRecord, kNaN, 1, 1, false, 0, false, 0, 1, false},
    // Clamping and rounding half away from zero for the integer set.
    {"mode 1.5", kParamMode, 1.5f, 0, 0, true, 2, true, 1, 0, false},
    {"mode -3", kParamMode, -3.0f, 0, 0, true, 0, false, 0, 0, false},
    {"tempo 100.4", kParamTempo, 100.4f, 0, 0, true, 100.4f, true, 1, 0, false},
    {"tempo 250", kParamTempo, 250.0f, 0, 0, true, 240, true, 1, 0, false},
    {"tempo 10", kParamTempo, 10.0f, 0, 0, true, 30, true, 1, 0, false},
    {"seed 2.5", kParamSeed, 2.5f, 0, 0, true, 3, true, 1, 0, false},
    {"seed 0.5", kParamSeed, 0.5f, 0, 0, true, 1, false, 0, 0, false},
    {"seed 0.49", kParamSeed, 0.49f, 0, 0, true, 0, true, 1, 0, false},
    {"seed 12000", kParamSeed, 12000.0f, 0, 0, true, 9999, true, 1, 0, false},
    {"bars 3.5", kParamBars, 3.5f, 0, 0, true, 4, true, 1, 0, false},
    {"maxshift 2.4", kParamMaxShift, 2.4f, 0, 0, true, 2, true, 1, 0, false},
    {"gate 0.49", kParamGate, 0.49f, 0, 0, true, 0, true, 1, 0, false},
    {"offset -7", kParamOffset, -7.0f, 0, 0, true, -4, true, 1, 0, false},
    {"offset 0.25", kParamOffset, 0.25f, 0, 0, true, 0.25f, true, 1, 0, false},
    {"humanize 2.5", kParamHumanize, 2.5f, 0, 0, true, 2.5f, true, 1, 0, false},
    {"level -40", kParamLevel, -40.0f, 0, 0, true, -36, false, 0, 0, false},
    // A generation change stops preview; the same value does nothing.
    {"strength changed while playing", kParamStrength, 20.0f, 1, 0, true, 20, true, 1, 0, true},
    {"strength unchanged while playing", kParamStrength, 75.0f, 1, 0, true, 75, false, 0, 1, false},
    {"strength 300 clamps to 100", kParamStrength, 300.0f, 1, 0, true, 100, true, 1, 0, true},
    {"offset changed while playing", kParamOffset, 1.0f, 1, 0, true, 1, true, 1, 0, true},
    {"sensitivity changed while playing", kParamSensitivity, 10.0f, 1, 0, true, 10, true, 1, 0, true},
    {"mode changed while playing", kParamMode, 2.0f, 1, 0, true, 2, true, 1, 0, true},
    // Listening settings only store.
    {"level changed while playing", kParamLevel, -3.0f, 1, 0, true, -3, false, 0, 1, false},
    {"drumslevel changed while playing", kParamDrumsLevel, -3.0f, 1, 0, true, -3, false, 0, 1, false},
    {"sound changed while playing", kParamSound, 2.0f, 1, 0, true, 2, false, 0, 1, false},
    {"loop changed while playing", kParamLoop, 0.0f, 1, 0, true, 0, false, 0, 1, false},
    {"bypass changed while playing", kParamBypass, 1.0f, 1, 0, true, 1, false, 0, 1, false},
    {"drumsmute changed while playing", kParamDrumsMute, 1.0f, 1, 0, true, 1, false, 0, 1, false},
    {"play switched off", kParamPlay, 0.0f, 1, 0, true, 0, false, 0, 0, false},
    {"play 7 clamps to 1", kParamPlay, 7.0f, 0, 0, true, 1, false, 0, 1, false},
    {"play -0 while off", kParamPlay, -0.0f, 0, 0, true, 0, false, 0, 0, false},
    // "variation" stops preview without making the proposals stale.
    {"variation changed while playing", kParamVariation, 2.0f, 1, 0, true, 2, false, 0, 0, true},
    {"variation unchanged while playing", kParamVariation, 0.0f, 1, 0, true, 0, false, 0, 1, false},
    {"variation changed while off", kParamVariation, 3.0f, 0, 0, true, 3, false, 0, 0, false},
    // Switching recording on stops preview, even when it was on already.
    {"record on while playing", kParamRecord, 1.0f, 1, 0, true, 1, false, 0, 0, true},
    {"record on again while playing", kParamRecord, 1.0f, 1, 1, true, 1, false, 0, 0, true},
    {"record 0.6 rounds on", kParamRecord, 0.6f, 1, 0, true, 1, false, 0, 0, true},
    {"record off while playing", kParamRecord, 0.0f, 1, 1, true, 0, false, 0, 1, false},
    {"record on while off", kParamRecord, 1.0f, 0, 0, true, 1, false, 0, 0, false},
    // A generation change with preview already off reports nothing.
    {"accent changed while off", kParamAccent, 10.0f, 0, 0, true, 10, true, 1, 0, false},
    // "play" held at -0 counts as off.
    {"strength changed with play -0", kParamStrength, 20.0f, -0.0f, 0, true, 20, true, 1, 0, false},
};

} // namespace

TEST(Parameters, HostWritesTable)
{
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh instance, so no state carries from one case to the next.
        InProcessPlugin host;
        DISTRHO::VelmoraPluginTestAccess plugin = host.plugin();
        plugin.parameterValues[kParamPlay].store(c.playBefore);
        plugin.parameterValues[kParamRecord].store(c.recordBefore);
        plugin.dirtyFlag.store(false);
        plugin.reportMask.store(0);
        // A nonzero status lets the final check show that no write, including one aimed at the
        // status index, resets it.
        plugin.statusCode.store(3);
        const int32_t revision = plugin.editRevision.load();
        // Indices past the table have no readable slot, so their before value stays unused.
        const float before = c.index < kParameterTotal ? plugin.getParameterValue(c.index) : 0.0f;

        plugin.setParameterValue(c.index, c.value);

        if (c.index < kParameterTotal) {
            const float now = plugin.getParameterValue(c.index);
            if (c.storesValue)
                EXPECT_EQ(now, c.stored);
            else
                EXPECT_EQ(now, before);
        }
        EXPECT_EQ(plugin.dirtyFlag.load(), c.dirty);
        EXPECT_EQ(plugin.editRevision.load() - revision, c.revisionStep);
        // When play itself is written and stored, its slot is already checked against stored, so
        // playAfter is checked only in the other cases.
        if (c.index != kParamPlay || !c.storesValue) {
            EXPECT_EQ(plugin.parameterValues[kParamPlay].load(), c.playAfter);
        }
        EXPECT_EQ(plugin.reportMask.load(), c.reportsPlay ? kPlayReportBit : 0u);
        EXPECT_EQ(plugin.getParameterValue(kParamStatus), 3.0f);
        // No other slot moved.
        for (uint32_t i = 0; i < kParameterTotal; ++i) {
            // Skipped are the written slot, the play and record slots set by the case, and the
            // status and dirty slots, which are checked through their own sources.
            if (i == c.index || i == kParamPlay || i == kParamRecord || i == kParamStatus || i == kParamDirty)
                continue;
            // Every remaining slot must still hold its table default, since the instance is fresh.
            EXPECT_EQ(plugin.parameterValues[i].load(), kParameterSpecs[i].defaultValue) << kParameterSpecs[i].symbol;
        }
    }
}

TEST(Parameters, ReportBitsAccumulateWithOtherBits)
{
    InProcessPlugin host;
    DISTRHO::VelmoraPluginTestAccess plugin = host.plugin();
    const uint64_t tempoBit = uint64_t(1) << kParamTempo;
    // A tempo bit already pending must survive: stopping preview ORs the play bit in alongside it.
    plugin.reportMask.store(tempoBit);
    plugin.setParameterValue(kParamPlay, 1.0f);
    plugin.setParameterValue(kParamStrength, 0.0f);
    EXPECT_EQ(plugin.reportMask.load(), tempoBit | kPlayReportBit);
    // Preview is already off: a second change reports nothing new.
    plugin.reportMask.store(0);
    // Strength changes again, but play is already 0, so no bit is added.
    plugin.setParameterValue(kParamStrength, 1.0f);
    EXPECT_EQ(plugin.reportMask.load(), 0u);
}

TEST(Parameters, ExporterRoutesHostWritesToTheProcessor)
{
    InProcessPlugin host;
    // The exporter forwards to the processor's own rounding, so 1.6 reads back as mode 2.
    host.exporter().setParameterValue(kParamMode, 1.6f);
    EXPECT_EQ(host.exporter().getParameterValue(kParamMode), 2.0f);
    // A status write through the exporter is dropped, and the reading stays at the fresh
    // statusCode of 0.
    host.exporter().setParameterValue(kParamStatus, 4.0f);
    EXPECT_EQ(host.exporter().getParameterValue(kParamStatus), 0.0f);
}

TEST(Programs, NamesInOrder)
{
    InProcessPlugin host;
    // Exactly three programs, one per mode name in the table.
    ASSERT_EQ(host.exporter().getProgramCount(), 3u);
    EXPECT_STREQ(host.exporter().getProgramName(0).buffer(), "Seguir");
    EXPECT_STREQ(host.exporter().getProgramName(1).buffer(), "Responder");
    EXPECT_STREQ(host.exporter().getProgramName(2).buffer(), "Sincopar");
}

namespace {

struct ProgramCase {
    const char* what;
    // Mode slot stored before the load.
    float modeBefore;
    // Program index passed to loadProgram; 3 and 1000 lie past the three programs.
    uint32_t program;
    // Expected mode after the load.
    float modeAfter;
    bool dirty;
    int revisionStep;
    // True when the load must stop preview and report play. These cases pair it with dirty and a
    // revision step of 1.
    bool reportsPlay;
};

// Program n selects mode n and counts as a host mode change. From a different mode it marks dirty,
// raises the revision by 1, clears play and reports it. Loading the current mode, or an index past
// the table, changes nothing.
const ProgramCase kProgramCases[] = {
    {"Seguir from Seguir", 0, 0, 0, false, 0, false},
    {"Responder from Seguir", 0, 1, 1, true, 1, true},
    {"Sincopar from Seguir", 0, 2, 2, true, 1, true},
    {"Sincopar from Sincopar", 2, 2, 2, false, 0, false},
    {"Seguir from Responder", 1, 0, 0, true, 1, true},
    {"program 3 does nothing", 1, 3, 1, false, 0, false},
    {"program 1000 does nothing", 1, 1000, 1, false, 0, false},
};

} // namespace

TEST(Programs, LoadingSelectsTheModeLikeAHostChange)
{
    for (const ProgramCase& c : kProgramCases) {
        SCOPED_TRACE(c.what);
        InProcessPlugin host;
        DISTRHO::VelmoraPluginTestAccess plugin = host.plugin();
        plugin.parameterValues[kParamMode].store(c.modeBefore);
        // Play starts on in every case, so a load that stops preview shows up as a cleared slot.
        plugin.parameterValues[kParamPlay].store(1.0f);
        plugin.dirtyFlag.store(false);
        const int32_t revision = plugin.editRevision.load();

        host.exporter().loadProgram(c.program);

        EXPECT_EQ(plugin.getParameterValue(kParamMode), c.modeAfter);
        EXPECT_EQ(plugin.dirtyFlag.load(), c.dirty);
        EXPECT_EQ(plugin.editRevision.load() - revision, c.revisionStep);
        // The play slot is cleared exactly when the report bit is set, and stays at 1 otherwise.
        EXPECT_EQ(plugin.parameterValues[kParamPlay].load(), c.reportsPlay ? 0.0f : 1.0f);
        EXPECT_EQ(plugin.reportMask.load(), c.reportsPlay ? kPlayReportBit : 0u);
    }
}

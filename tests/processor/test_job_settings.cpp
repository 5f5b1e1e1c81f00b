/*
 * Checks the shared parameter table for consistency and tests how generationSettingsOf turns a
 * JobSettings into typed GenerationSettings. A JobSettings here is the raw float for each
 * parameter plus a lock set. The defaults helper builds a baseline job from each table row's
 * default. Each case then changes one slot and compares the mode, bars, maxShift, gate and seed
 * read back from it, including values between steps and NaN.
 */
#include "JobSettings.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace beatloom;

namespace {

// Only the values array is filled, one slot per table row; every other field keeps what default
// construction gives it.
JobSettings defaults()
{
    JobSettings s;
    for (uint32_t i = 0; i < kParameterTotal; ++i)
        s.values[i] = kParameterSpecs[i].defaultValue;
    return s;
}

} // namespace

TEST(ParameterTable, RowsAgreeWithTheirKinds)
{
    for (uint32_t i = 0; i < kParameterTotal; ++i) {
        const ParameterSpec& row = kParameterSpecs[i];
        SCOPED_TRACE(row.symbol);
        EXPECT_LT(row.minimum, row.maximum);
        EXPECT_GE(row.defaultValue, row.minimum);
        EXPECT_LE(row.defaultValue, row.maximum);
        // Outputs must form one unbroken tail starting at kFirstOutputParameter, so a single index
        // comparison separates inputs from outputs.
        EXPECT_EQ(row.kind == ParameterKind::output, i >= kFirstOutputParameter);
        if (row.kind == ParameterKind::output) {
            EXPECT_FALSE(row.generation);
        }
        if (row.kind == ParameterKind::toggle) {
            EXPECT_EQ(row.minimum, 0.0f);
            EXPECT_EQ(row.maximum, 1.0f);
        }
        // Named values and cycles cover every step of an integer range, from the minimum.
        const float steps = row.maximum - row.minimum + 1.0f;
        // For a row ranging 0 to 2, steps is 3, so a named-value list must hold exactly three
        // names.
        if (row.values.count != 0) {
            EXPECT_EQ(row.kind, ParameterKind::integer);
            EXPECT_EQ(static_cast<float>(row.values.count), steps);
        }
        // A cycle must start at zero and span the whole range, so a 0 to 3 row needs a cycle
        // length of 4.
        if (row.cycleLength != 0) {
            EXPECT_EQ(row.kind, ParameterKind::integer);
            EXPECT_EQ(row.minimum, 0.0f);
            EXPECT_EQ(static_cast<float>(row.cycleLength), steps);
        }
        EXPECT_GE(row.dragStep, 0.0f);
    }
    // The program count must match the number of names on the mode row, so adding a mode without a
    // program fails here.
    EXPECT_EQ(kProgramCount, kParameterSpecs[kParamMode].values.count);
}

TEST(JobSettings, GenerationSettingsReadTheParameters)
{
    JobSettings job = defaults();
    job.locks = {4, 9};
    // With every slot at its default, these expectations pin the table default behind each field,
    // and the locks pass through unchanged.
    const GenerationSettings s = generationSettingsOf(job);
    EXPECT_EQ(s.mode, RhythmMode::follow);
    EXPECT_EQ(s.bars, 0);
    EXPECT_EQ(s.strength, 75.0);
    EXPECT_EQ(s.accent, 45.0f);
    EXPECT_EQ(s.humanize, 3.0);
    EXPECT_EQ(s.lengthPercent, 100.0);
    EXPECT_EQ(s.preserve, 65.0);
    EXPECT_EQ(s.maxShift, 0.25);
    EXPECT_TRUE(s.gate);
    EXPECT_EQ(s.seed, 1u);
    EXPECT_EQ(s.tempo, 100.0);
    EXPECT_EQ(s.offset, 0.0);
    EXPECT_EQ(s.locks, (LockSet{4, 9}));

    // Values between the steps, as a host may send before the processor rounds them.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        uint32_t index;
        float value;
        RhythmMode mode;
        int bars;
        double maxShift;
        bool gate;
        uint32_t seed;
    };
    // Mode rounds half up, with 0.49 giving follow, and 0.5 and 1.49 giving answer. Bars and seed
    // truncate, so 3.9 gives 3 and 9999.9 gives 9999. A NaN bars value reads as 0. MaxShift maps 0
    // to 0.125 and clamps 3.7 to 1.0. Gate is on only above 0.5. A seed of -1 comes back as
    // 0xFFFFFFFF.
    const Case cases[] = {
        {kParamMode, 0.49f, RhythmMode::follow, 0, 0.25, true, 1},
        {kParamMode, 0.5f, RhythmMode::answer, 0, 0.25, true, 1},
        {kParamMode, 1.49f, RhythmMode::answer, 0, 0.25, true, 1},
        {kParamMode, 1.5f, RhythmMode::syncopate, 0, 0.25, true, 1},
        {kParamBars, 3.9f, RhythmMode::follow, 3, 0.25, true, 1},
        {kParamBars, nan, RhythmMode::follow, 0, 0.25, true, 1},
        {kParamMaxShift, 0.0f, RhythmMode::follow, 0, 0.125, true, 1},
        {kParamMaxShift, 3.7f, RhythmMode::follow, 0, 1.0, true, 1},
        {kParamGate, 0.5f, RhythmMode::follow, 0, 0.25, false, 1},
        {kParamGate, 0.51f, RhythmMode::follow, 0, 0.25, true, 1},
        {kParamSeed, 9999.9f, RhythmMode::follow, 0, 0.25, true, 9999},
        {kParamSeed, -1.0f, RhythmMode::follow, 0, 0.25, true, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        JobSettings raw = defaults();
        raw.values[c.index] = c.value;
        const GenerationSettings got = generationSettingsOf(raw);
        // The trace names the symbol and the value, so a failing case identifies itself.
        SCOPED_TRACE(std::string(kParameterSpecs[c.index].symbol) + " " + std::to_string(c.value));
        EXPECT_EQ(got.mode, c.mode);
        EXPECT_EQ(got.bars, c.bars);
        EXPECT_EQ(got.maxShift, c.maxShift);
        EXPECT_EQ(got.gate, c.gate);
        EXPECT_EQ(got.seed, c.seed);
    }
}

/*
 * Connects the parameter table to the host's parameter interface and holds the live values as
 * atomics. Inputs are refused if finite checks fail, then clamped and exchanged into
 * parameterValues. A real change to a generation row marks the proposals stale, bumps editRevision
 * and stops the preview. Output rows cannot be set from outside, and dirty and status are answered
 * from their own atomics rather than from the value array. Switching a parameter off records its
 * index in reportMask.
 */
#include "VelmoraPlugin.hpp"

#include <chrono>
#include <cmath>

START_NAMESPACE_DISTRHO

using namespace beatloom;

// Monotonic milliseconds, compared against restoreWindowEndMs, which is opened when saved notes
// are restored.
int64_t steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void VelmoraPlugin::initParameter(uint32_t index, Parameter& parameter)
{
    if (index >= kParameterTotal)
        return;
    const ParameterSpec& spec = kParameterSpecs[index];
    parameter.name = spec.name;
    parameter.symbol = spec.symbol;
    parameter.unit = spec.unit;
    parameter.ranges.min = spec.minimum;
    parameter.ranges.max = spec.maximum;
    parameter.ranges.def = spec.defaultValue;
    // Outputs close the table, so one comparison finds them; toggles are tested before integers
    // because isIntegerParameter is also true for toggles.
    if (index >= kFirstOutputParameter)
        parameter.hints = kParameterIsOutput;
    else if (isBooleanParameter(index))
        parameter.hints = kParameterIsAutomatable | kParameterIsInteger | kParameterIsBoolean;
    else if (isIntegerParameter(index))
        parameter.hints = kParameterIsAutomatable | kParameterIsInteger;
    else
        parameter.hints = kParameterIsAutomatable;
}

void VelmoraPlugin::initProgramName(uint32_t index, String& programName)
{
    if (index < kProgramCount)
        programName = kModeNames[index];
}

float VelmoraPlugin::getParameterValue(uint32_t index) const
{
    if (index == kParamDirty)
        return dirtyFlag.load() ? 1.0f : 0.0f;
    if (index == kParamStatus)
        return static_cast<float>(statusCode.load());
    if (index < kParameterTotal)
        return parameterValues[index].load();
    return 0.0f;
}

void VelmoraPlugin::setParameterValue(uint32_t index, float value)
{
    // Outputs and NaN or infinite values are dropped here, because clampParameterValue expects a
    // finite value.
    if (index >= kFirstOutputParameter || !std::isfinite(value))
        return;
    value = clampParameterValue(index, value);
    // exchange returns the old value in the same atomic step, so only a real change has effects:
    // setting tempo from 100 to 100 changes nothing.
    const float previous = parameterValues[index].exchange(value);
    if (value != previous) {
        if (isGenerationParameter(index)) {
            dirtyFlag.store(true);
            editRevision.fetch_add(1);
            switchPreviewOff();
            // A generation change arriving within the window after restored notes is flagged in
            // restoredParametersChanged.
            if (steadyMilliseconds() < restoreWindowEndMs.load())
                restoredParametersChanged.store(true);
        } else if (index == kParamVariation) {
            switchPreviewOff();
        }
    }
    // Arming record stops the preview even when record was already on.
    if (index == kParamRecord && value > 0.5f)
        switchPreviewOff();
}

void VelmoraPlugin::loadProgram(uint32_t index)
{
    if (index < kProgramCount)
        setParameterValue(kParamMode, static_cast<float>(index));
}

void VelmoraPlugin::switchParameterOff(uint32_t index)
{
    // The mask bit is set only when the value was nonzero; the shift needs an index below 64,
    // which the 26-row table keeps.
    if (parameterValues[index].exchange(0.0f) != 0.0f)
        reportMask.fetch_or(uint64_t(1) << index);
}

void VelmoraPlugin::switchPreviewOff()
{
    switchParameterOff(kParamPlay);
}

END_NAMESPACE_DISTRHO

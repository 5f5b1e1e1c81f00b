// The one table of the plug-in's 26 parameters, shared by processor and editor.
// Framework-free so the editor's logic and the tests can use it directly.
#pragma once

#include <cstdint>

namespace beatloom {

struct ParameterSpec {
    const char* name;
    const char* symbol;
    const char* unit;
    float minimum;
    float maximum;
    float defaultValue;
};

constexpr uint32_t kParameterTotal = 26;
constexpr uint32_t kFirstOutputParameter = 22;

enum ParameterIndex : uint32_t {
    kParamMode = 0,
    kParamBars,
    kParamStrength,
    kParamAccent,
    kParamHumanize,
    kParamLength,
    kParamPreserve,
    kParamMaxShift,
    kParamGate,
    kParamSeed,
    kParamTempo,
    kParamSound,
    kParamLevel,
    kParamVariation,
    kParamPlay,
    kParamLoop,
    kParamRecord,
    kParamBypass,
    kParamDrumsLevel,
    kParamDrumsMute,
    kParamOffset,
    kParamSensitivity,
    kParamPosition,
    kParamStatus,
    kParamDirty,
    kParamOutPeak,
};

extern const ParameterSpec kParameterSpecs[kParameterTotal];

// Bit i stands for parameter i.
constexpr uint32_t kIntegerParameterMask = 0xBEB83;
constexpr uint32_t kBooleanParameterMask = 0xBC100;
constexpr uint32_t kGenerationParameterMask = 0x7FF | (1u << kParamOffset) | (1u << kParamSensitivity);

inline bool isIntegerParameter(uint32_t index) { return index < 32 && ((kIntegerParameterMask >> index) & 1u); }
inline bool isBooleanParameter(uint32_t index) { return index < 32 && ((kBooleanParameterMask >> index) & 1u); }
inline bool isGenerationParameter(uint32_t index) { return index < 32 && ((kGenerationParameterMask >> index) & 1u); }

constexpr uint32_t kProgramCount = 3;
extern const char* const kProgramNames[kProgramCount];

// Clamps into the row's range and rounds integer parameters half away from
// zero. The caller has already refused non-finite values.
float clampParameterValue(uint32_t index, float value);

} // namespace beatloom

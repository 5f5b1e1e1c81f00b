// The one table of the plug-in's parameters: one row per parameter with
// everything about it, read by the processor, the editor and the tests.
// Framework-free and constexpr, so the editor's logic and the tests use it
// without linking anything.
#pragma once

#include <cstdint>
#include <iterator>

namespace beatloom {

enum class ParameterKind {
    continuous,
    integer, // stepped, rounded half away from zero
    toggle,  // integer 0 or 1, on above 0.5
    output,  // written by the processor, read by the host and the editor
};

// The names of an integer parameter's values, one per step from the minimum.
struct ValueNames {
    const char* const* names = nullptr;
    uint32_t count = 0;
};

template <uint32_t N>
constexpr ValueNames valueNames(const char* const (&names)[N])
{
    return {names, N};
}

struct ParameterSpec {
    const char* name;
    const char* symbol;
    const char* unit;
    float minimum;
    float maximum;
    float defaultValue;
    ParameterKind kind;
    bool generation;        // a change makes the shown proposals stale
    ValueNames values;      // empty when the editor formats the number instead
    float dragStep;         // value change per canvas unit of vertical drag; 0: (maximum - minimum) / 180
    uint32_t cycleLength;   // a press steps the value modulo this; 0: not cycled by a press
};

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

// The modes double as the plug-in's programs.
inline constexpr const char* kModeNames[] = {"Seguir", "Responder", "Sincopar"};
inline constexpr const char* kBarsNames[] = {"AUTO", "1 COMPAS", "2 COMPASES", "4 COMPASES", "8 COMPASES"};
inline constexpr const char* kMaxShiftNames[] = {"1/32", "1/16", "1/8", "1/4"};
inline constexpr const char* kSoundNames[] = {"Piano guia", "Pluck", "Seno suave"};
inline constexpr const char* kVariationNames[] = {"ORIGINAL", "1 / CERCANA", "2 / ALTERNATIVA", "3 / EXPLORAR"};

// In ParameterIndex order.
inline constexpr ParameterSpec kParameterSpecs[] = {
    // name, symbol, unit, minimum, maximum, default, kind, generation, value names, drag step, cycle
    {"Modo", "mode", "", 0.0f, 2.0f, 0.0f, ParameterKind::integer, true, valueNames(kModeNames), 0.0f, 3},
    {"Compases del loop", "bars", "", 0.0f, 4.0f, 0.0f, ParameterKind::integer, true, valueNames(kBarsNames), 0.0f, 5},
    {"Conectar ritmo", "strength", "%", 0.0f, 100.0f, 75.0f, ParameterKind::continuous, true, ValueNames{}, 0.0f, 0},
    {"Seguir acentos", "accent", "%", 0.0f, 100.0f, 45.0f, ParameterKind::continuous, true, ValueNames{}, 0.0f, 0},
    {"Humanizar", "humanize", "ms", 0.0f, 20.0f, 3.0f, ParameterKind::continuous, true, ValueNames{}, 0.0f, 0},
    {"Duracion", "length", "%", 25.0f, 175.0f, 100.0f, ParameterKind::continuous, true, ValueNames{}, 0.0f, 0},
    {"Conservar idea", "preserve", "%", 0.0f, 100.0f, 65.0f, ParameterKind::continuous, true, ValueNames{}, 0.0f, 0},
    {"Movimiento maximo", "maxshift", "", 0.0f, 3.0f, 1.0f, ParameterKind::integer, true, valueNames(kMaxShiftNames), 0.0f, 4},
    {"Ajustar colas", "gate", "", 0.0f, 1.0f, 1.0f, ParameterKind::toggle, true, ValueNames{}, 0.0f, 0},
    {"Variacion", "seed", "", 0.0f, 9999.0f, 1.0f, ParameterKind::integer, true, ValueNames{}, 0.0f, 10000},
    {"Tempo", "tempo", "BPM", 30.0f, 240.0f, 100.0f, ParameterKind::continuous, true, ValueNames{}, 1.0f, 0},
    {"Sonido guia", "sound", "", 0.0f, 2.0f, 0.0f, ParameterKind::integer, false, valueNames(kSoundNames), 0.0f, 3},
    {"Escucha melodia", "level", "dB", -36.0f, 0.0f, -15.0f, ParameterKind::continuous, false, ValueNames{}, 0.2f, 0},
    {"Propuesta", "variation", "", 0.0f, 3.0f, 0.0f, ParameterKind::integer, false, valueNames(kVariationNames), 0.0f, 0},
    {"Escuchar", "play", "", 0.0f, 1.0f, 0.0f, ParameterKind::toggle, false, ValueNames{}, 0.0f, 0},
    {"Repetir", "loop", "", 0.0f, 1.0f, 1.0f, ParameterKind::toggle, false, ValueNames{}, 0.0f, 0},
    {"Grabar MIDI", "record", "", 0.0f, 1.0f, 0.0f, ParameterKind::toggle, false, ValueNames{}, 0.0f, 0},
    {"Silenciar", "bypass", "", 0.0f, 1.0f, 0.0f, ParameterKind::toggle, false, ValueNames{}, 0.0f, 0},
    {"Escucha drums", "drumslevel", "dB", -36.0f, 0.0f, -15.0f, ParameterKind::continuous, false, ValueNames{}, 0.2f, 0},
    {"Silenciar drums", "drumsmute", "", 0.0f, 1.0f, 0.0f, ParameterKind::toggle, false, ValueNames{}, 0.0f, 0},
    {"Desfase drums", "offset", "beats", -4.0f, 4.0f, 0.0f, ParameterKind::continuous, true, ValueNames{}, 0.01f, 0},
    {"Deteccion", "sensitivity", "%", 0.0f, 100.0f, 55.0f, ParameterKind::continuous, true, ValueNames{}, 0.0f, 0},
    {"Posicion", "position", "%", 0.0f, 100.0f, 0.0f, ParameterKind::output, false, ValueNames{}, 0.0f, 0},
    {"Estado", "status", "", 0.0f, 9.0f, 0.0f, ParameterKind::output, false, ValueNames{}, 0.0f, 0},
    {"Pendiente", "dirty", "", 0.0f, 1.0f, 1.0f, ParameterKind::output, false, ValueNames{}, 0.0f, 0},
    {"Pico salida", "outpeak", "dB", -90.0f, 12.0f, -90.0f, ParameterKind::output, false, ValueNames{}, 0.0f, 0},
};

constexpr uint32_t kParameterTotal = static_cast<uint32_t>(std::size(kParameterSpecs));
static_assert(kParameterTotal == kParamOutPeak + 1, "one row per ParameterIndex");

// The outputs close the table, so every index below this one is an input.
constexpr uint32_t firstOutputParameter()
{
    uint32_t first = kParameterTotal;
    while (first > 0 && kParameterSpecs[first - 1].kind == ParameterKind::output)
        --first;
    return first;
}
constexpr uint32_t kFirstOutputParameter = firstOutputParameter();

constexpr uint32_t kProgramCount = static_cast<uint32_t>(std::size(kModeNames));

constexpr bool isIntegerParameter(uint32_t index)
{
    return index < kParameterTotal && (kParameterSpecs[index].kind == ParameterKind::integer ||
                                       kParameterSpecs[index].kind == ParameterKind::toggle);
}
constexpr bool isBooleanParameter(uint32_t index)
{
    return index < kParameterTotal && kParameterSpecs[index].kind == ParameterKind::toggle;
}
constexpr bool isGenerationParameter(uint32_t index)
{
    return index < kParameterTotal && kParameterSpecs[index].generation;
}

// Clamps into the row's range and rounds integer parameters half away from
// zero. The caller has already refused non-finite values.
float clampParameterValue(uint32_t index, float value);

} // namespace beatloom

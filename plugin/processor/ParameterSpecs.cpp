#include "ParameterSpecs.hpp"

#include <algorithm>
#include <cmath>

namespace beatloom {

const ParameterSpec kParameterSpecs[kParameterTotal] = {
    {"Modo", "mode", "", 0.0f, 2.0f, 0.0f},
    {"Compases del loop", "bars", "", 0.0f, 4.0f, 0.0f},
    {"Conectar ritmo", "strength", "%", 0.0f, 100.0f, 75.0f},
    {"Seguir acentos", "accent", "%", 0.0f, 100.0f, 45.0f},
    {"Humanizar", "humanize", "ms", 0.0f, 20.0f, 3.0f},
    {"Duracion", "length", "%", 25.0f, 175.0f, 100.0f},
    {"Conservar idea", "preserve", "%", 0.0f, 100.0f, 65.0f},
    {"Movimiento maximo", "maxshift", "", 0.0f, 3.0f, 1.0f},
    {"Ajustar colas", "gate", "", 0.0f, 1.0f, 1.0f},
    {"Variacion", "seed", "", 0.0f, 9999.0f, 1.0f},
    {"Tempo", "tempo", "BPM", 30.0f, 240.0f, 100.0f},
    {"Sonido guia", "sound", "", 0.0f, 2.0f, 0.0f},
    {"Escucha melodia", "level", "dB", -36.0f, 0.0f, -15.0f},
    {"Propuesta", "variation", "", 0.0f, 3.0f, 0.0f},
    {"Escuchar", "play", "", 0.0f, 1.0f, 0.0f},
    {"Repetir", "loop", "", 0.0f, 1.0f, 1.0f},
    {"Grabar MIDI", "record", "", 0.0f, 1.0f, 0.0f},
    {"Silenciar", "bypass", "", 0.0f, 1.0f, 0.0f},
    {"Escucha drums", "drumslevel", "dB", -36.0f, 0.0f, -15.0f},
    {"Silenciar drums", "drumsmute", "", 0.0f, 1.0f, 0.0f},
    {"Desfase drums", "offset", "beats", -4.0f, 4.0f, 0.0f},
    {"Deteccion", "sensitivity", "%", 0.0f, 100.0f, 55.0f},
    {"Posicion", "position", "%", 0.0f, 100.0f, 0.0f},
    {"Estado", "status", "", 0.0f, 9.0f, 0.0f},
    {"Pendiente", "dirty", "", 0.0f, 1.0f, 1.0f},
    {"Pico salida", "outpeak", "dB", -90.0f, 12.0f, -90.0f},
};

const char* const kProgramNames[kProgramCount] = {"Seguir", "Responder", "Sincopar"};

float clampParameterValue(uint32_t index, float value)
{
    const ParameterSpec& spec = kParameterSpecs[index];
    value = std::max(std::min(value, spec.maximum), spec.minimum);
    if (isIntegerParameter(index))
        value = std::round(value); // half away from zero
    return value;
}

} // namespace beatloom

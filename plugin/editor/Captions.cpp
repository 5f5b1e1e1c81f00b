#include "Captions.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace beatloom {

namespace {

constexpr size_t kShownNameBytes = 25;

bool on(float value) { return value > 0.5f; }

ButtonFace face(float x, float y, float width, const char* caption, bool active)
{
    ButtonFace b;
    b.x = x;
    b.y = y;
    b.width = width;
    std::snprintf(b.caption, sizeof b.caption, "%s", caption);
    b.active = active;
    return b;
}

ButtonFace formatted(float x, float y, float width, const char* format, float value)
{
    ButtonFace b = face(x, y, width, "", false);
    formatText(b.caption, sizeof b.caption, format, value);
    return b;
}

} // namespace

void formatText(char* buf, size_t size, const char* format, double value)
{
    if (buf == nullptr || size == 0)
        return;
    std::snprintf(buf, size, format, value);
}

size_t nameIndex(float value, size_t count)
{
    if (count == 0 || !(value >= 1.0f))
        return 0; // NaN, negatives and 0..1
    if (value >= static_cast<float>(count - 1))
        return count - 1;
    return static_cast<size_t>(value);
}

const char* valueName(uint32_t index, float value)
{
    const ValueNames& names = kParameterSpecs[index].values;
    return names.names[nameIndex(value, names.count)];
}

std::array<ButtonFace, kTopButtonCount> topButtons(const EditorState& s)
{
    const auto& m = s.params;
    const bool recording = on(m[kParamRecord]);
    const bool gate = on(m[kParamGate]);
    return {{
        face(35, kTopRowY, 145, "IMPORTAR .MID", false),
        face(190, kTopRowY, 150, recording ? "DETENER GRABACION" : "GRABAR MIDI", recording),
        face(350, kTopRowY, 110, valueName(kParamMode, m[kParamMode]), false),
        face(470, kTopRowY, 180, valueName(kParamBars, m[kParamBars]), false),
        face(660, kTopRowY, 165, gate ? "AJUSTAR COLAS: SI" : "AJUSTAR COLAS: NO", gate),
        face(835, kTopRowY, 210, "GENERAR 3 PROPUESTAS", true),
        face(35, kDrumRowY, 190, "CARGAR DRUMS WAV", false),
        formatted(520, kDrumRowY, 160, "DESFASE %+.2f", m[kParamOffset]),
        formatted(690, kDrumRowY, 135, "DETECCION %.0f", m[kParamSensitivity]),
        formatted(835, kDrumRowY, 210, "DRUMS %+.0f dB", m[kParamDrumsLevel]),
    }};
}

std::array<ButtonFace, kMiddleButtonCount> middleButtons(const EditorState& s)
{
    const auto& m = s.params;
    ButtonFace maxShift = face(35, kMiddleRowY, 175, "", false);
    std::snprintf(maxShift.caption, sizeof maxShift.caption, "MAX: %s", valueName(kParamMaxShift, m[kParamMaxShift]));
    return {{
        maxShift,
        formatted(220, kMiddleRowY, 150, "TEMPO %.0f BPM", m[kParamTempo]),
        face(380, kMiddleRowY, 190, valueName(kParamSound, m[kParamSound]), false),
        face(580, kMiddleRowY, 145, "OTRA VARIANTE", false),
        face(735, kMiddleRowY, 150, s.regionMode ? "ARRASTRA TRAMO" : "BLOQUEAR TRAMO", s.regionMode),
        face(895, kMiddleRowY, 150, "DESBLOQUEAR TODO", false),
    }};
}

std::array<ButtonFace, kBottomButtonCount> bottomButtons(const EditorState& s)
{
    const auto& m = s.params;
    std::array<ButtonFace, kBottomButtonCount> b;
    const size_t shownTab = nameIndex(m[kParamVariation], kTabCount);
    for (size_t i = 0; i < kTabCount; ++i)
        b[i] = face(kTabLeft + kTabPitch * static_cast<float>(i), kTabRowY, kTabWidth, kVariationNames[i], i == shownTab);
    const bool playing = on(m[kParamPlay]);
    const bool looping = on(m[kParamLoop]);
    const bool drumsMuted = on(m[kParamDrumsMute]);
    const bool muted = on(m[kParamBypass]);
    b[4] = face(35, kTransportRowY, 145, playing ? "PAUSAR" : "ESCUCHAR", playing);
    b[5] = face(190, kTransportRowY, 100, "INICIO", false);
    b[6] = face(300, kTransportRowY, 120, looping ? "REPETIR: SI" : "REPETIR: NO", looping);
    b[7] = face(430, kTransportRowY, 180, drumsMuted ? "DRUMS: NO" : "DRUMS: SI", m[kParamDrumsMute] < 0.5f);
    b[8] = face(620, kTransportRowY, 160, "GUARDAR .MID", true);
    b[9] = formatted(790, kTransportRowY, 150, "ESCUCHA %+.0f dB", m[kParamLevel]);
    b[10] = face(950, kTransportRowY, 95, muted ? "MUDO" : "SONIDO", muted);
    return b;
}

std::string drumsNameCaption(const EditorState& s)
{
    if (s.drumsName.empty())
        return "Carga un loop de drums";
    return s.drumsName.substr(0, kShownNameBytes);
}

KnobFace knobFace(const EditorState& s, const KnobSpec& knob)
{
    const ParameterSpec& row = kParameterSpecs[knob.parameter];
    const float v = s.params[static_cast<size_t>(knob.parameter)];
    KnobFace f;
    f.normalized = (v - row.minimum) / (row.maximum - row.minimum);
    formatText(f.value, sizeof f.value, knob.parameter == kParamHumanize ? "%.0f ms" : "%.0f%%", v);
    return f;
}

std::string sourceLaneCaption(const EditorState& s)
{
    return "TU ORIGINAL / clic en una nota para bloquearla / verde = protegida (" +
           std::to_string(s.locks.size()) + ")";
}

void resultLaneCaption(const EditorState& s, char* buf, size_t size)
{
    formatText(buf, size, "RESULTADO / marcas naranjas: golpes de drums / %.0f%%", s.params[kParamPosition]);
}

StatusLine statusLine(const EditorState& s)
{
    StatusLine line;
    line.dirtyColour = s.dirty;
    if (s.dirty && s.params[kParamVariation] > 0.0f)
        line.text = "Ajustes pendientes: pulsa GENERAR para actualizar las propuestas.";
    else
        line.text = s.statusMessage.c_str();
    return line;
}

} // namespace beatloom

/*
 * Turns the editor state into what the editor paints: button captions and lit states, knob
 * positions and values, lane captions and the status line. buttonFaces walks kControls in table
 * order and hands each entry to buttonFace. buttonFace picks the lit state by the control's Lit
 * rule and the caption by its CaptionKind. Names of integer values come from kParameterSpecs
 * through nameIndex, which clamps any float to the table. Every result is a plain value except
 * statusLine, whose text points into the state it was given.
 */
#include "Captions.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace beatloom {

namespace {

constexpr size_t kShownNameBytes = 25;

// A value of exactly 0.5 counts as off.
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

} // namespace

void formatText(char* buf, size_t size, const char* format, double value)
{
    // A null or zero-size buffer is left untouched, so callers may pass an empty buffer.
    if (buf == nullptr || size == 0)
        return;
    std::snprintf(buf, size, format, value);
}

size_t nameIndex(float value, size_t count)
{
    // Comparisons with NaN are false, so the negated test sends NaN here as well.
    if (count == 0 || !(value >= 1.0f))
        return 0; // NaN, negatives and 0..1
    // Clamping before the cast keeps huge floats out of the float-to-size_t conversion; value 2.7
    // with count 4 gives 2, and 9.0 gives 3.
    if (value >= static_cast<float>(count - 1))
        return count - 1;
    return static_cast<size_t>(value);
}

const char* valueName(uint32_t index, float value)
{
    const ValueNames& names = kParameterSpecs[index].values;
    return names.names[nameIndex(value, names.count)];
}

ButtonFace buttonFace(const EditorState& s, const Control& c)
{
    // A control with no parameter reads as 0, so it is off for whenOn and lit for whenOff.
    const float value = c.parameter >= 0 ? s.params[static_cast<size_t>(c.parameter)] : 0.0f;
    const uint32_t index = static_cast<uint32_t>(c.parameter);
    const size_t shownTab = nameIndex(s.params[kParamVariation], std::size(kVariationNames));
    // The region button shows the editor's own switch; the others their parameter.
    const bool isOn = c.caption == CaptionKind::regionMode ? s.regionMode : on(value);

    bool lit = false;
    switch (c.lit) {
    case Lit::never: break;
    case Lit::always: lit = true; break;
    case Lit::whenOn: lit = isOn; break;
    // This tests the raw value, not isOn, so the region switch never affects it.
    case Lit::whenOff: lit = value < 0.5f; break;
    // A tab is lit when it matches the variation parameter's index; variation 2.4 lights tab 2.
    case Lit::whenShown: lit = static_cast<size_t>(c.tab) == shownTab; break;
    }

    ButtonFace b = face(c.x, c.y, c.width, "", lit);
    switch (c.caption) {
    case CaptionKind::fixed: std::snprintf(b.caption, sizeof b.caption, "%s", c.text); break;
    case CaptionKind::toggle:
    case CaptionKind::regionMode: std::snprintf(b.caption, sizeof b.caption, "%s", isOn ? c.text : c.offText); break;
    // c.text is the format here, with the value's name filling its %s.
    case CaptionKind::valueName: std::snprintf(b.caption, sizeof b.caption, c.text, valueName(index, value)); break;
    // c.text is the format here too, given the parameter value as a double.
    case CaptionKind::number: formatText(b.caption, sizeof b.caption, c.text, value); break;
    case CaptionKind::tab: std::snprintf(b.caption, sizeof b.caption, "%s", kVariationNames[c.tab]); break;
    }
    return b;
}

std::array<ButtonFace, kControlCount> buttonFaces(const EditorState& s)
{
    std::array<ButtonFace, kControlCount> faces;
    for (size_t i = 0; i < kControlCount; ++i)
        faces[i] = buttonFace(s, kControls[i]);
    return faces;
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
    // Maps the value into 0..1 across the row's range; minimum 0, maximum 200 and value 50 give
    // 0.25.
    f.normalized = (v - row.minimum) / (row.maximum - row.minimum);
    // "%%" prints a literal percent sign, so 40 shows as "40%"; humanize shows as "40 ms".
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
    // The pending-settings hint replaces the status message only while dirty and with a variation
    // above 0.
    if (s.dirty && s.params[kParamVariation] > 0.0f)
        line.text = "Ajustes pendientes: pulsa GENERAR para actualizar las propuestas.";
    else
        line.text = s.statusMessage.c_str();
    return line;
}

} // namespace beatloom

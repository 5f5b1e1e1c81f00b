// One frame of the editor, painted from the editor state alone: it reads the
// state, changes nothing and sends nothing.
#include "VelmoraUI.hpp"

#include "LaneGeometry.hpp"
#include "Palette.hpp"

#include <cmath>

START_NAMESPACE_DISTRHO

namespace {

// Palette colours carry no alpha; it defaults to opaque.
Color colour(const beatloom::Rgb& c, float alpha = 1.0f) { return Color(c.r, c.g, c.b, alpha); }

constexpr float kPi = 3.14159265358979323846f;
constexpr double kPiDouble = 3.14159265358979323846;
constexpr float kKnobRadius = 38.0f;
constexpr float kKnobStroke = 5.0f;
// Because NanoVG's y axis points down, a clockwise ring from 0.75π to 2.25π sweeps 270 degrees and
// leaves its gap at the bottom.
constexpr float kKnobArcStart = 0.75f * kPi;
constexpr float kKnobArcEnd = 2.25f * kPi;
constexpr float kKnobLabelY = 275.0f;
constexpr float kButtonCorner = 7.0f;

struct LogoPoint {
    float x, y;
};

const LogoPoint kLogoFront[] = {{45, 0},   {58, 18},  {65, 76},  {124, 70}, {111, 85}, {65, 91},  {76, 152},
                                {18, 169}, {35, 151}, {60, 143}, {53, 94},  {0, 101},  {14, 87},  {51, 81}};
const LogoPoint kLogoBack[] = {{0, 127},  {43, 114}, {31, 131}, {10, 139}, {9, 173},    {38, 166}, {24, 183},
                               {8, 188},  {7, 217},  {-5, 204}, {-4, 191}, {-15, 194}, {-5, 178}, {-3, 140}};

} // namespace

void VelmoraUI::onNanoDisplay()
{
    const beatloom::EditorState& s = state;

    // save and restore bracket the frame so the canvas scale set below does not carry into other
    // drawing.
    save();
    // Everything after this is laid out on the fixed canvas and stretched to the window, x and y
    // independently; a window twice the canvas width doubles every x.
    scale(static_cast<float>(getWidth()) / beatloom::kCanvasWidth,
          static_cast<float>(getHeight()) / beatloom::kCanvasHeight);
    fontFace(NANOVG_DEJAVU_SANS_TTF);

    beginPath();
    rect(0, 0, beatloom::kCanvasWidth, beatloom::kCanvasHeight);
    fillColor(colour(beatloom::kBackgroundColour));
    fill();

    drawLogo();

    textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
    fontSize(27);
    fillColor(colour(beatloom::kTextColour));
    drawText(100, 47, "Velmora Beatloom");

    fontSize(10);
    fillColor(colour(beatloom::kDimColour));
    drawText(101, 73, "TU MELODIA / EL RITMO DE TUS DRUMS");

    textAlign(ALIGN_RIGHT | ALIGN_MIDDLE);
    fontSize(11);
    drawText(1040, 49, VELMORA_VERSION_TEXT " BETA");

    beginPath();
    moveTo(35, 95);
    lineTo(1045, 95);
    strokeColor(colour(beatloom::kRuleColour));
    strokeWidth(1);
    stroke();

    // buttonFaces decides positions, captions and active flags from the state; this only paints
    // them.
    const auto buttons = beatloom::buttonFaces(s);
    drawButtons(buttons.data(), buttons.size());
    textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
    fontSize(10);
    fillColor(colour(beatloom::kDimColour));
    drawText(240, 162, beatloom::drumsNameCaption(s).c_str());

    for (const beatloom::KnobSpec& knob : beatloom::kKnobs)
        drawKnob(knob);

    textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
    fontSize(11);
    fillColor(colour(beatloom::kDimColour));
    drawText(42, 345, beatloom::sourceLaneCaption(s).c_str());
    drawLane(beatloom::kSourceLaneY, s.sourceView, true);

    // resultLaneCaption writes into this fixed buffer, at most sizeof caption bytes.
    char caption[96];
    beatloom::resultLaneCaption(s, caption, sizeof caption);
    textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
    fontSize(11);
    fillColor(colour(beatloom::kDimColour));
    drawText(42, 480, caption);
    drawLane(beatloom::kResultLaneY, s.proposalView, false);

    // Long messages are cut at the line's right edge; nothing wraps.
    const beatloom::StatusLine status = beatloom::statusLine(s);
    // Clips to a 1010 by 25 box from x 35, y 707, the status row.
    scissor(35, 707, 1010, 25);
    textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
    fontSize(11);
    // The protected colour marks the status while statusLine reports dirtyColour.
    fillColor(colour(status.dirtyColour ? beatloom::kProtectedColour : beatloom::kDimColour));
    drawText(35, 719, status.text);
    // Clearing the clip here keeps the help line below from being cut.
    resetScissor();

    fontSize(10);
    fillColor(colour(beatloom::kDimColour));
    drawText(35, 752, beatloom::kHelpLine);

    restore();
}

void VelmoraUI::drawText(float x, float y, const char* caption)
{
    // The framework refuses empty texts; an empty caption draws nothing anyway.
    if (caption != nullptr && caption[0] != '\0')
        text(x, y, caption, nullptr);
}

void VelmoraUI::drawLogo()
{
    save();
    // The logo's points are in their own units; this moves them to canvas x 47, y 27 and shrinks
    // them to 28 percent.
    translate(47, 27);
    scale(0.28f, 0.28f);
    // Fills one closed outline; it reads points[0], so count must be at least one.
    const auto polygon = [this](const LogoPoint* points, size_t count, const beatloom::Rgb& c) {
        beginPath();
        moveTo(points[0].x, points[0].y);
        for (size_t i = 1; i < count; ++i)
            lineTo(points[i].x, points[i].y);
        closePath();
        fillColor(colour(c));
        fill();
    };
    polygon(kLogoFront, sizeof kLogoFront / sizeof kLogoFront[0], beatloom::kTextColour);
    // The back shape is filled second, so where the two overlap it covers the front one.
    polygon(kLogoBack, sizeof kLogoBack / sizeof kLogoBack[0], beatloom::kAccentColour);
    restore();
}

void VelmoraUI::drawButton(float x, float y, float width, const char* caption, bool active)
{
    beginPath();
    roundedRect(x, y, width, beatloom::kButtonHeight, kButtonCorner);
    fillColor(colour(active ? beatloom::kActiveButtonColour : beatloom::kButtonColour));
    fill();

    fontSize(11);
    textAlign(ALIGN_CENTER | ALIGN_MIDDLE);
    fillColor(colour(active ? beatloom::kAccentColour : beatloom::kTextColour));
    // The caption is centred on the button's middle point.
    drawText(x + width / 2, y + beatloom::kButtonHeight / 2, caption);
}

void VelmoraUI::drawButtons(const beatloom::ButtonFace* faces, size_t count)
{
    // Faces are painted in array order, so a later face covers an earlier one where they overlap.
    for (size_t i = 0; i < count; ++i)
        drawButton(faces[i].x, faces[i].y, faces[i].width, faces[i].caption, faces[i].active);
}

void VelmoraUI::drawKnob(const beatloom::KnobSpec& knob)
{
    // knobFace supplies the normalized position and the value text from the state.
    const beatloom::KnobFace face = beatloom::knobFace(state, knob);
    const float cy = beatloom::kKnobCentreY;

    beginPath();
    arc(knob.x, cy, kKnobRadius, kKnobArcStart, kKnobArcEnd, CW);
    strokeWidth(kKnobStroke);
    strokeColor(colour(beatloom::kKnobRingColour));
    stroke();

    // At zero or below only the ring shows.
    if (face.normalized > 0.0f) {
        // The value arc starts where the ring starts and sweeps 1.5π times the normalized value:
        // at 0.5 it ends at 1.5π, straight up, and at 1 it meets the ring's end at 2.25π. It is
        // worked in double, then narrowed.
        const float end = static_cast<float>(0.75 * kPiDouble + 1.5 * kPiDouble * face.normalized);
        beginPath();
        arc(knob.x, cy, kKnobRadius, kKnobArcStart, end, CW);
        strokeWidth(kKnobStroke);
        strokeColor(colour(beatloom::kAccentColour));
        stroke();
    }

    textAlign(ALIGN_CENTER | ALIGN_MIDDLE);
    fontSize(19);
    fillColor(colour(beatloom::kTextColour));
    // The value text sits in the knob's centre, the label below it at a fixed canvas y.
    drawText(knob.x, cy, face.value);

    fontSize(10);
    fillColor(colour(beatloom::kDimColour));
    drawText(knob.x, kKnobLabelY, knob.label);
}

END_NAMESPACE_DISTRHO

/*
 * Checks the editor's caption logic without a window: printf-style formatting and its truncation,
 * how value names clamp out-of-range numbers, and the button faces for a default and a changed
 * EditorState. It also covers which tabs and buttons light up, the drums-name, lane and knob
 * texts, and the status line.
 */
#include "Captions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

using namespace beatloom;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

ButtonFace faceAt(const EditorState& s, float x, float y)
{
    for (const ButtonFace& b : buttonFaces(s))
        if (b.x == x && b.y == y)
            return b;
    ButtonFace none;
    std::snprintf(none.caption, sizeof none.caption, "<none>");
    return none;
}

std::string captionAt(const EditorState& s, float x, float y) { return faceAt(s, x, y).caption; }

} // namespace

TEST(Captions, FormattedNumbersFollowPrintf)
{
    struct Case {
        const char* format;
        double value;
        const char* shown;
    };
    // -0.3 under %+.0f rounds to a negative zero and prints -0, while a plain 0 prints +0; 97.5
    // shows as 98.
    const Case cases[] = {
        {"DESFASE %+.2f", 0.5, "DESFASE +0.50"},
        {"DRUMS %+.0f dB", -15, "DRUMS -15 dB"},
        {"DRUMS %+.0f dB", 0, "DRUMS +0 dB"},
        {"DRUMS %+.0f dB", -0.3, "DRUMS -0 dB"},
        {"TEMPO %.0f BPM", 97.5, "TEMPO 98 BPM"},
        {"%.0f%%", 75, "75%"},
    };
    for (const Case& c : cases) {
        char buf[48];
        formatText(buf, sizeof buf, c.format, c.value);
        EXPECT_STREQ(buf, c.shown);
    }
    // Six bytes hold five characters and the terminator, so the text is cut to TEMPO, as snprintf
    // would cut it.
    char tiny[6];
    formatText(tiny, sizeof tiny, "TEMPO %.0f BPM", 120);
    EXPECT_STREQ(tiny, "TEMPO");
}

TEST(Captions, NameTablesClampTheIntegerPart)
{
    struct Case {
        float value;
        size_t index;
    };
    // With three names the index is the integer part clamped to 0..2: 2.7 gives 2 and -0.5 gives
    // 0, NaN falls to 0, and the infinities go to the matching end.
    const Case cases[] = {
        {0, 0}, {0.99f, 0}, {1, 1}, {2.7f, 2}, {3, 2}, {4, 2}, {1e30f, 2},
        {-0.5f, 0}, {-7, 0}, {kNaN, 0}, {kInf, 2}, {-kInf, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nameIndex(c.value, 3), c.index) << c.value;

    EXPECT_STREQ(valueName(kParamMode, 1), "Responder");
    EXPECT_STREQ(valueName(kParamBars, 4), "8 COMPASES");
    // A value past the table gives its last name; NaN and negative values give its first.
    EXPECT_STREQ(valueName(kParamBars, 99), "8 COMPASES");
    EXPECT_STREQ(valueName(kParamMaxShift, kNaN), "1/32");
    EXPECT_STREQ(valueName(kParamSound, -3), "Piano guia");
    EXPECT_STREQ(valueName(kParamVariation, 2), "2 / ALTERNATIVA");
}

TEST(Captions, ButtonsShowTheMirror)
{
    // A default state stands for a freshly opened plug-in; these captions mirror its default
    // parameters.
    EditorState s;
    EXPECT_EQ(captionAt(s, 190, 110), "GRABAR MIDI");
    EXPECT_EQ(captionAt(s, 350, 110), "Seguir");
    EXPECT_EQ(captionAt(s, 470, 110), "AUTO");
    EXPECT_EQ(captionAt(s, 660, 110), "AJUSTAR COLAS: SI");
    EXPECT_EQ(captionAt(s, 520, 146), "DESFASE +0.00");
    EXPECT_EQ(captionAt(s, 690, 146), "DETECCION 55");
    EXPECT_EQ(captionAt(s, 835, 146), "DRUMS -15 dB");
    EXPECT_EQ(captionAt(s, 35, 300), "MAX: 1/16");
    EXPECT_EQ(captionAt(s, 220, 300), "TEMPO 100 BPM");
    EXPECT_EQ(captionAt(s, 380, 300), "Piano guia");
    EXPECT_EQ(captionAt(s, 735, 300), "BLOQUEAR TRAMO");
    EXPECT_EQ(captionAt(s, 35, 660), "ESCUCHAR");
    EXPECT_EQ(captionAt(s, 300, 660), "REPETIR: SI");
    EXPECT_EQ(captionAt(s, 430, 660), "DRUMS: SI");
    EXPECT_EQ(captionAt(s, 790, 660), "ESCUCHA -15 dB");
    EXPECT_EQ(captionAt(s, 950, 660), "SONIDO");

    s.params[kParamRecord] = 1;
    s.params[kParamGate] = 0;
    s.params[kParamPlay] = 1;
    s.params[kParamLoop] = 0;
    s.params[kParamDrumsMute] = 1;
    s.params[kParamBypass] = 1;
    // A NaN mode falls to the first name, so the Seguir caption stays as it was.
    s.params[kParamMode] = kNaN;
    s.params[kParamSound] = 7;
    s.regionMode = true;
    EXPECT_EQ(captionAt(s, 190, 110), "DETENER GRABACION");
    EXPECT_EQ(captionAt(s, 350, 110), "Seguir");
    EXPECT_EQ(captionAt(s, 660, 110), "AJUSTAR COLAS: NO");
    EXPECT_EQ(captionAt(s, 380, 300), "Seno suave");
    EXPECT_EQ(captionAt(s, 735, 300), "ARRASTRA TRAMO");
    EXPECT_EQ(captionAt(s, 35, 660), "PAUSAR");
    EXPECT_EQ(captionAt(s, 300, 660), "REPETIR: NO");
    EXPECT_EQ(captionAt(s, 430, 660), "DRUMS: NO");
    EXPECT_EQ(captionAt(s, 950, 660), "MUDO");
}

TEST(Captions, ActiveButtonsAndTabs)
{
    EditorState s;
    s.params[kParamVariation] = 2;
    for (size_t i = 0; i < 4; ++i) {
        // Tabs start at x 35 and step 257 with a width of 247, which leaves 10 between neighbours.
        const ButtonFace tab = faceAt(s, 35.0f + 257.0f * static_cast<float>(i), 610);
        EXPECT_EQ(tab.active, i == 2) << i;
        EXPECT_EQ(tab.width, 247.0f);
    }
    EXPECT_FALSE(faceAt(s, 35, 660).active);  // not playing
    EXPECT_TRUE(faceAt(s, 300, 660).active);  // repeating by default
    EXPECT_TRUE(faceAt(s, 430, 660).active);  // drums heard
    EXPECT_TRUE(faceAt(s, 620, 660).active);  // export always
    EXPECT_TRUE(faceAt(s, 835, 110).active);  // generate always
    EXPECT_FALSE(faceAt(s, 35, 110).active);

    // Out-of-range variations still light a tab: NaN lights the first, and 40 lights the last, at
    // 35 + 3 * 257 = 806.
    s.params[kParamVariation] = kNaN;
    EXPECT_TRUE(faceAt(s, 35, 610).active);
    s.params[kParamVariation] = 40;
    EXPECT_TRUE(faceAt(s, 806, 610).active);
}

TEST(Captions, DrumsNameLaneCaptionsAndKnobs)
{
    EditorState s;
    EXPECT_EQ(drumsNameCaption(s), "Carga un loop de drums");
    // Names are cut to their first 25 characters.
    s.drumsName = "abcdefghijklmnopqrstuvwxyz0123";
    EXPECT_EQ(drumsNameCaption(s), "abcdefghijklmnopqrstuvwxy");
    s.drumsName = "breakbeat.wav";
    EXPECT_EQ(drumsNameCaption(s), "breakbeat.wav");

    // The caption counts the locks: two values give (2).
    s.locks = {3, 70000};
    EXPECT_EQ(sourceLaneCaption(s), "TU ORIGINAL / clic en una nota para bloquearla / verde = protegida (2)");
    s.params[kParamPosition] = 37.5f;
    char buf[96];
    // 37.5 rounds to 38 in the caption.
    resultLaneCaption(s, buf, sizeof buf);
    EXPECT_STREQ(buf, "RESULTADO / marcas naranjas: golpes de drums / 38%");

    EXPECT_STREQ(knobFace(s, kKnobs[0]).value, "75%");
    EXPECT_STREQ(knobFace(s, kKnobs[2]).value, "3 ms");
    EXPECT_FLOAT_EQ(knobFace(s, kKnobs[3]).normalized, 0.5f);
    // At 25 the length knob sits at its low end, and preserve at 100 sits at its high end.
    s.params[kParamLength] = 25;
    EXPECT_EQ(knobFace(s, kKnobs[3]).normalized, 0.0f);
    s.params[kParamPreserve] = 100;
    EXPECT_EQ(knobFace(s, kKnobs[4]).normalized, 1.0f);
}

TEST(Captions, StatusLineFollowsTheDirtyFlag)
{
    EditorState s;
    StatusLine line = statusLine(s);
    EXPECT_STREQ(line.text, "Importa .mid o graba tu teclado MIDI. Carga tambien un WAV de drums.");
    EXPECT_TRUE(line.dirtyColour);

    // With dirty still set, a nonzero variation switches the line from the starting hint to the
    // pending-settings message.
    s.params[kParamVariation] = 1;
    line = statusLine(s);
    EXPECT_STREQ(line.text, "Ajustes pendientes: pulsa GENERAR para actualizar las propuestas.");
    EXPECT_TRUE(line.dirtyColour);

    // Once clean, the line shows statusMessage and drops the dirty colour.
    s.dirty = false;
    s.statusMessage = "Listo.";
    line = statusLine(s);
    EXPECT_STREQ(line.text, "Listo.");
    EXPECT_FALSE(line.dirtyColour);
}

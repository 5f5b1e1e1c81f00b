// The plug-in's editor window: draws the editor state with NanoVG and forwards
// events to the plain functions over it. The framework creates one whenever the
// host shows the editor; it never owns the processor.
#pragma once

#include "DistrhoUI.hpp"

#include "Captions.hpp"
#include "EditorState.hpp"

START_NAMESPACE_DISTRHO

class VelmoraUI : public UI {
public:
    VelmoraUI();
    ~VelmoraUI() override;

protected:
    // Events (VelmoraUI.cpp).
    bool onMouse(const MouseEvent& event) override;
    bool onMotion(const MotionEvent& event) override;
    bool onScroll(const ScrollEvent& event) override;
    void uiFileBrowserSelected(const char* filename) override;

    // Drawing (VelmoraUIDrawing.cpp, VelmoraUILanes.cpp).
    void onNanoDisplay() override;

    // What the processor reports (VelmoraUIPolling.cpp).
    void parameterChanged(uint32_t index, float value) override;
    void programLoaded(uint32_t index) override;
    // State values the framework reports are not used: the editor reads the processor's texts.
    void stateChanged(const char* key, const char* value) override;
    void uiIdle() override;

private:
    void drawText(float x, float y, const char* caption);
    void drawLogo();
    void drawButton(float x, float y, float width, const char* caption, bool active);
    void drawButtons(const beatloom::ButtonFace* faces, size_t count);
    void drawKnob(const beatloom::KnobSpec& knob);
    void drawLane(float y, const beatloom::Phrase& phrase, bool sourceLane);

    // Forwards the actions' calls straight to the framework.
    class Sink;

    beatloom::EditorState state;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VelmoraUI)
};

END_NAMESPACE_DISTRHO

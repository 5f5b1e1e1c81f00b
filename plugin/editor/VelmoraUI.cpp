/*
 * Connects the framework's editor window to the beatloom editing functions. Each mouse, motion,
 * scroll and file-browser event is passed to those functions with the editor state and a
 * short-lived Sink, after its position is turned into canvas coordinates. The functions call back
 * through the Sink to edit parameters, set state, open the browser or ask for a repaint.
 */
#include "VelmoraUI.hpp"

#include "Interaction.hpp"
#include "WindowSize.hpp"

START_NAMESPACE_DISTRHO

class VelmoraUI::Sink final : public beatloom::EditSink {
public:
    explicit Sink(VelmoraUI& owner) : ui(owner) {}

    void editParameter(uint32_t index, bool started) override { ui.editParameter(index, started); }
    void setParameterValue(uint32_t index, float value) override { ui.setParameterValue(index, value); }
    void setState(const char* key, const char* value) override { ui.setState(key, value); }
    void openFileBrowser(bool saving, const char* title) override
    {
        FileBrowserOptions options;
        options.saving = saving;
        options.title = title;
        ui.openFileBrowser(options);
    }
    void repaint() override { ui.repaint(); }

private:
    VelmoraUI& ui;
};

VelmoraUI::VelmoraUI()
    : UI(beatloom::kRequestedWindowSize.width, beatloom::kRequestedWindowSize.height, false)
{
    loadSharedResources();

    const double scaleFactor = getScaleFactor();
    const beatloom::WindowSize minimum = beatloom::minimumWindowSize(scaleFactor);
    setGeometryConstraints(minimum.width, minimum.height, true, false, false);

    // At scale 1.25 the minimum becomes 900 x 650, larger than 840 x 607, so the window opens at
    // 900 x 650.
    const beatloom::WindowSize opening = beatloom::openingWindowSize(scaleFactor);
    // At scale 1.0 the opening size equals the size given to the base constructor, and no resize
    // is asked for.
    if (opening.width != getWidth() || opening.height != getHeight())
        setSize(opening.width, opening.height);
}

VelmoraUI::~VelmoraUI()
{
    Sink sink(*this);
    // Any value drag still open is ended through a sink bound to this window while the window
    // still exists.
    beatloom::endValueDrag(state, sink);
}

bool VelmoraUI::onMouse(const MouseEvent& event)
{
    Sink sink(*this);
    // A release carries no position; releaseAt works from the state alone.
    if (!event.press)
        return beatloom::releaseAt(state, sink);
    // Window pixels map onto the fixed canvas by the window's current size, the same stretch the
    // drawing applies.
    const beatloom::CanvasPoint p =
        beatloom::toCanvas(event.pos.getX(), event.pos.getY(), getWindow().getWidth(), getWindow().getHeight());
    return beatloom::pressAt(state, sink, event.button, p.x, p.y);
}

bool VelmoraUI::onMotion(const MotionEvent& event)
{
    Sink sink(*this);
    const beatloom::CanvasPoint p =
        beatloom::toCanvas(event.pos.getX(), event.pos.getY(), getWindow().getWidth(), getWindow().getHeight());
    return beatloom::motionTo(state, sink, p.x, p.y);
}

bool VelmoraUI::onScroll(const ScrollEvent& event)
{
    Sink sink(*this);
    const beatloom::CanvasPoint p =
        beatloom::toCanvas(event.pos.getX(), event.pos.getY(), getWindow().getWidth(), getWindow().getHeight());
    return beatloom::scrollAt(state, sink, p.x, p.y, static_cast<float>(event.delta.getY()));
}

void VelmoraUI::uiFileBrowserSelected(const char* filename)
{
    Sink sink(*this);
    beatloom::fileChosen(state, sink, filename);
}

UI* createUI()
{
    return new VelmoraUI();
}

END_NAMESPACE_DISTRHO

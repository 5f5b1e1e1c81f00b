#include "VelmoraUI.hpp"

START_NAMESPACE_DISTRHO

VelmoraUI::VelmoraUI()
    : UI(DISTRHO_UI_DEFAULT_WIDTH, DISTRHO_UI_DEFAULT_HEIGHT)
{
}

void VelmoraUI::parameterChanged(uint32_t, float)
{
}

void VelmoraUI::stateChanged(const char*, const char*)
{
}

void VelmoraUI::programLoaded(uint32_t)
{
}

void VelmoraUI::onNanoDisplay()
{
    beginPath();
    rect(0, 0, getWidth(), getHeight());
    fillColor(16, 18, 22);
    fill();
}

UI* createUI()
{
    return new VelmoraUI();
}

END_NAMESPACE_DISTRHO

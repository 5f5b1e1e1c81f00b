// What the processor reports: parameter notifications, program changes, and
// the info, view and drums texts read through the direct pointer on every
// third idle call.
#include "VelmoraUI.hpp"

#include "Polling.hpp"

#include "../processor/BeatloomAccess.hpp"

#include <string>

START_NAMESPACE_DISTRHO

namespace {

[[maybe_unused]] std::string toStdString(const String& text) { return std::string(text.buffer(), text.length()); }
[[maybe_unused]] std::string toStdString(std::string text) { return text; }

} // namespace

void VelmoraUI::parameterChanged(uint32_t index, float value)
{
    if (beatloom::takeParameterChange(state, index, value))
        repaint();
}

void VelmoraUI::programLoaded(uint32_t index)
{
    if (beatloom::takeProgramChange(state, index))
        repaint();
}

void VelmoraUI::stateChanged(const char*, const char*)
{
}

void VelmoraUI::uiIdle()
{
    if (!beatloom::idleCallPolls(state))
        return;
    // The framework hands out its Plugin pointer as void*.
    Plugin* const plugin = static_cast<Plugin*>(getPluginInstancePointer());
    BeatloomAccess* const processor = static_cast<BeatloomAccess*>(plugin);
    if (processor == nullptr)
        return;

    bool changed = beatloom::takeInfoText(state, toStdString(processor->getInfoText()));
    changed = beatloom::takeViewText(state, toStdString(processor->getViewText())) || changed;
    beatloom::takeDrumsText(state, toStdString(processor->getDrumsText()));
    if (changed)
        repaint();
}

END_NAMESPACE_DISTRHO

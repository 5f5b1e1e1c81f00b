// The plug-in's editor window, drawn with NanoVG.
#pragma once

#include "DistrhoUI.hpp"

START_NAMESPACE_DISTRHO

class VelmoraUI : public UI {
public:
    VelmoraUI();

protected:
    void parameterChanged(uint32_t index, float value) override;
    void stateChanged(const char* key, const char* value) override;
    void programLoaded(uint32_t index) override;
    void onNanoDisplay() override;

private:
    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VelmoraUI)
};

END_NAMESPACE_DISTRHO

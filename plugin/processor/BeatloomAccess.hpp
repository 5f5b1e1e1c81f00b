// What the editor may call on the processor through the framework's direct
// access: the three texts it polls. The editor includes this header and the
// protocol header, never the processor's own.
#pragma once

#include "DistrhoPlugin.hpp"

#include <string>

START_NAMESPACE_DISTRHO

// Each call takes the processor's mutex and is safe on the main thread at any time.
class BeatloomAccess : public Plugin {
public:
    BeatloomAccess(uint32_t parameterCount, uint32_t programCount, uint32_t stateCount)
        : Plugin(parameterCount, programCount, stateCount) {}

    // The texts of the protocol header: writeInfoText, writeViewText, writeDrumsText.
    virtual std::string getInfoText() = 0;
    virtual std::string getViewText() = 0;
    virtual std::string getDrumsText() = 0;
};

END_NAMESPACE_DISTRHO

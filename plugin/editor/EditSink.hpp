// Where the editor's actions go: the window forwards each call to the framework,
// tests record them.
#pragma once

#include <cstdint>

namespace beatloom {

class EditSink {
public:
    virtual ~EditSink() = default;

    // Opens (started true) or closes a host gesture around parameter changes.
    virtual void editParameter(uint32_t index, bool started) = 0;
    virtual void setParameterValue(uint32_t index, float value) = 0;
    virtual void setState(const char* key, const char* value) = 0;
    // Shows the framework's file dialog; the choice comes back through fileChosen.
    virtual void openFileBrowser(bool saving, const char* title) = 0;
    virtual void repaint() = 0;
};

} // namespace beatloom

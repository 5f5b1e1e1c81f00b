// An edit sink that writes down every call, in order, as one line each.
#pragma once

#include "EditSink.hpp"

#include <cstdio>
#include <string>
#include <vector>

struct RecordingSink final : beatloom::EditSink {
    std::vector<std::string> calls;
    int repaints = 0;

    void editParameter(uint32_t index, bool started) override
    {
        calls.push_back((started ? "begin " : "end ") + std::to_string(index));
    }
    void setParameterValue(uint32_t index, float value) override
    {
        char buf[64];
        std::snprintf(buf, sizeof buf, "set %u %g", index, static_cast<double>(value));
        calls.push_back(buf);
    }
    void setState(const char* key, const char* value) override
    {
        calls.push_back(std::string("state ") + key + " " + value);
    }
    void openFileBrowser(bool saving, const char* title) override
    {
        calls.push_back(std::string(saving ? "save " : "open ") + title);
    }
    void repaint() override { ++repaints; }

    // Every begin has its end, in order, and no gesture is left open.
    bool gesturesBalanced() const
    {
        std::vector<std::string> open;
        for (const std::string& c : calls) {
            if (c.rfind("begin ", 0) == 0)
                open.push_back(c.substr(6));
            else if (c.rfind("end ", 0) == 0) {
                if (open.empty() || open.back() != c.substr(4))
                    return false;
                open.pop_back();
            }
        }
        return open.empty();
    }
};

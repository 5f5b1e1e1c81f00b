// The in-process processor with the few conveniences the parameter and
// lifecycle tests use: the exporter under its own name, a block with no MIDI
// into left and right, and the parameter-change requests taken as pairs.
#pragma once

#include "support/ProcessorHarness.hpp"

#include <utility>
#include <vector>

namespace beatloom::testkit {

class InProcessPlugin : public ProcessorHarness {
public:
    using ProcessorHarness::ProcessorHarness;

    DISTRHO::PluginExporter& exporter() { return host(); }

    void run(uint32_t frames)
    {
        left.assign(frames, 0.0f);
        right.assign(frames, 0.0f);
        runBlock(left.data(), right.data(), frames);
    }

    std::vector<std::pair<uint32_t, float>> takeRequests()
    {
        std::vector<std::pair<uint32_t, float>> taken;
        for (const ParameterRequest& r : requests)
            taken.emplace_back(r.index, r.value);
        requests.clear();
        return taken;
    }

    std::vector<float> left;
    std::vector<float> right;
};

} // namespace beatloom::testkit

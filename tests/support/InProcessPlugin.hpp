// Constructs the processor in-process through the framework's PluginExporter,
// the way both format layers do, and gives tests the VelmoraPlugin behind it.
// Parameter-change requests the processor makes are recorded.
#pragma once

#include "VelmoraPlugin.hpp"
#include "src/DistrhoPluginInternal.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace beatloom::testing {

class InProcessPlugin {
public:
    explicit InProcessPlugin(double sampleRate = 48000.0, uint32_t bufferSize = 512)
    {
        DISTRHO::d_nextBufferSize = bufferSize;
        DISTRHO::d_nextSampleRate = sampleRate;
        DISTRHO::d_nextCanRequestParameterValueChanges = true;
        exporterObject = std::make_unique<DISTRHO::PluginExporter>(this, nullptr, recordRequest, nullptr);
        DISTRHO::d_nextBufferSize = 0;
        DISTRHO::d_nextSampleRate = 0.0;
        DISTRHO::d_nextCanRequestParameterValueChanges = false;
    }

    InProcessPlugin(const InProcessPlugin&) = delete;
    InProcessPlugin& operator=(const InProcessPlugin&) = delete;

    DISTRHO::PluginExporter& exporter() { return *exporterObject; }
    DISTRHO::VelmoraPlugin& plugin()
    {
        return *static_cast<DISTRHO::VelmoraPlugin*>(exporterObject->getInstancePointer());
    }

    // Runs one block with no MIDI; output lands in left and right.
    void run(uint32_t frames)
    {
        left.assign(frames, 0.0f);
        right.assign(frames, 0.0f);
        float* outputs[2] = {left.data(), right.data()};
        exporterObject->run(nullptr, outputs, frames, nullptr, 0);
    }

    std::vector<std::pair<uint32_t, float>> takeRequests()
    {
        std::lock_guard<std::mutex> lock(requestMutex);
        return std::exchange(requests, {});
    }

    std::vector<float> left;
    std::vector<float> right;

private:
    static bool recordRequest(void* self, uint32_t index, float value)
    {
        auto* plugin = static_cast<InProcessPlugin*>(self);
        std::lock_guard<std::mutex> lock(plugin->requestMutex);
        plugin->requests.emplace_back(index, value);
        return true;
    }

    std::mutex requestMutex;
    std::vector<std::pair<uint32_t, float>> requests;
    std::unique_ptr<DISTRHO::PluginExporter> exporterObject;
};

} // namespace beatloom::testing

// Drives one processor in-process through the framework's plug-in exporter,
// as the format layers do, with access to its members and worker through
// VelmoraPluginTestAccess.
#pragma once

#include "DistrhoPluginInternal.hpp"
#include "VelmoraPlugin.hpp"
#include "support/VelmoraPluginTestAccess.hpp"
#include "support/FileBytes.hpp"
#include "support/WavWriter.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace beatloom::testkit {

// Parameter changes the processor asked the host for, in order.
struct ParameterRequest {
    uint32_t index;
    float value;
};

class ProcessorHarness {
public:
    explicit ProcessorHarness(double sampleRate = 48000.0, uint32_t bufferSize = 512)
    {
        DISTRHO::d_nextBufferSize = bufferSize;
        DISTRHO::d_nextSampleRate = sampleRate;
        DISTRHO::d_nextCanRequestParameterValueChanges = true;
        requests.reserve(1 << 16); // the audio thread reports without allocating here
        exporter = std::make_unique<DISTRHO::PluginExporter>(this, nullptr, requestParameter, nullptr);
        DISTRHO::d_nextBufferSize = 0;
        DISTRHO::d_nextSampleRate = 0.0;
        DISTRHO::d_nextCanRequestParameterValueChanges = false;
    }

    DISTRHO::VelmoraPlugin& plugin() { return *static_cast<DISTRHO::VelmoraPlugin*>(exporter->getInstancePointer()); }
    DISTRHO::VelmoraPluginTestAccess internals() { return plugin(); }
    DISTRHO::PluginExporter& host() { return *exporter; }

    void setState(const char* key, const std::string& value) { exporter->setState(key, value.c_str()); }
    std::string getState(const char* key) { return exporter->getStateValue(key).buffer(); }

    int status() { return internals().statusCode.load(); }
    std::string message()
    {
        std::lock_guard<std::mutex> lock(internals().stateMutex);
        return internals().statusMessage;
    }

    // Waits until the worker has finished count more jobs than at the call
    // of markJobs(); the deadline only guards against a hang.
    void markJobs() { jobMark = internals().finishedJobs.load(); }
    bool waitForJobs(uint64_t count = 1) { return waitFor([&] { return internals().finishedJobs.load() >= jobMark + count; }); }

    static bool waitFor(const std::function<bool()>& done, double seconds = 60.0)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::vector<ParameterRequest> requests;

    // One block through the exporter, as a format layer calls it.
    void runBlock(float* left, float* right, uint32_t frames, const DISTRHO::MidiEvent* events = nullptr,
                  uint32_t eventCount = 0)
    {
        float* outputs[2] = {left, right};
        exporter->run(nullptr, outputs, frames, events, eventCount);
    }

private:
    static bool requestParameter(void* self, uint32_t index, float value)
    {
        auto& requests = static_cast<ProcessorHarness*>(self)->requests;
        if (requests.size() < requests.capacity())
            requests.push_back({index, value});
        return true;
    }

    std::unique_ptr<DISTRHO::PluginExporter> exporter;
    uint64_t jobMark = 0;
};

// A scratch folder of its own per test and process, inside the build tree:
// test cases run as parallel processes and must not share files.
inline std::string scratchFolder(const std::string& name)
{
    const std::string root = std::string(BEATLOOM_BINARY_DIR) + "/scratch";
    ::mkdir(root.c_str(), 0755);
    const std::string folder = root + "/" + name + "-" + std::to_string(::getpid());
    ::mkdir(folder.c_str(), 0755);
    return folder;
}

// A stereo 16-bit WAV of kicks: a decaying 60 Hz burst at each time given.
inline std::vector<uint8_t> kickLoopWav(double seconds, const std::vector<double>& kickTimes, uint32_t rate = 44100)
{
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<double> mono(frames, 0.0);
    for (double t : kickTimes) {
        const size_t begin = static_cast<size_t>(t * rate);
        for (size_t i = begin; i < frames && i < begin + rate / 4; ++i) {
            const double x = double(i - begin) / rate;
            mono[i] += 0.9 * std::exp(-x * 18.0) * std::sin(2.0 * M_PI * 60.0 * x);
        }
    }
    std::vector<double> interleaved;
    interleaved.reserve(frames * 2);
    for (double v : mono) {
        interleaved.push_back(v);
        interleaved.push_back(v);
    }
    Format format;
    format.rate = rate;
    return simpleWav(format, interleaved);
}

// Four kicks a bar at 100 BPM (0.6 s apart) over one bar.
inline std::vector<uint8_t> oneBarKicksWav()
{
    return kickLoopWav(2.4, {0.0, 0.6, 1.2, 1.8});
}

} // namespace beatloom::testkit

namespace beatloom::testkit {

// Stops the worker for good, so a test can look at the request flags that
// state calls leave behind before any job takes them.
inline void stopWorker(DISTRHO::VelmoraPluginTestAccess plugin)
{
    plugin.quitFlag.store(true);
    plugin.workerWake.notify_all();
    if (plugin.workerThread.joinable())
        plugin.workerThread.join();
}

// Four quarter notes, ids 0..3, as phrase text.
inline std::string fourNotesText()
{
    return "100 4 4 4\n0 1 60 100 0 0 0\n1 1 62 100 0 1 0\n2 1 64 100 0 2 0\n3 1 65 100 0 3 0\n";
}

} // namespace beatloom::testkit

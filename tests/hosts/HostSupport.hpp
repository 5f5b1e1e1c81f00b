// What both test hosts share: where the built modules are, the host's audio
// thread, and the framework's saved-state layout as plain data.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace beatloom::hosts {

// Path of a file inside the folder the modules are built into.
std::string modulePath(const std::string& relative);

constexpr const char* kClapModuleFile = "Velmora-Beatloom.clap";
constexpr const char* kVst3BundleDir = "Velmora-Beatloom.vst3";
#ifdef _WIN32
constexpr const char* kVst3BinaryFile = "Velmora-Beatloom.vst3/Contents/x86_64-win/Velmora-Beatloom.vst3";
#else
constexpr const char* kVst3BinaryFile = "Velmora-Beatloom.vst3/Contents/x86_64-linux/Velmora-Beatloom.so";
#endif

// A thread that plays the host's audio thread: each call runs on it and the
// caller waits for the result, so the plug-in sees two distinct threads the
// way it does in a DAW.
class AudioThread {
public:
    AudioThread();
    ~AudioThread();
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    void run(const std::function<void()>& job);
    std::thread::id id() const { return threadId; }

private:
    void loop();

    std::mutex callMutex; // one caller at a time
    std::mutex mutex;
    std::condition_variable wake;
    const std::function<void()>* pending = nullptr;
    bool done = false;
    bool quit = false;
    std::thread thread;
    std::thread::id threadId;
};

// Takes what the whole process writes to its standard error (descriptor 2,
// whichever thread writes) while it lives: the descriptor points at a
// temporary file until text() puts it back and returns what came.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text();

private:
    void restore();

    std::FILE* file = nullptr;
    int saved = -1;
};

// The framework's saved state: the current program, the state keys with
// their values and the input parameters by symbol, each in saved order.
struct DpfState {
    bool hasProgram = false;
    std::string program;
    std::vector<std::pair<std::string, std::string>> states;
    std::vector<std::pair<std::string, std::string>> parameters;

    const std::string* state(const std::string& key) const;
    const std::string* parameter(const std::string& symbol) const;
};

// Reads the framework's layout (NUL-separated keys and values between
// begin and end markers, 0xFE at the end). Throws std::runtime_error on
// a layout it does not recognise.
DpfState parseDpfState(const std::vector<uint8_t>& bytes);

// Writes the same layout, for feeding a module a state of the test's making.
std::vector<uint8_t> writeDpfState(const DpfState& state);

} // namespace beatloom::hosts

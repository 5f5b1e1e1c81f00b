// A small CLAP host that loads the built .clap module the way a DAW does:
// dlopen, entry init, factory, one plug-in per ClapPlugin with a host that
// answers log, params, state, gui, timer-support and thread-check.
#pragma once

#include "HostSupport.hpp"

#include "clap/entry.h"
#include "clap/events.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/note-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/thread-check.h"
#include "clap/ext/timer-support.h"
#include "clap/host.h"
#include "clap/plugin-factory.h"
#include "clap/plugin.h"
#include "clap/process.h"
#include "clap/stream.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace beatloom::hosts {

// The loaded module: dlopen, clap_entry->init(path), the plug-in factory;
// deinit and dlclose on destruction. Throws std::runtime_error when any
// step fails.
class ClapModule {
public:
    explicit ClapModule(const std::string& path = modulePath(kClapModuleFile));
    ~ClapModule();
    ClapModule(const ClapModule&) = delete;
    ClapModule& operator=(const ClapModule&) = delete;

    const clap_plugin_entry_t* entry() const { return pluginEntry; }
    const clap_plugin_factory_t* factory() const { return pluginFactory; }
    uint32_t pluginCount() const;
    const clap_plugin_descriptor_t* descriptor(uint32_t index = 0) const;
    const std::string& path() const { return modulePathText; }

private:
    std::string modulePathText;
    void* handle = nullptr;
    const clap_plugin_entry_t* pluginEntry = nullptr;
    const clap_plugin_factory_t* pluginFactory = nullptr;
};

// What the plug-in sees as its host. Records every call the plug-in makes
// back so tests can check them; the main thread is the one that built it,
// the audio thread is its AudioThread.
class ClapHost {
public:
    ClapHost();
    ClapHost(const ClapHost&) = delete;
    ClapHost& operator=(const ClapHost&) = delete;

    const clap_host_t* host() const { return &hostRecord; }
    AudioThread& audioThread() { return audio; }
    bool onMainThread() const { return std::this_thread::get_id() == mainThread; }
    bool onAudioThread() const { return std::this_thread::get_id() == audio.id(); }

    // Runs every registered timer once, on the main thread (as a DAW's
    // timer would), for the plug-in given.
    void fireTimers(const clap_plugin_t* plugin);

    // The log extension is not among the framework's CLAP headers; its
    // 1.1.1 layout is one function taking a severity and a message.
    static constexpr const char* kLogExtension = "clap.log";
    struct LogLine {
        int32_t severity;
        std::string message;
    };

    // Records of the plug-in's calls back into the host.
    std::mutex recordMutex;
    std::vector<LogLine> logLines;
    std::vector<std::string> extensionQueries;
    std::atomic<int> restartRequests{0};
    std::atomic<int> processRequests{0};
    std::atomic<int> callbackRequests{0};
    std::atomic<int> rescans{0};
    std::atomic<uint32_t> rescanFlags{0};
    std::atomic<int> clears{0};
    std::atomic<int> flushRequests{0};
    std::atomic<int> dirtyMarks{0};
    std::atomic<int> resizeHintChanges{0};
    std::atomic<int> resizeRequests{0};
    std::atomic<uint32_t> requestedWidth{0};
    std::atomic<uint32_t> requestedHeight{0};
    std::atomic<int> showRequests{0};
    std::atomic<int> hideRequests{0};
    std::atomic<int> guiClosed{0};
    std::atomic<int> threadChecksOffMain{0};
    std::map<clap_id, uint32_t> timers; // id to period in ms, main thread only
    int timerRegistrations = 0;

private:
    static ClapHost* from(const clap_host_t* host);
    static const void* getExtension(const clap_host_t* host, const char* id);

    clap_host_t hostRecord{};
    std::thread::id mainThread;
    AudioThread audio;
    clap_id nextTimerId = 1;
};

// An input event list the test fills; handed to process() or params.flush.
// Events are delivered sorted by time (stable for equal times).
class ClapInputEvents {
public:
    ClapInputEvents();

    void noteOn(uint32_t time, int16_t key, double velocity, int16_t channel = 0, int16_t port = 0);
    void noteOff(uint32_t time, int16_t key, double velocity = 0.0, int16_t channel = 0, int16_t port = 0);
    void midi(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2, uint16_t port = 0);
    void paramValue(uint32_t time, clap_id id, double value);
    void clear();
    uint32_t size() const { return static_cast<uint32_t>(order.size()); }

    const clap_input_events_t* list() const { return &record; }

private:
    void add(const void* event, uint32_t size);
    static uint32_t sizeOf(const clap_input_events_t* list);
    static const clap_event_header_t* get(const clap_input_events_t* list, uint32_t index);

    clap_input_events_t record{};
    std::vector<std::vector<uint8_t>> events; // one copy of each event
    std::vector<size_t> order;                // events sorted by time
};

// An output event list that keeps what the plug-in pushes.
class ClapOutputEvents {
public:
    ClapOutputEvents();

    struct ParamValue {
        uint32_t time;
        clap_id id;
        double value;
    };

    const clap_output_events_t* list() const { return &record; }
    std::vector<ParamValue> paramValues;
    std::vector<uint16_t> otherTypes; // types of every other event pushed
    void clear();

private:
    static bool tryPush(const clap_output_events_t* list, const clap_event_header_t* event);

    clap_output_events_t record{};
};

// One plug-in instance: create_plugin and init at construction; stop,
// deactivate and destroy at destruction. Main-thread calls run on the
// caller's thread, process() runs on the host's audio thread.
class ClapPlugin {
public:
    static constexpr const char* kPluginId = "audio.velmora.beatloom";

    ClapPlugin(const ClapModule& module, ClapHost& host, const char* pluginId = kPluginId);
    ~ClapPlugin();
    ClapPlugin(const ClapPlugin&) = delete;
    ClapPlugin& operator=(const ClapPlugin&) = delete;

    const clap_plugin_t* plugin() const { return instance; }
    ClapHost& host() { return clapHost; }
    bool initialised() const { return initOk; }
    const void* extension(const char* id) const;

    // Lifecycle.
    bool activate(double sampleRate = 48000.0, uint32_t minFrames = 1, uint32_t maxFrames = 512);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    bool isActive() const { return active; }
    bool isProcessing() const { return processing; }
    uint32_t maxFrames() const { return maxFrameCount; }

    // One block of `frames` on the audio thread. Null lists are passed as
    // null pointers, as a strict host may; `transport` may be null too.
    // Output audio lands in left and right (sized to the maximum block).
    clap_process_status process(uint32_t frames, const ClapInputEvents* in, ClapOutputEvents* out,
                                const clap_event_transport_t* transport = nullptr);
    // A block with empty event lists.
    clap_process_status process(uint32_t frames);
    std::vector<float> left;
    std::vector<float> right;
    int64_t steadyTime = 0;

    // Parameters through clap.params.
    uint32_t paramCount() const;
    clap_param_info_t paramInfo(uint32_t index) const; // throws when get_info fails
    double paramValue(clap_id id) const;               // throws when get_value fails
    std::string valueToText(clap_id id, double value) const;
    bool textToValue(clap_id id, const std::string& text, double* value) const;
    // Sets one parameter through params.flush (plug-in inactive or not processing).
    void flushParam(clap_id id, double value, ClapOutputEvents* out = nullptr);
    void flush(const ClapInputEvents* in, ClapOutputEvents* out);
    // Sets one parameter through an input event in a block of `frames`.
    clap_process_status processParam(clap_id id, double value, uint32_t frames = 64);

    // State through clap.state. `chunk` limits the bytes the stream takes
    // or gives per call (0 = no limit).
    bool saveState(std::vector<uint8_t>& bytes, size_t chunk = 0) const;
    std::vector<uint8_t> saveState() const; // throws when save fails
    bool loadState(const std::vector<uint8_t>& bytes, size_t chunk = 0);

    // Extensions, null when the module does not offer them.
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
    const clap_plugin_timer_support_t* timerSupport = nullptr;
    const clap_plugin_audio_ports_t* audioPorts = nullptr;
    const clap_plugin_note_ports_t* notePorts = nullptr;

private:
    ClapHost& clapHost;
    const clap_plugin_t* instance = nullptr;
    bool initOk = false;
    bool active = false;
    bool processing = false;
    uint32_t maxFrameCount = 0;
};

} // namespace beatloom::hosts

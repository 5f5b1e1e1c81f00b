// A small VST3 host on the framework's own interface headers: loads the
// .so inside the bundle, calls ModuleEntry and GetPluginFactory, creates
// the component, takes its edit controller and audio processor, processes
// blocks with note events and parameter changes, and moves state through a
// memory stream.
#pragma once

#include "HostSupport.hpp"

#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/events.h"
#include "travesty/factory.h"
#include "travesty/host.h"
#include "travesty/message.h"
#include "travesty/view.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace beatloom::hosts {

// UTF-16 text of the VST3 interfaces to UTF-8 and back (ASCII is enough here).
std::string fromUtf16(const int16_t* text, size_t capacity = 128);
void toUtf16(const std::string& text, int16_t* out, size_t capacity = 128);

// The loaded module: dlopen, ModuleEntry, GetPluginFactory; the factory is
// released and ModuleExit called before dlclose. Throws std::runtime_error
// when a step fails.
class Vst3Module {
public:
    explicit Vst3Module(const std::string& binaryPath = modulePath(kVst3BinaryFile));
    ~Vst3Module();
    Vst3Module(const Vst3Module&) = delete;
    Vst3Module& operator=(const Vst3Module&) = delete;

    v3_plugin_factory** factory() const { return pluginFactory; }
    v3_factory_info factoryInfo() const;
    int32_t classCount() const;
    v3_class_info classInfo(int32_t index) const;
    v3_class_info_2 classInfo2(int32_t index) const;
    // The class id of the first "Audio Module Class"; throws when there is none.
    std::vector<uint8_t> componentClassId() const;

private:
    void* handle = nullptr;
    v3_plugin_factory** pluginFactory = nullptr;
    v3_plugin_factory_2** factory2 = nullptr;
};

// Reference-counted COM-style object of our own: the vtable pointer comes
// first, so the object's address is what the plug-in holds as T**.
template <class Vtable, class Owner>
struct Vst3Object {
    const Vtable* vtable;
    std::atomic<int> references;
    Owner* owner;
};

// IBStream over a byte vector. `chunk` limits bytes per read or write.
class Vst3MemoryStream {
public:
    explicit Vst3MemoryStream(std::vector<uint8_t> initial = {}, size_t chunk = 0);
    v3_bstream** stream() { return reinterpret_cast<v3_bstream**>(&object); }
    std::vector<uint8_t> bytes;
    size_t position = 0;
    size_t chunk = 0;

private:
    struct Vtable : v3_funknown {
        v3_bstream stream;
    };
    Vst3Object<Vtable, Vst3MemoryStream> object;
};

// The host application the component and controller receive at initialize.
// Its create_instance makes messages with attribute lists, as the
// framework's editor connection asks for.
class Vst3HostApplication {
public:
    Vst3HostApplication();
    ~Vst3HostApplication();
    v3_funknown** context() { return reinterpret_cast<v3_funknown**>(&object); }
    int references() const { return object.references; }
    std::atomic<int> messagesCreated{0};

private:
    struct Vtable : v3_funknown {
        v3_host_application app;
    };
    Vst3Object<Vtable, Vst3HostApplication> object;
};

// IComponentHandler: records the controller's edits and restart requests.
class Vst3ComponentHandler {
public:
    Vst3ComponentHandler();
    v3_component_handler** handler() { return reinterpret_cast<v3_component_handler**>(&object); }

    struct Edit {
        v3_param_id id;
        double normalised;
    };
    std::mutex mutex;
    std::vector<Edit> edits;
    std::atomic<int> beginEdits{0};
    std::atomic<int> endEdits{0};
    std::atomic<int> restarts{0};
    std::atomic<int32_t> restartFlags{0};

private:
    struct Vtable : v3_funknown {
        v3_component_handler handler;
    };
    Vst3Object<Vtable, Vst3ComponentHandler> object;
};

// The framework's VST3 layer takes MIDI controllers as parameter changes:
// one id per channel and controller number (0..127, 128 channel pressure,
// 129 pitch bend), after the program selector at id 0.
inline v3_param_id midiControllerId(int channel, int controller)
{
    return static_cast<v3_param_id>(1 + channel * 130 + controller);
}

// IParameterChanges with one queue per parameter id, points in offset order.
class Vst3ParameterChanges {
public:
    Vst3ParameterChanges();
    ~Vst3ParameterChanges();
    v3_param_changes** changes() { return reinterpret_cast<v3_param_changes**>(&object); }

    void add(v3_param_id id, int32_t offset, double normalised);
    void clear();
    struct Point {
        int32_t offset;
        double value;
    };
    // The points the plug-in or the test wrote for one id (empty when none).
    std::vector<Point> points(v3_param_id id) const;
    // The last value written for one id, or -1 when none.
    double last(v3_param_id id) const;
    std::vector<v3_param_id> ids() const;

private:
    struct Queue;
    struct Vtable : v3_funknown {
        v3_param_changes changes;
    };
    Vst3Object<Vtable, Vst3ParameterChanges> object;
    std::vector<std::unique_ptr<Queue>> queues;
    Queue* queueFor(v3_param_id id, int32_t* index);
};

// IEventList of note and data events.
class Vst3EventList {
public:
    Vst3EventList();
    v3_event_list** list() { return reinterpret_cast<v3_event_list**>(&object); }

    void noteOn(int32_t offset, int16_t pitch, float velocity, int16_t channel = 0);
    void noteOff(int32_t offset, int16_t pitch, float velocity = 0.0f, int16_t channel = 0);
    void clear() { events.clear(); }
    std::vector<v3_event> events;

private:
    struct Vtable : v3_funknown {
        v3_event_list list;
    };
    Vst3Object<Vtable, Vst3EventList> object;
};

// The frame an editor view is attached into, with the run loop the
// framework's Linux editor asks the frame for. Timers and file-descriptor
// handlers are only recorded; the test drives them on its main thread.
class Vst3PlugFrame {
public:
    Vst3PlugFrame();
    ~Vst3PlugFrame();
    v3_plugin_frame** frame() { return reinterpret_cast<v3_plugin_frame**>(&frameObject); }
    v3_run_loop** runLoop() { return reinterpret_cast<v3_run_loop**>(&loopObject); }

    // Calls every registered timer once, then every event handler once.
    void fireTimers();
    void fireEventHandlers();

    struct Timer {
        v3_timer_handler** handler;
        uint64_t periodMs;
    };
    struct EventHandler {
        v3_event_handler** handler;
        int fd;
    };
    std::vector<Timer> timers;
    std::vector<EventHandler> eventHandlers;
    int resizeRequests = 0;
    v3_view_rect lastResize{};

private:
    struct FrameVtable : v3_funknown {
        v3_plugin_frame frame;
    };
    struct LoopVtable : v3_funknown {
        v3_run_loop loop;
    };
    Vst3Object<FrameVtable, Vst3PlugFrame> frameObject;
    Vst3Object<LoopVtable, Vst3PlugFrame> loopObject;
};

// One plug-in instance as a single-component host sees it: the component
// (created and initialised at construction), its edit controller and audio
// processor (queried from the component), connected to our handler. The
// destructor stops processing, deactivates, terminates and releases all.
class Vst3Plugin {
public:
    Vst3Plugin(const Vst3Module& module, Vst3HostApplication& host);
    ~Vst3Plugin();
    Vst3Plugin(const Vst3Plugin&) = delete;
    Vst3Plugin& operator=(const Vst3Plugin&) = delete;

    v3_component** component() const { return componentObject; }
    v3_edit_controller** controller() const { return controllerObject; }
    v3_audio_processor** processor() const { return processorObject; }
    Vst3ComponentHandler& handler() { return componentHandler; }
    AudioThread& audioThread() { return audio; }

    // Processing setup and lifecycle. activate() switches the main output
    // bus on, sets the processing up and activates the component.
    v3_result setupProcessing(double sampleRate, int32_t maxBlock);
    v3_result activateOutputBus(bool on = true);
    v3_result setActive(bool on);
    v3_result setProcessing(bool on); // on the audio thread
    bool activate(double sampleRate = 48000.0, int32_t maxBlock = 512);
    void deactivate();
    bool isActive() const { return active; }
    bool isProcessing() const { return processing; }

    // One block on the audio thread. Null arguments are passed as null
    // pointers. Output audio lands in left and right.
    v3_result process(int32_t frames, Vst3ParameterChanges* in, Vst3ParameterChanges* out,
                      Vst3EventList* events, v3_process_context* context = nullptr);
    v3_result process(int32_t frames); // with empty lists
    std::vector<float> left;
    std::vector<float> right;
    bool passOutputBuffers = true; // false: outputs with no bus at all

    // Edit controller.
    int32_t parameterCount() const;
    v3_param_info parameterInfo(int32_t index) const; // throws when it fails
    std::string parameterTitle(int32_t index) const;
    std::string stringForValue(v3_param_id id, double normalised) const;
    double normalisedToPlain(v3_param_id id, double normalised) const;
    double plainToNormalised(v3_param_id id, double plain) const;
    double normalised(v3_param_id id) const;
    v3_result setNormalised(v3_param_id id, double normalised);
    // Sets one parameter through the input changes of a block.
    v3_result processParam(v3_param_id id, double normalised, int32_t frames = 64, Vst3ParameterChanges* out = nullptr);

    // The editor view from the controller (null when it has none); the
    // caller releases it with v3_cpp_obj_unref.
    v3_plugin_view** createView(const char* name = "editor");

    // State.
    v3_result getState(std::vector<uint8_t>& bytes, size_t chunk = 0);
    std::vector<uint8_t> getState(); // throws when it fails
    v3_result setState(const std::vector<uint8_t>& bytes, size_t chunk = 0);
    v3_result controllerSetComponentState(const std::vector<uint8_t>& bytes);
    v3_result controllerGetState(std::vector<uint8_t>& bytes);
    v3_result controllerSetState(const std::vector<uint8_t>& bytes);

private:
    Vst3HostApplication& hostApplication;
    Vst3ComponentHandler componentHandler;
    AudioThread audio;
    v3_component** componentObject = nullptr;
    v3_edit_controller** controllerObject = nullptr;
    v3_audio_processor** processorObject = nullptr;
    bool componentInitialised = false;
    bool controllerInitialised = false;
    bool active = false;
    bool processing = false;
};

} // namespace beatloom::hosts

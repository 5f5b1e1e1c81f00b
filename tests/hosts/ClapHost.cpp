/*
 * Loads a CLAP module and hosts one plug-in instance at a time for tests. ClapModule opens the
 * shared library, runs the entry's init and fetches the plug-in factory; ClapPlugin creates an
 * instance from that factory against a ClapHost and drives its lifecycle, parameters, processing
 * and state. ClapHost hands the plug-in a clap_host_t whose host_data points back at itself, so
 * each callback recovers the object through from() and bumps a counter or appends a record.
 * ClapInputEvents and ClapOutputEvents wrap the CLAP event lists the same way through ctx. The
 * module must outlive every plug-in made from it, and start, stop and process run on the host's
 * audio thread.
 */
#include "ClapHost.hpp"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <stdexcept>

namespace beatloom::hosts {

// ---------------------------------------------------------------------------
// Module

ClapModule::ClapModule(const std::string& path) : modulePathText(path)
{
    // RTLD_NOW resolves every symbol now, so a missing one fails here rather than at the first
    // call; RTLD_LOCAL keeps the module's symbols from being used to resolve modules loaded later.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw std::runtime_error("cannot load " + path + ": " + dlerror());
    // dlsym returns the address of the exported clap_entry struct itself, so the cast yields the
    // entry record directly.
    pluginEntry = static_cast<const clap_plugin_entry_t*>(dlsym(handle, "clap_entry"));
    // A throwing constructor never runs the destructor, so each failure path undoes by hand
    // exactly the steps that already succeeded.
    if (pluginEntry == nullptr) {
        dlclose(handle);
        throw std::runtime_error(path + " has no clap_entry");
    }
    // The version check comes first so an incompatible entry is never called; init gets the module
    // path. A failed init is followed only by dlclose, not deinit.
    if (!clap_version_is_compatible(pluginEntry->clap_version) || !pluginEntry->init(path.c_str())) {
        dlclose(handle);
        throw std::runtime_error(path + " refused entry init");
    }
    // The factory is looked up by its id; on failure deinit runs before dlclose, the reverse of
    // the setup order.
    pluginFactory = static_cast<const clap_plugin_factory_t*>(pluginEntry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (pluginFactory == nullptr) {
        pluginEntry->deinit();
        dlclose(handle);
        throw std::runtime_error(path + " has no plug-in factory");
    }
}

ClapModule::~ClapModule()
{
    // Reverse of the constructor: deinit while the code is still mapped, then dlclose; plug-ins
    // made from this module must already be destroyed, since their destroy call runs library code.
    pluginEntry->deinit();
    dlclose(handle);
}

uint32_t ClapModule::pluginCount() const
{
    return pluginFactory->get_plugin_count(pluginFactory);
}

// The descriptor is owned by the module and stays valid only while it is loaded.
const clap_plugin_descriptor_t* ClapModule::descriptor(uint32_t index) const
{
    return pluginFactory->get_plugin_descriptor(pluginFactory, index);
}

// ---------------------------------------------------------------------------
// Host

namespace {

// Mirrors the log extension's function table, one function pointer taking severity and message, so
// getExtension can hand out a record for kLogExtension.
struct HostLog {
    void(CLAP_ABI* log)(const clap_host_t* host, int32_t severity, const char* message);
};

} // namespace

// C callbacks receive only the clap_host_t; the constructor set host_data to this, so the cast
// recovers the owning ClapHost, which holds only for records made by a ClapHost.
ClapHost* ClapHost::from(const clap_host_t* host)
{
    return static_cast<ClapHost*>(host->host_data);
}

// The constructing thread becomes the main thread that onMainThread and the timer callbacks
// compare against.
ClapHost::ClapHost() : mainThread(std::this_thread::get_id())
{
    hostRecord.clap_version = CLAP_VERSION;
    hostRecord.host_data = this;
    hostRecord.name = "Beatloom Test Host";
    hostRecord.vendor = "Velmora";
    hostRecord.url = "";
    hostRecord.version = "1.0";
    hostRecord.get_extension = getExtension;
    // Captureless lambdas convert to the plain function pointers the struct needs; the three
    // request callbacks only count.
    hostRecord.request_restart = [](const clap_host_t* h) { ++from(h)->restartRequests; };
    hostRecord.request_process = [](const clap_host_t* h) { ++from(h)->processRequests; };
    hostRecord.request_callback = [](const clap_host_t* h) { ++from(h)->callbackRequests; };
}

const void* ClapHost::getExtension(const clap_host_t* host, const char* id)
{
    // Every queried id is recorded, supported or not, under the mutex because a plug-in may query
    // from any thread.
    ClapHost* self = from(host);
    {
        std::lock_guard<std::mutex> lock(self->recordMutex);
        self->extensionQueries.emplace_back(id);
    }

    // Function-local statics are built once, shared by every ClapHost and live for the whole
    // program, so the returned pointers stay valid; per-host state is reached through the
    // clap_host_t each function receives, never captured.
    static const HostLog log = {
        [](const clap_host_t* h, int32_t severity, const char* message) {
            ClapHost* host = from(h);
            std::lock_guard<std::mutex> lock(host->recordMutex);
            // A null message is stored as an empty string, since building std::string from a null
            // pointer is undefined.
            host->logLines.push_back({severity, message != nullptr ? message : ""});
        },
    };
    static const clap_host_params_t params = {
        [](const clap_host_t* h, clap_param_rescan_flags flags) {
            ++from(h)->rescans;
            // Flags are ORed in, so a test sees the union of every rescan kind requested, for
            // example values 1 and 4 leave 5.
            from(h)->rescanFlags |= flags;
        },
        [](const clap_host_t* h, clap_id, clap_param_clear_flags) { ++from(h)->clears; },
        [](const clap_host_t* h) { ++from(h)->flushRequests; },
    };
    static const clap_host_state_t state = {
        [](const clap_host_t* h) { ++from(h)->dirtyMarks; },
    };
    // Initialisers follow the struct's member order: resize hints changed, request resize, show,
    // hide, closed. Resize keeps only the last size asked for, and all requests are accepted.
    static const clap_host_gui_t gui = {
        [](const clap_host_t* h) { ++from(h)->resizeHintChanges; },
        [](const clap_host_t* h, uint32_t width, uint32_t height) {
            ++from(h)->resizeRequests;
            from(h)->requestedWidth = width;
            from(h)->requestedHeight = height;
            return true;
        },
        [](const clap_host_t* h) {
            ++from(h)->showRequests;
            return true;
        },
        [](const clap_host_t* h) {
            ++from(h)->hideRequests;
            return true;
        },
        [](const clap_host_t* h, bool) { ++from(h)->guiClosed; },
    };
    // Ids come from a counter starting at 1 and are never reused after unregistering. A call off
    // the main thread is counted but still honoured; timers is not locked, so it is read and
    // written on the main thread only.
    static const clap_host_timer_support_t timerSupport = {
        [](const clap_host_t* h, uint32_t periodMs, clap_id* timerId) {
            ClapHost* host = from(h);
            if (!host->onMainThread())
                ++host->threadChecksOffMain;
            *timerId = host->nextTimerId++;
            host->timers[*timerId] = periodMs;
            ++host->timerRegistrations;
            return true;
        },
        [](const clap_host_t* h, clap_id timerId) {
            ClapHost* host = from(h);
            if (!host->onMainThread())
                ++host->threadChecksOffMain;
            // erase returns how many entries it removed, so an unknown or already removed id gives
            // false.
            return host->timers.erase(timerId) == 1;
        },
    };
    static const clap_host_thread_check_t threadCheck = {
        [](const clap_host_t* h) { return from(h)->onMainThread(); },
        [](const clap_host_t* h) { return from(h)->onAudioThread(); },
    };

    // strcmp needs a non-null id; any id not matched returns null, which CLAP takes as not
    // supported.
    if (std::strcmp(id, kLogExtension) == 0)
        return &log;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0)
        return &params;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0)
        return &state;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0)
        return &gui;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0)
        return &timerSupport;
    if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0)
        return &threadCheck;
    return nullptr;
}

void ClapHost::fireTimers(const clap_plugin_t* plugin)
{
    // The plug-in is asked afresh each time; without timer support nothing fires. on_timer runs on
    // the caller's thread.
    const auto* support = static_cast<const clap_plugin_timer_support_t*>(
        plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
    if (support == nullptr)
        return;
    // The plug-in may register or unregister timers from on_timer.
    std::vector<clap_id> ids;
    // Ids are copied first because on_timer may change the map and invalidate iterators; the count
    // check skips a timer removed earlier in this round. With timers 1 and 2, if on_timer(1)
    // unregisters 2, then 2 does not fire; timers added during the round fire on the next call.
    for (const auto& timer : timers)
        ids.push_back(timer.first);
    for (clap_id id : ids)
        if (timers.count(id) != 0)
            support->on_timer(plugin, id);
}

// ---------------------------------------------------------------------------
// Event lists

ClapInputEvents::ClapInputEvents()
{
    // ctx ties the C record to this object, so the list from list() is valid only while the object
    // lives.
    record.ctx = this;
    record.size = sizeOf;
    record.get = get;
}

uint32_t ClapInputEvents::sizeOf(const clap_input_events_t* list)
{
    return static_cast<const ClapInputEvents*>(list->ctx)->size();
}

const clap_event_header_t* ClapInputEvents::get(const clap_input_events_t* list, uint32_t index)
{
    const auto* self = static_cast<const ClapInputEvents*>(list->ctx);
    // An index past the end yields null; otherwise the event at that sorted position, its bytes
    // starting with the header.
    if (index >= self->order.size())
        return nullptr;
    return reinterpret_cast<const clap_event_header_t*>(self->events[self->order[index]].data());
}

// Copies size bytes so the caller's temporary may die, then stably re-sorts all indices by time:
// adding A at 10, B at 0 and C at 10 delivers B, A, C.
void ClapInputEvents::add(const void* event, uint32_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(event);
    events.emplace_back(bytes, bytes + size);
    order.push_back(events.size() - 1);
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        return reinterpret_cast<const clap_event_header_t*>(events[a].data())->time <
               reinterpret_cast<const clap_event_header_t*>(events[b].data())->time;
    });
}

namespace {

// size is the whole event struct, the space is core and flags are 0.
clap_event_header_t header(uint32_t size, uint32_t time, uint16_t type)
{
    clap_event_header_t h{};
    h.size = size;
    h.time = time;
    h.space_id = CLAP_CORE_EVENT_SPACE_ID;
    h.type = type;
    h.flags = 0;
    return h;
}

clap_event_note_t noteEvent(uint16_t type, uint32_t time, int16_t key, double velocity, int16_t channel, int16_t port)
{
    clap_event_note_t note{};
    note.header = header(sizeof(note), time, type);
    // note_id -1 leaves the note unidentified, so the plug-in matches it by port, channel and key.
    note.note_id = -1;
    note.port_index = port;
    note.channel = channel;
    note.key = key;
    note.velocity = velocity;
    return note;
}

} // namespace

void ClapInputEvents::noteOn(uint32_t time, int16_t key, double velocity, int16_t channel, int16_t port)
{
    const clap_event_note_t note = noteEvent(CLAP_EVENT_NOTE_ON, time, key, velocity, channel, port);
    add(&note, sizeof(note));
}

void ClapInputEvents::noteOff(uint32_t time, int16_t key, double velocity, int16_t channel, int16_t port)
{
    const clap_event_note_t note = noteEvent(CLAP_EVENT_NOTE_OFF, time, key, velocity, channel, port);
    add(&note, sizeof(note));
}

void ClapInputEvents::midi(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2, uint16_t port)
{
    clap_event_midi_t event{};
    event.header = header(sizeof(event), time, CLAP_EVENT_MIDI);
    event.port_index = port;
    event.data[0] = status;
    event.data[1] = data1;
    event.data[2] = data2;
    add(&event, sizeof(event));
}

void ClapInputEvents::paramValue(uint32_t time, clap_id id, double value)
{
    // note_id, port, channel and key all -1 make the change global rather than tied to a note; a
    // null cookie leaves the lookup to param_id.
    clap_event_param_value_t event{};
    event.header = header(sizeof(event), time, CLAP_EVENT_PARAM_VALUE);
    event.param_id = id;
    event.cookie = nullptr;
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    add(&event, sizeof(event));
}

void ClapInputEvents::clear()
{
    events.clear();
    order.clear();
}

ClapOutputEvents::ClapOutputEvents()
{
    record.ctx = this;
    record.try_push = tryPush;
}

bool ClapOutputEvents::tryPush(const clap_output_events_t* list, const clap_event_header_t* event)
{
    auto* self = static_cast<ClapOutputEvents*>(list->ctx);
    // Only core-space parameter values at least as large as their struct are read as such, so a
    // short event is never read past its end; every other event keeps just its type.
    if (event->space_id == CLAP_CORE_EVENT_SPACE_ID && event->type == CLAP_EVENT_PARAM_VALUE &&
        event->size >= sizeof(clap_event_param_value_t)) {
        const auto* value = reinterpret_cast<const clap_event_param_value_t*>(event);
        self->paramValues.push_back({event->time, value->param_id, value->value});
    } else {
        self->otherTypes.push_back(event->type);
    }
    // Always accepting means the plug-in never sees a full list.
    return true;
}

void ClapOutputEvents::clear()
{
    paramValues.clear();
    otherTypes.clear();
}

// ---------------------------------------------------------------------------
// Plug-in instance

ClapPlugin::ClapPlugin(const ClapModule& module, ClapHost& host, const char* pluginId) : clapHost(host)
{
    // A null instance means the factory refused the id and throws. A failed init does not throw:
    // initOk stays false, every extension pointer stays null, and the destructor still destroys
    // the instance.
    instance = module.factory()->create_plugin(module.factory(), host.host(), pluginId);
    if (instance == nullptr)
        throw std::runtime_error(std::string("create_plugin refused ") + pluginId);
    initOk = instance->init(instance);
    if (!initOk)
        return;
    // Extensions are queried only after init succeeds. Any may be null; the parameter and state
    // helpers below need params and state to be present.
    params = static_cast<const clap_plugin_params_t*>(extension(CLAP_EXT_PARAMS));
    state = static_cast<const clap_plugin_state_t*>(extension(CLAP_EXT_STATE));
    gui = static_cast<const clap_plugin_gui_t*>(extension(CLAP_EXT_GUI));
    timerSupport = static_cast<const clap_plugin_timer_support_t*>(extension(CLAP_EXT_TIMER_SUPPORT));
    audioPorts = static_cast<const clap_plugin_audio_ports_t*>(extension(CLAP_EXT_AUDIO_PORTS));
    notePorts = static_cast<const clap_plugin_note_ports_t*>(extension(CLAP_EXT_NOTE_PORTS));
}

// Walks the lifecycle back as far as it got: stop processing, deactivate, then destroy.
ClapPlugin::~ClapPlugin()
{
    if (processing)
        stopProcessing();
    if (active)
        deactivate();
    instance->destroy(instance);
}

const void* ClapPlugin::extension(const char* id) const
{
    return instance->get_extension(instance, id);
}

bool ClapPlugin::activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    // On failure active is false and the buffers keep their previous size.
    active = instance->activate(instance, sampleRate, minFrames, maxFrames);
    if (active) {
        maxFrameCount = maxFrames;
        left.assign(maxFrames, 0.0f);
        right.assign(maxFrames, 0.0f);
    }
    return active;
}

void ClapPlugin::deactivate()
{
    instance->deactivate(instance);
    active = false;
}

bool ClapPlugin::startProcessing()
{
    bool ok = false;
    // ok is captured by reference, so run must finish the call before returning for the result to
    // be read.
    clapHost.audioThread().run([&] { ok = instance->start_processing(instance); });
    processing = ok;
    return ok;
}

void ClapPlugin::stopProcessing()
{
    clapHost.audioThread().run([&] { instance->stop_processing(instance); });
    processing = false;
}

clap_process_status ClapPlugin::process(uint32_t frames, const ClapInputEvents* in, ClapOutputEvents* out,
                                        const clap_event_transport_t* transport)
{
    // Buffers grow for a block larger than the activation size or before any activation, where
    // they are still empty.
    if (frames > left.size()) {
        left.resize(frames);
        right.resize(frames);
    }
    // Poison the buffers so a block that writes nothing shows.
    std::fill(left.begin(), left.begin() + frames, 1.0e6f);
    std::fill(right.begin(), right.begin() + frames, 1.0e6f);
    // The channel array lives on this stack frame, valid only for this call; no audio inputs, one
    // stereo 32-bit output.
    float* channels[2] = {left.data(), right.data()};
    clap_audio_buffer_t output{};
    output.data32 = channels;
    output.data64 = nullptr;
    output.channel_count = 2;
    output.latency = 0;
    output.constant_mask = 0;

    clap_process_t call{};
    call.steady_time = steadyTime;
    call.frames_count = frames;
    call.transport = transport;
    call.audio_inputs = nullptr;
    call.audio_inputs_count = 0;
    call.audio_outputs = &output;
    call.audio_outputs_count = 1;
    call.in_events = in != nullptr ? in->list() : nullptr;
    call.out_events = out != nullptr ? out->list() : nullptr;

    // Stays CLAP_PROCESS_ERROR unless the plug-in's call assigns a status.
    clap_process_status status = CLAP_PROCESS_ERROR;
    clapHost.audioThread().run([&] { status = instance->process(instance, &call); });
    // steady_time advances by frames whatever the status: 0 for the first 64-frame block, then 64.
    steadyTime += frames;
    return status;
}

clap_process_status ClapPlugin::process(uint32_t frames)
{
    ClapInputEvents in;
    ClapOutputEvents out;
    // Empty lists rather than null ones, unlike the three-argument form with null pointers.
    return process(frames, &in, &out);
}

uint32_t ClapPlugin::paramCount() const
{
    return params->count(instance);
}

clap_param_info_t ClapPlugin::paramInfo(uint32_t index) const
{
    clap_param_info_t info{};
    if (!params->get_info(instance, index, &info))
        throw std::runtime_error("get_info failed for index " + std::to_string(index));
    return info;
}

double ClapPlugin::paramValue(clap_id id) const
{
    double value = 0.0;
    if (!params->get_value(instance, id, &value))
        throw std::runtime_error("get_value failed for id " + std::to_string(id));
    return value;
}

std::string ClapPlugin::valueToText(clap_id id, double value) const
{
    // The buffer starts zeroed and the plug-in may write at most its size; the returned string
    // ends at the first null.
    char text[CLAP_NAME_SIZE] = {};
    if (!params->value_to_text(instance, id, value, text, sizeof(text)))
        throw std::runtime_error("value_to_text failed for id " + std::to_string(id));
    return text;
}

bool ClapPlugin::textToValue(clap_id id, const std::string& text, double* value) const
{
    return params->text_to_value(instance, id, text.c_str(), value);
}

void ClapPlugin::flush(const ClapInputEvents* in, ClapOutputEvents* out)
{
    // With no output list given, pushes go into this local list so the plug-in always gets a valid
    // one; in must not be null.
    ClapOutputEvents ignored;
    // A host flushes on the audio thread while processing, else on the main thread.
    auto call = [&] { params->flush(instance, in->list(), out != nullptr ? out->list() : ignored.list()); };
    if (processing)
        clapHost.audioThread().run(call);
    else
        call();
}

// One parameter value at time 0 goes through flush, on whichever thread flush picks.
void ClapPlugin::flushParam(clap_id id, double value, ClapOutputEvents* out)
{
    ClapInputEvents in;
    in.paramValue(0, id, value);
    flush(&in, out);
}

clap_process_status ClapPlugin::processParam(clap_id id, double value, uint32_t frames)
{
    ClapInputEvents in;
    in.paramValue(0, id, value);
    ClapOutputEvents out;
    return process(frames, &in, &out);
}

namespace {

// Stream context: the destination bytes and the largest number taken per write, 0 for no limit.
struct OutputStream {
    std::vector<uint8_t>* bytes;
    size_t chunk;
};

// Stream context: the source bytes, the next byte to read and the per-read cap.
struct InputStream {
    const std::vector<uint8_t>* bytes;
    size_t position;
    size_t chunk;
};

} // namespace

bool ClapPlugin::saveState(std::vector<uint8_t>& bytes, size_t chunk) const
{
    // Cleared first, so bytes holds only this save even when reused.
    bytes.clear();
    OutputStream sink{&bytes, chunk};
    clap_ostream_t stream{};
    stream.ctx = &sink;
    stream.write = [](const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
        auto* out = static_cast<OutputStream*>(s->ctx);
        // A short write is reported by returning fewer bytes: with chunk 3, a write of 10 bytes
        // takes 3 and returns 3, and the plug-in must write the other 7 itself.
        const uint64_t take = out->chunk != 0 ? std::min<uint64_t>(size, out->chunk) : size;
        const auto* data = static_cast<const uint8_t*>(buffer);
        out->bytes->insert(out->bytes->end(), data, data + take);
        return static_cast<int64_t>(take);
    };
    return state->save(instance, &stream);
}

std::vector<uint8_t> ClapPlugin::saveState() const
{
    std::vector<uint8_t> bytes;
    if (!saveState(bytes))
        throw std::runtime_error("state save failed");
    return bytes;
}

bool ClapPlugin::loadState(const std::vector<uint8_t>& bytes, size_t chunk)
{
    InputStream source{&bytes, 0, chunk};
    clap_istream_t stream{};
    stream.ctx = &source;
    stream.read = [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
        auto* in = static_cast<InputStream*>(s->ctx);
        // Reads give the smaller of the request, what remains and chunk; with 10 bytes and chunk 4
        // they return 4, 4, 2, then 0 at the end.
        uint64_t take = std::min<uint64_t>(size, in->bytes->size() - in->position);
        if (in->chunk != 0)
            take = std::min<uint64_t>(take, in->chunk);
        // With nothing left the copy is skipped, so nothing is read at or past the end.
        if (take != 0)
            std::memcpy(buffer, in->bytes->data() + in->position, take);
        in->position += take;
        return static_cast<int64_t>(take);
    };
    return state->load(instance, &stream);
}

} // namespace beatloom::hosts

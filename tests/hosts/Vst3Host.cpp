/*
 * Loads a VST3 plug-in library with dlopen, creates its component and edit controller through the
 * module's factory, and drives them through setup, activation, processing, state and parameter
 * calls for tests. Each host-side object (message, attribute list, stream, host application,
 * handler, parameter queues, event list, plug frame) holds a Vst3Object whose vtable points to a
 * static table of lambdas, and whose owner field leads back to the C++ object that stores what the
 * plug-in sends. Vst3Module's destructor unloads the library, so every object made through its
 * factory has to be released before it runs. A Vst3Plugin is built, activated with activate, run
 * with process, and torn down in reverse by deactivate and its destructor.
 */
#include "Vst3Host.hpp"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <stdexcept>

namespace beatloom::hosts {

// Reads up to capacity units or up to the first zero, keeping only the low byte of each unit, so
// ASCII text round-trips unchanged; for example the units 0x0041, 0x0042, 0 give "AB".
std::string fromUtf16(const int16_t* text, size_t capacity)
{
    std::string out;
    for (size_t i = 0; i < capacity && text[i] != 0; ++i)
        out += static_cast<char>(text[i] & 0xFF);
    return out;
}

// Widens each byte to one unit and always writes a terminator, so at most capacity - 1 characters
// are copied; with capacity 4 and "hello", out holds h, e, l and a zero.
void toUtf16(const std::string& text, int16_t* out, size_t capacity)
{
    size_t i = 0;
    for (; i + 1 < capacity && i < text.size(); ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    out[i] = 0;
}

namespace {

// v3_tuid is a byte array, so memcmp over its full size is an exact match of the two ids.
bool sameId(const v3_tuid a, const v3_tuid b)
{
    return std::memcmp(a, b, sizeof(v3_tuid)) == 0;
}

// The query_interface, ref and unref of a host-side object that lives as
// long as its owner (unref never frees).
template <class Object>
v3_result V3_API queryOwned(void* self, const v3_tuid iid, void** out, const v3_tuid own)
{
    // An owned object answers for the base interface and for its own one, and takes a reference on
    // success because the caller releases what it receives.
    if (sameId(iid, v3_funknown_iid) || sameId(iid, own)) {
        ++static_cast<Object*>(self)->references;
        *out = self;
        return V3_OK;
    }
    *out = nullptr;
    // out is cleared on failure so a caller that ignores the result does not read a stale pointer.
    return V3_NO_INTERFACE;
}

template <class Object>
uint32_t V3_API refOwned(void* self)
{
    return static_cast<uint32_t>(++static_cast<Object*>(self)->references);
}

template <class Object>
uint32_t V3_API unrefOwned(void* self)
{
    // Only counts down; freeing stays with the C++ owner, so the count reaching zero changes
    // nothing.
    return static_cast<uint32_t>(--static_cast<Object*>(self)->references);
}

// The unref of an object that frees its owner with its last reference.
template <class Object>
uint32_t V3_API unrefDeleting(void* self)
{
    // The decremented count is kept in a local because after the delete the object behind self is
    // gone and must not be read again.
    const int left = --static_cast<Object*>(self)->references;
    if (left == 0)
        delete static_cast<Object*>(self)->owner;
    return static_cast<uint32_t>(left);
}

// ---------------------------------------------------------------------------
// Messages and attribute lists, freed when their last reference goes.

class AttributeList {
public:
    // Starts with one reference, which goes with the pointer list() hands out; the last unref,
    // through unrefDeleting, deletes the AttributeList itself.
    AttributeList()
    {
        // Built once and shared by every AttributeList; only the owner pointer tells instances
        // apart.
        static const Vtable table = makeVtable();
        object.vtable = &table;
        object.references = 1;
        object.owner = this;
    }
    // The address of object serves as the interface pointer, which relies on the vtable pointer
    // being the first thing in Vst3Object; callbacks cast it back to Object to reach owner.
    v3_attribute_list** list() { return reinterpret_cast<v3_attribute_list**>(&object); }

private:
    // The layout the C API expects: the base query_interface, ref and unref entries first, then
    // the attribute-list entries.
    struct Vtable : v3_funknown {
        v3_attribute_list attrlist;
    };
    using Object = Vst3Object<Vtable, AttributeList>;

    // Leads from the interface pointer a callback receives back to its AttributeList through the
    // owner field.
    static AttributeList* self(void* p) { return static_cast<Object*>(p)->owner; }

    static Vtable makeVtable()
    {
        Vtable t{};
        t.query_interface = [](void* s, const v3_tuid iid, void** out) {
            return queryOwned<Object>(s, iid, out, v3_attribute_list_iid);
        };
        t.ref = refOwned<Object>;
        t.unref = unrefDeleting<Object>;
        // Setting an existing id overwrites it; each kind has its own map, so one id can hold an
        // int and a float at once.
        t.attrlist.set_int = [](void* s, const char* id, int64_t value) {
            self(s)->ints[id] = value;
            return static_cast<v3_result>(V3_OK);
        };
        // A missing id gives V3_INVALID_ARG and leaves value untouched.
        t.attrlist.get_int = [](void* s, const char* id, int64_t* value) {
            auto it = self(s)->ints.find(id);
            if (it == self(s)->ints.end())
                return static_cast<v3_result>(V3_INVALID_ARG);
            *value = it->second;
            return static_cast<v3_result>(V3_OK);
        };
        t.attrlist.set_float = [](void* s, const char* id, double value) {
            self(s)->floats[id] = value;
            return static_cast<v3_result>(V3_OK);
        };
        t.attrlist.get_float = [](void* s, const char* id, double* value) {
            auto it = self(s)->floats.find(id);
            if (it == self(s)->floats.end())
                return static_cast<v3_result>(V3_INVALID_ARG);
            *value = it->second;
            return static_cast<v3_result>(V3_OK);
        };
        // Copies units up to the terminator and then stores the terminator too, so each stored
        // vector ends in a zero; text must be zero-terminated.
        t.attrlist.set_string = [](void* s, const char* id, const int16_t* text) {
            std::vector<int16_t>& stored = self(s)->strings[id];
            stored.clear();
            for (size_t i = 0; text[i] != 0; ++i)
                stored.push_back(text[i]);
            stored.push_back(0);
            return static_cast<v3_result>(V3_OK);
        };
        t.attrlist.get_string = [](void* s, const char* id, int16_t* text, uint32_t size) {
            auto it = self(s)->strings.find(id);
            if (it == self(s)->strings.end() || size == 0)
                return static_cast<v3_result>(V3_INVALID_ARG);
            // size counts bytes
            const size_t room = size / sizeof(int16_t);
            // Truncation still ends in a zero: with "abc" stored as four units and size 6 bytes,
            // room is 3, three units are copied and the last is overwritten with zero, giving
            // "ab".
            const size_t count = std::min(room, it->second.size());
            std::memcpy(text, it->second.data(), count * sizeof(int16_t));
            text[count - 1] = 0;
            return static_cast<v3_result>(V3_OK);
        };
        // Copies size bytes, so the caller may free data once the call returns.
        t.attrlist.set_binary = [](void* s, const char* id, const void* data, uint32_t size) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            self(s)->binaries[id].assign(bytes, bytes + size);
            return static_cast<v3_result>(V3_OK);
        };
        // Hands out a pointer into the stored vector, which stays valid until this id is set again
        // or the list is freed.
        t.attrlist.get_binary = [](void* s, const char* id, const void** data, uint32_t* size) {
            auto it = self(s)->binaries.find(id);
            if (it == self(s)->binaries.end())
                return static_cast<v3_result>(V3_INVALID_ARG);
            *data = it->second.data();
            *size = static_cast<uint32_t>(it->second.size());
            return static_cast<v3_result>(V3_OK);
        };
        return t;
    }

    Object object;
    // Values by id, one map per kind; each id appears at most once per map.
    std::map<std::string, int64_t> ints;
    std::map<std::string, double> floats;
    std::map<std::string, std::vector<int16_t>> strings;
    std::map<std::string, std::vector<uint8_t>> binaries;
};

class Message {
public:
    // Like AttributeList, a Message starts with one reference that goes with the pointer message()
    // hands out, and owns the attribute list made here.
    Message()
    {
        static const Vtable table = makeVtable();
        object.vtable = &table;
        object.references = 1;
        object.owner = this;
        attributes = new AttributeList();
    }
    // Drops the reference taken at construction; the list outlives the message only if the plug-in
    // took a further reference on it.
    ~Message()
    {
        v3_attribute_list** list = attributes->list();
        v3_cpp_obj_unref(list);
    }
    v3_message** message() { return reinterpret_cast<v3_message**>(&object); }

private:
    struct Vtable : v3_funknown {
        v3_message msg;
    };
    using Object = Vst3Object<Vtable, Message>;

    static Message* self(void* p) { return static_cast<Object*>(p)->owner; }

    static Vtable makeVtable()
    {
        Vtable t{};
        t.query_interface = [](void* s, const v3_tuid iid, void** out) {
            return queryOwned<Object>(s, iid, out, v3_message_iid);
        };
        t.ref = refOwned<Object>;
        t.unref = unrefDeleting<Object>;
        // The returned pointer stays valid until the id is set again or the message is freed.
        t.msg.get_message_id = [](void* s) -> const char* { return self(s)->id.c_str(); };
        // A null id is stored as an empty string.
        t.msg.set_message_id = [](void* s, const char* id) { self(s)->id = id != nullptr ? id : ""; };
        // Returns the owned list without adding a reference.
        t.msg.get_attributes = [](void* s) { return self(s)->attributes->list(); };
        return t;
    }

    Object object;
    std::string id;
    AttributeList* attributes;
};

} // namespace

// ---------------------------------------------------------------------------
// Module

Vst3Module::Vst3Module(const std::string& binaryPath)
{
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than
    // later; RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
    handle = dlopen(binaryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw std::runtime_error("cannot load " + binaryPath + ": " + dlerror());
    using EntryFunction = bool (*)(void*);
    using FactoryFunction = const void* (*)();
    auto entry = reinterpret_cast<EntryFunction>(dlsym(handle, "ModuleEntry"));
    auto getFactory = reinterpret_cast<FactoryFunction>(dlsym(handle, "GetPluginFactory"));
    // All three entry points must exist before any is called, so a library lacking ModuleExit is
    // closed without ever being entered.
    if (entry == nullptr || getFactory == nullptr || dlsym(handle, "ModuleExit") == nullptr) {
        dlclose(handle);
        throw std::runtime_error(binaryPath + " lacks the VST3 entry points");
    }
    // ModuleEntry receives the dlopen handle; on refusal only dlclose runs, since the module never
    // entered.
    if (!entry(handle)) {
        dlclose(handle);
        throw std::runtime_error(binaryPath + " refused ModuleEntry");
    }
    pluginFactory = static_cast<v3_plugin_factory**>(const_cast<void*>(getFactory()));
    // Once entry has succeeded, every way out must call ModuleExit before dlclose, in the same
    // order as the destructor.
    if (pluginFactory == nullptr) {
        reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"))();
        dlclose(handle);
        throw std::runtime_error(binaryPath + " gave no factory");
    }
    // The second factory interface is optional; factory2 stays null when it is absent, and
    // classInfo2 then throws.
    if (v3_cpp_obj_query_interface(pluginFactory, v3_plugin_factory_2_iid, &factory2) != V3_OK)
        factory2 = nullptr;
}

// Releases the factory interfaces while the library is still loaded, since their unref code lives
// in it, then calls ModuleExit and unloads last.
Vst3Module::~Vst3Module()
{
    if (factory2 != nullptr)
        v3_cpp_obj_unref(factory2);
    v3_cpp_obj_unref(pluginFactory);
    reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"))();
    dlclose(handle);
}

v3_factory_info Vst3Module::factoryInfo() const
{
    // info is zeroed first so fields the factory leaves unset read as zero.
    v3_factory_info info{};
    if (v3_cpp_obj(pluginFactory)->get_factory_info(pluginFactory, &info) != V3_OK)
        throw std::runtime_error("get_factory_info failed");
    return info;
}

int32_t Vst3Module::classCount() const
{
    // The factory is asked afresh on each call, so componentClassId asks again on every loop step.
    return v3_cpp_obj(pluginFactory)->num_classes(pluginFactory);
}

v3_class_info Vst3Module::classInfo(int32_t index) const
{
    v3_class_info info{};
    if (v3_cpp_obj(pluginFactory)->get_class_info(pluginFactory, index, &info) != V3_OK)
        throw std::runtime_error("get_class_info failed");
    return info;
}

v3_class_info_2 Vst3Module::classInfo2(int32_t index) const
{
    if (factory2 == nullptr)
        throw std::runtime_error("the factory has no class info 2");
    v3_class_info_2 info{};
    if (v3_cpp_obj(factory2)->get_class_info_2(factory2, index, &info) != V3_OK)
        throw std::runtime_error("get_class_info_2 failed");
    return info;
}

std::vector<uint8_t> Vst3Module::componentClassId() const
{
    // Returns the first class whose category is "Audio Module Class"; with several such classes
    // the first one always wins, and with none the method throws.
    for (int32_t i = 0; i < classCount(); ++i) {
        const v3_class_info info = classInfo(i);
        if (std::strcmp(info.category, "Audio Module Class") == 0)
            return std::vector<uint8_t>(info.class_id, info.class_id + sizeof(v3_tuid));
    }
    throw std::runtime_error("no audio module class");
}

// ---------------------------------------------------------------------------
// Memory stream

Vst3MemoryStream::Vst3MemoryStream(std::vector<uint8_t> initial, size_t chunkLimit)
    : bytes(std::move(initial)), chunk(chunkLimit)
{
    using Object = Vst3Object<Vtable, Vst3MemoryStream>;
    // One table shared by every stream, built on the first construction; reads and writes both
    // move the same position.
    static const Vtable table = [] {
        Vtable t{};
        t.query_interface = [](void* s, const v3_tuid iid, void** out) {
            return queryOwned<Object>(s, iid, out, v3_bstream_iid);
        };
        t.ref = refOwned<Object>;
        // unref never frees: the stream is a C++ object, a local in getState, setState and the
        // controller state calls, and dies with its scope.
        t.unref = unrefOwned<Object>;
        t.stream.read = [](void* s, void* buffer, int32_t count, int32_t* done) {
            Vst3MemoryStream* self = static_cast<Object*>(s)->owner;
            // Reads at most what is left: with 10 bytes, position 8 and count 5, take is 2; a
            // negative count reads nothing.
            size_t take = std::min<size_t>(count < 0 ? 0 : count, self->bytes.size() - self->position);
            // A nonzero chunk caps every transfer, so a plug-in has to loop until it has all its
            // data; with chunk 3, a read of 5 at position 0 returns 3.
            if (self->chunk != 0)
                take = std::min(take, self->chunk);
            if (take != 0)
                std::memcpy(buffer, self->bytes.data() + self->position, take);
            self->position += take;
            if (done != nullptr)
                *done = static_cast<int32_t>(take);
            // Reaching the end is not an error: the call returns V3_OK with done set to 0.
            return static_cast<v3_result>(V3_OK);
        };
        t.stream.write = [](void* s, void* buffer, int32_t count, int32_t* done) {
            Vst3MemoryStream* self = static_cast<Object*>(s)->owner;
            // A write replaces bytes in place and grows the buffer as needed: at position 8 of 10
            // bytes, a write of 4 resizes to 12.
            size_t take = count < 0 ? 0 : count;
            if (self->chunk != 0)
                take = std::min(take, self->chunk);
            if (self->position + take > self->bytes.size())
                self->bytes.resize(self->position + take);
            if (take != 0)
                std::memcpy(self->bytes.data() + self->position, buffer, take);
            self->position += take;
            if (done != nullptr)
                *done = static_cast<int32_t>(take);
            return static_cast<v3_result>(V3_OK);
        };
        t.stream.seek = [](void* s, int64_t pos, int32_t mode, int64_t* result) {
            Vst3MemoryStream* self = static_cast<Object*>(s)->owner;
            int64_t base = 0;
            // Any mode other than current or end counts from the start.
            if (mode == V3_SEEK_CUR)
                base = static_cast<int64_t>(self->position);
            else if (mode == V3_SEEK_END)
                base = static_cast<int64_t>(self->bytes.size());
            const int64_t target = base + pos;
            // A target before the start or past the end fails and leaves position unchanged: with
            // 10 bytes at position 4, seek(-6, V3_SEEK_CUR) gives -2 and V3_INVALID_ARG; seeking
            // exactly to the end is allowed.
            if (target < 0 || target > static_cast<int64_t>(self->bytes.size()))
                return static_cast<v3_result>(V3_INVALID_ARG);
            self->position = static_cast<size_t>(target);
            if (result != nullptr)
                *result = target;
            return static_cast<v3_result>(V3_OK);
        };
        t.stream.tell = [](void* s, int64_t* pos) {
            *pos = static_cast<int64_t>(static_cast<Object*>(s)->owner->position);
            return static_cast<v3_result>(V3_OK);
        };
        return t;
    }();
    object.vtable = &table;
    object.references = 1;
    object.owner = this;
}

// ---------------------------------------------------------------------------
// Host application

Vst3HostApplication::Vst3HostApplication()
{
    using Object = Vst3Object<Vtable, Vst3HostApplication>;
    // One shared table; get_name writes a fixed name, and create_instance is how the plug-in
    // obtains host-made messages and attribute lists.
    static const Vtable table = [] {
        Vtable t{};
        t.query_interface = [](void* s, const v3_tuid iid, void** out) {
            return queryOwned<Object>(s, iid, out, v3_host_application_iid);
        };
        t.ref = refOwned<Object>;
        t.unref = unrefOwned<Object>;
        t.app.get_name = [](void*, v3_str_128 name) {
            // Copies the name into the buffer the plug-in passed, with a terminator.
            toUtf16("Beatloom Test Host", name);
            return static_cast<v3_result>(V3_OK);
        };
        t.app.create_instance = [](void* s, v3_tuid cid, v3_tuid iid, void** obj) {
            Vst3HostApplication* self = static_cast<Object*>(s)->owner;
            // Either id may name the interface, so a plug-in passing the message iid as the class
            // id or as the interface id gets a Message.
            if (sameId(cid, v3_message_iid) || sameId(iid, v3_message_iid)) {
                // messagesCreated counts messages only, not attribute lists; the new object's
                // single reference goes to the plug-in, whose last unref frees it through
                // unrefDeleting.
                ++self->messagesCreated;
                *obj = (new Message())->message();
                return static_cast<v3_result>(V3_OK);
            }
            if (sameId(cid, v3_attribute_list_iid) || sameId(iid, v3_attribute_list_iid)) {
                *obj = (new AttributeList())->list();
                return static_cast<v3_result>(V3_OK);
            }
            *obj = nullptr;
            return static_cast<v3_result>(V3_NO_INTERFACE);
        };
        return t;
    }();
    object.vtable = &table;
    object.references = 1;
    object.owner = this;
}

Vst3HostApplication::~Vst3HostApplication() = default;

// ---------------------------------------------------------------------------
// Component handler

Vst3ComponentHandler::Vst3ComponentHandler()
{
    using Object = Vst3Object<Vtable, Vst3ComponentHandler>;
    static const Vtable table = [] {
        Vtable t{};
        t.query_interface = [](void* s, const v3_tuid iid, void** out) {
            return queryOwned<Object>(s, iid, out, v3_component_handler_iid);
        };
        t.ref = refOwned<Object>;
        t.unref = unrefOwned<Object>;
        // begin_edit and end_edit only count calls and ignore the parameter id; perform_edit
        // records each edit in arrival order while holding the mutex.
        t.handler.begin_edit = [](void* s, v3_param_id) {
            ++static_cast<Object*>(s)->owner->beginEdits;
            return static_cast<v3_result>(V3_OK);
        };
        t.handler.perform_edit = [](void* s, v3_param_id id, double value) {
            Vst3ComponentHandler* self = static_cast<Object*>(s)->owner;
            std::lock_guard<std::mutex> lock(self->mutex);
            self->edits.push_back({id, value});
            return static_cast<v3_result>(V3_OK);
        };
        t.handler.end_edit = [](void* s, v3_param_id) {
            ++static_cast<Object*>(s)->owner->endEdits;
            return static_cast<v3_result>(V3_OK);
        };
        t.handler.restart_component = [](void* s, int32_t flags) {
            Vst3ComponentHandler* self = static_cast<Object*>(s)->owner;
            ++self->restarts;
            // Flags accumulate by OR, so restartFlags shows every flag passed so far, not only the
            // latest.
            self->restartFlags |= flags;
            return static_cast<v3_result>(V3_OK);
        };
        return t;
    }();
    object.vtable = &table;
    object.references = 1;
    object.owner = this;
}

// ---------------------------------------------------------------------------
// Parameter changes

struct Vst3ParameterChanges::Queue {
    struct Vtable : v3_funknown {
        v3_param_value_queue queue;
    };
    using Object = Vst3Object<Vtable, Queue>;

    // A queue for one parameter id whose points stay sorted by offset.
    explicit Queue(v3_param_id paramId) : id(paramId)
    {
        static const Vtable table = [] {
            Vtable t{};
            t.query_interface = [](void* s, const v3_tuid iid, void** out) {
                return queryOwned<Object>(s, iid, out, v3_param_value_queue_iid);
            };
            t.ref = refOwned<Object>;
            t.unref = unrefOwned<Object>;
            t.queue.get_param_id = [](void* s) { return static_cast<Object*>(s)->owner->id; };
            t.queue.get_point_count = [](void* s) {
                return static_cast<int32_t>(static_cast<Object*>(s)->owner->points.size());
            };
            t.queue.get_point = [](void* s, int32_t index, int32_t* offset, double* value) {
                Queue* self = static_cast<Object*>(s)->owner;
                if (index < 0 || static_cast<size_t>(index) >= self->points.size())
                    return static_cast<v3_result>(V3_INVALID_ARG);
                *offset = self->points[index].offset;
                *value = self->points[index].value;
                return static_cast<v3_result>(V3_OK);
            };
            // Keeps points sorted with one point per offset: given points at 0 and 64, adding at
            // 32 inserts at index 1, and adding at 64 again replaces that value and reports index
            // 2.
            t.queue.add_point = [](void* s, int32_t offset, double value, int32_t* index) {
                Queue* self = static_cast<Object*>(s)->owner;
                auto& points = self->points;
                auto at = std::find_if(points.begin(), points.end(),
                                       [offset](const Point& p) { return p.offset >= offset; });
                if (at != points.end() && at->offset == offset) {
                    at->value = value;
                } else {
                    at = points.insert(at, Point{offset, value});
                }
                // index may be null; when given it receives the point's position after the insert
                // or replacement.
                if (index != nullptr)
                    *index = static_cast<int32_t>(at - points.begin());
                return static_cast<v3_result>(V3_OK);
            };
            return t;
        }();
        object.vtable = &table;
        object.references = 1;
        object.owner = this;
    }

    v3_param_value_queue** queue() { return reinterpret_cast<v3_param_value_queue**>(&object); }

    Object object;
    v3_param_id id;
    std::vector<Point> points;
};

Vst3ParameterChanges::Vst3ParameterChanges()
{
    using Object = Vst3Object<Vtable, Vst3ParameterChanges>;
    static const Vtable table = [] {
        Vtable t{};
        t.query_interface = [](void* s, const v3_tuid iid, void** out) {
            return queryOwned<Object>(s, iid, out, v3_param_changes_iid);
        };
        t.ref = refOwned<Object>;
        t.unref = unrefOwned<Object>;
        // The count is the number of distinct parameter ids that have a queue.
        t.changes.get_param_count = [](void* s) {
            return static_cast<int32_t>(static_cast<Object*>(s)->owner->queues.size());
        };
        // Out-of-range indices give null rather than an error code.
        t.changes.get_param_data = [](void* s, int32_t index) -> v3_param_value_queue** {
            Vst3ParameterChanges* self = static_cast<Object*>(s)->owner;
            if (index < 0 || static_cast<size_t>(index) >= self->queues.size())
                return nullptr;
            return self->queues[index]->queue();
        };
        // A repeated id returns the existing queue, so one parameter never gets two queues; id
        // must not be null.
        t.changes.add_param_data = [](void* s, v3_param_id* id, int32_t* index) {
            return static_cast<Object*>(s)->owner->queueFor(*id, index)->queue();
        };
        return t;
    }();
    object.vtable = &table;
    object.references = 1;
    object.owner = this;
}

Vst3ParameterChanges::~Vst3ParameterChanges() = default;

// Finds the queue by linear search or appends a new one, reporting its index either way; queues
// are held through unique_ptr, so their addresses, and the interface pointers given to the
// plug-in, stay put when the vector grows.
Vst3ParameterChanges::Queue* Vst3ParameterChanges::queueFor(v3_param_id id, int32_t* index)
{
    for (size_t i = 0; i < queues.size(); ++i) {
        if (queues[i]->id == id) {
            if (index != nullptr)
                *index = static_cast<int32_t>(i);
            return queues[i].get();
        }
    }
    queues.push_back(std::make_unique<Queue>(id));
    if (index != nullptr)
        *index = static_cast<int32_t>(queues.size() - 1);
    return queues.back().get();
}

// Goes through the queue's own add_point so host-added points follow the same sorting and
// replacement as points the plug-in adds.
void Vst3ParameterChanges::add(v3_param_id id, int32_t offset, double normalised)
{
    Queue* queue = queueFor(id, nullptr);
    v3_param_value_queue** q = queue->queue();
    int32_t ignored = 0;
    v3_cpp_obj(q)->add_point(q, offset, normalised, &ignored);
}

// Frees every queue; queue pointers handed out before the call no longer refer to live queues.
void Vst3ParameterChanges::clear()
{
    queues.clear();
}

// Returns a copy of the points for id, or an empty vector when no queue has that id.
std::vector<Vst3ParameterChanges::Point> Vst3ParameterChanges::points(v3_param_id id) const
{
    for (const auto& queue : queues)
        if (queue->id == id)
            return queue->points;
    return {};
}

// -1.0 stands for no points, being outside the normalised range 0 to 1; otherwise this is the
// value at the highest offset, since points are sorted.
double Vst3ParameterChanges::last(v3_param_id id) const
{
    const std::vector<Point> found = points(id);
    return found.empty() ? -1.0 : found.back().value;
}

// Ids come in the order their queues were first made.
std::vector<v3_param_id> Vst3ParameterChanges::ids() const
{
    std::vector<v3_param_id> out;
    for (const auto& queue : queues)
        out.push_back(queue->id);
    return out;
}

// ---------------------------------------------------------------------------
// Event list

Vst3EventList::Vst3EventList()
{
    using Object = Vst3Object<Vtable, Vst3EventList>;
    static const Vtable table = [] {
        Vtable t{};
        t.query_interface = [](void* s, const v3_tuid iid, void** out) {
            return queryOwned<Object>(s, iid, out, v3_event_list_iid);
        };
        t.ref = refOwned<Object>;
        t.unref = unrefOwned<Object>;
        t.list.get_event_count = [](void* s) {
            return static_cast<uint32_t>(static_cast<Object*>(s)->owner->events.size());
        };
        // Copies the event out; an index outside the list gives V3_INVALID_ARG.
        t.list.get_event = [](void* s, int32_t index, v3_event* event) {
            Vst3EventList* self = static_cast<Object*>(s)->owner;
            if (index < 0 || static_cast<size_t>(index) >= self->events.size())
                return static_cast<v3_result>(V3_INVALID_ARG);
            *event = self->events[index];
            return static_cast<v3_result>(V3_OK);
        };
        // Stores a copy, so the plug-in's event may go out of scope after the call.
        t.list.add_event = [](void* s, v3_event* event) {
            static_cast<Object*>(s)->owner->events.push_back(*event);
            return static_cast<v3_result>(V3_OK);
        };
        return t;
    }();
    object.vtable = &table;
    object.references = 1;
    object.owner = this;
}

// Builds a zeroed note-on on bus 0 at the given sample offset; note_id -1 marks the note as
// carrying no id, as VST3 uses -1 for that.
void Vst3EventList::noteOn(int32_t offset, int16_t pitch, float velocity, int16_t channel)
{
    v3_event event{};
    event.bus_index = 0;
    event.sample_offset = offset;
    event.type = V3_EVENT_NOTE_ON;
    event.note_on.channel = channel;
    event.note_on.pitch = pitch;
    event.note_on.velocity = velocity;
    event.note_on.note_id = -1;
    events.push_back(event);
}

// The note-off counterpart of noteOn, with the same bus, zeroing and note_id.
void Vst3EventList::noteOff(int32_t offset, int16_t pitch, float velocity, int16_t channel)
{
    v3_event event{};
    event.bus_index = 0;
    event.sample_offset = offset;
    event.type = V3_EVENT_NOTE_OFF;
    event.note_off.channel = channel;
    event.note_off.pitch = pitch;
    event.note_off.velocity = velocity;
    event.note_off.note_id = -1;
    events.push_back(event);
}

// ---------------------------------------------------------------------------
// Plug frame and run loop

Vst3PlugFrame::Vst3PlugFrame()
{
    using Frame = Vst3Object<FrameVtable, Vst3PlugFrame>;
    using Loop = Vst3Object<LoopVtable, Vst3PlugFrame>;
    // Either interface answers for the other.
    static auto query = [](Vst3PlugFrame* self, const v3_tuid iid, void** out) -> v3_result {
        // Each interface keeps its own reference count, so a query takes its reference on the
        // object it hands out, not on the one queried.
        if (sameId(iid, v3_funknown_iid) || sameId(iid, v3_plugin_frame_iid)) {
            ++self->frameObject.references;
            *out = self->frame();
            return V3_OK;
        }
        if (sameId(iid, v3_run_loop_iid)) {
            ++self->loopObject.references;
            *out = self->runLoop();
            return V3_OK;
        }
        *out = nullptr;
        return V3_NO_INTERFACE;
    };
    static const FrameVtable frameTable = [] {
        FrameVtable t{};
        t.query_interface = [](void* s, const v3_tuid iid, void** out) {
            return query(static_cast<Frame*>(s)->owner, iid, out);
        };
        t.ref = refOwned<Frame>;
        t.unref = unrefOwned<Frame>;
        // Counts the request and keeps the asked-for rect, then applies it at once through
        // on_size; the view's on_size result becomes the answer.
        t.frame.resize_view = [](void* s, v3_plugin_view** view, v3_view_rect* rect) {
            Vst3PlugFrame* self = static_cast<Frame*>(s)->owner;
            ++self->resizeRequests;
            self->lastResize = *rect;
            // A host answers by setting the new size on the view.
            return v3_cpp_obj(view)->on_size(view, rect);
        };
        return t;
    }();
    static const LoopVtable loopTable = [] {
        LoopVtable t{};
        t.query_interface = [](void* s, const v3_tuid iid, void** out) {
            return query(static_cast<Loop*>(s)->owner, iid, out);
        };
        t.ref = refOwned<Loop>;
        t.unref = unrefOwned<Loop>;
        // Takes a reference on each handler so it stays alive while registered; registering the
        // same handler twice makes two entries, each holding its own reference.
        t.loop.register_event_handler = [](void* s, v3_event_handler** handler, int fd) {
            v3_cpp_obj_ref(handler);
            static_cast<Loop*>(s)->owner->eventHandlers.push_back({handler, fd});
            return static_cast<v3_result>(V3_OK);
        };
        t.loop.unregister_event_handler = [](void* s, v3_event_handler** handler) {
            auto& handlers = static_cast<Loop*>(s)->owner->eventHandlers;
            // Removes only the first matching entry and drops its reference; a handler that is not
            // registered gives V3_INVALID_ARG.
            for (auto it = handlers.begin(); it != handlers.end(); ++it) {
                if (it->handler == handler) {
                    handlers.erase(it);
                    v3_cpp_obj_unref(handler);
                    return static_cast<v3_result>(V3_OK);
                }
            }
            return static_cast<v3_result>(V3_INVALID_ARG);
        };
        // The interval is stored, but fireTimers does not read it: each call to fireTimers fires
        // every registered timer once.
        t.loop.register_timer = [](void* s, v3_timer_handler** handler, uint64_t ms) {
            v3_cpp_obj_ref(handler);
            static_cast<Loop*>(s)->owner->timers.push_back({handler, ms});
            return static_cast<v3_result>(V3_OK);
        };
        t.loop.unregister_timer = [](void* s, v3_timer_handler** handler) {
            auto& timers = static_cast<Loop*>(s)->owner->timers;
            for (auto it = timers.begin(); it != timers.end(); ++it) {
                if (it->handler == handler) {
                    timers.erase(it);
                    v3_cpp_obj_unref(handler);
                    return static_cast<v3_result>(V3_OK);
                }
            }
            return static_cast<v3_result>(V3_INVALID_ARG);
        };
        return t;
    }();
    // Both objects start with one reference and are never freed through unref; the Vst3PlugFrame
    // owns them.
    frameObject.vtable = &frameTable;
    frameObject.references = 1;
    frameObject.owner = this;
    loopObject.vtable = &loopTable;
    loopObject.references = 1;
    loopObject.owner = this;
}

// Releases the reference taken for each entry still registered at destruction.
Vst3PlugFrame::~Vst3PlugFrame()
{
    for (const Timer& timer : timers)
        v3_cpp_obj_unref(timer.handler);
    for (const EventHandler& handler : eventHandlers)
        v3_cpp_obj_unref(handler.handler);
}

void Vst3PlugFrame::fireTimers()
{
    // A timer may unregister itself or others while it runs.
    const std::vector<Timer> current = timers;
    for (const Timer& timer : current) {
        // Checks the live list before each call, so a timer removed by an earlier one in this
        // round is skipped; timers added during the round wait for the next call.
        bool stillThere = false;
        for (const Timer& t : timers)
            stillThere = stillThere || t.handler == timer.handler;
        if (stillThere)
            v3_cpp_obj(timer.handler)->on_timer(timer.handler);
    }
}

void Vst3PlugFrame::fireEventHandlers()
{
    // Works on a copy so handlers may change the list, but every handler in the copy is called,
    // with the fd it registered.
    const std::vector<EventHandler> current = eventHandlers;
    for (const EventHandler& handler : current)
        v3_cpp_obj(handler.handler)->on_fd_is_set(handler.handler, handler.fd);
}

// ---------------------------------------------------------------------------
// Plug-in instance

Vst3Plugin::Vst3Plugin(const Vst3Module& module, Vst3HostApplication& host) : hostApplication(host)
{
    // Picks the first audio module class and copies its id into a v3_tuid for create_instance.
    const std::vector<uint8_t> classId = module.componentClassId();
    v3_tuid cid;
    std::memcpy(cid, classId.data(), sizeof(cid));
    v3_plugin_factory** factory = module.factory();
    void* created = nullptr;
    if (v3_cpp_obj(factory)->create_instance(factory, cid, v3_component_iid, &created) != V3_OK || created == nullptr)
        throw std::runtime_error("create_instance refused the component");
    componentObject = static_cast<v3_component**>(created);
    // Initialises with the host application's context; on failure the component is released
    // without terminate, as it was never initialised, and the constructor throws.
    if (v3_cpp_obj_initialize(componentObject, hostApplication.context()) != V3_OK) {
        v3_cpp_obj_unref(componentObject);
        throw std::runtime_error("component initialize failed");
    }
    // Records that terminate is owed in the destructor.
    componentInitialised = true;

    // A single-component plug-in answers for its controller itself; otherwise
    // the factory makes the controller class the component names.
    if (v3_cpp_obj_query_interface(componentObject, v3_edit_controller_iid, &controllerObject) != V3_OK) {
        controllerObject = nullptr;
        v3_tuid controllerId;
        if (v3_cpp_obj(componentObject)->get_controller_class_id(componentObject, controllerId) == V3_OK) {
            void* made = nullptr;
            if (v3_cpp_obj(factory)->create_instance(factory, controllerId, v3_edit_controller_iid, &made) == V3_OK)
                controllerObject = static_cast<v3_edit_controller**>(made);
        }
    }
    // A missing controller is not an error here: controllerObject stays null, and the parameter,
    // view and controller-state methods need it.
    if (controllerObject != nullptr) {
        // The handler is set even when controller initialise fails; controllerInitialised decides
        // only whether terminate runs later.
        controllerInitialised = v3_cpp_obj_initialize(controllerObject, hostApplication.context()) == V3_OK;
        v3_cpp_obj(controllerObject)->set_component_handler(controllerObject, componentHandler.handler());
    }
    // processorObject stays null when the component has no audio processor; setupProcessing,
    // setProcessing and process need it.
    if (v3_cpp_obj_query_interface(componentObject, v3_audio_processor_iid, &processorObject) != V3_OK)
        processorObject = nullptr;
}

// Tears down in reverse: stop processing, deactivate, drop the processor, detach the handler
// before terminating the controller, then terminate and release the component last.
Vst3Plugin::~Vst3Plugin()
{
    if (processing)
        setProcessing(false);
    if (active)
        setActive(false);
    if (processorObject != nullptr)
        v3_cpp_obj_unref(processorObject);
    if (controllerObject != nullptr) {
        v3_cpp_obj(controllerObject)->set_component_handler(controllerObject, nullptr);
        if (controllerInitialised)
            v3_cpp_obj_terminate(controllerObject);
        v3_cpp_obj_unref(controllerObject);
    }
    if (componentInitialised)
        v3_cpp_obj_terminate(componentObject);
    v3_cpp_obj_unref(componentObject);
}

// Asks for realtime 32-bit float processing and sizes both channel buffers to maxBlock, zeroed, so
// blocks up to that size need no resize in process.
v3_result Vst3Plugin::setupProcessing(double sampleRate, int32_t maxBlock)
{
    v3_process_setup setup{};
    setup.process_mode = V3_REALTIME;
    setup.symbolic_sample_size = V3_SAMPLE_32;
    setup.max_block_size = maxBlock;
    setup.sample_rate = sampleRate;
    left.assign(static_cast<size_t>(maxBlock), 0.0f);
    right.assign(static_cast<size_t>(maxBlock), 0.0f);
    return v3_cpp_obj(processorObject)->setup_processing(processorObject, &setup);
}

v3_result Vst3Plugin::activateOutputBus(bool on)
{
    // Activates event input bus 0 and audio output bus 0 together; only the audio bus result is
    // returned.
    v3_cpp_obj(componentObject)->activate_bus(componentObject, V3_EVENT, V3_INPUT, 0, on);
    return v3_cpp_obj(componentObject)->activate_bus(componentObject, V3_AUDIO, V3_OUTPUT, 0, on);
}

v3_result Vst3Plugin::setActive(bool on)
{
    // active follows the request even when the call fails, so deactivate and the destructor still
    // send set_active(false).
    const v3_result result = v3_cpp_obj(componentObject)->set_active(componentObject, on);
    active = on;
    return result;
}

v3_result Vst3Plugin::setProcessing(bool on)
{
    v3_result result = V3_OK;
    // set_processing goes through audio.run like process does, with result captured by reference.
    audio.run([&] { result = v3_cpp_obj(processorObject)->set_processing(processorObject, on); });
    processing = on;
    return result;
}

bool Vst3Plugin::activate(double sampleRate, int32_t maxBlock)
{
    // Steps run in order and stop at the first failure: if setupProcessing fails, setActive and
    // setProcessing are never called, while the buses stay active.
    return activateOutputBus(true) == V3_OK && setupProcessing(sampleRate, maxBlock) == V3_OK &&
           setActive(true) == V3_OK && setProcessing(true) == V3_OK;
}

// Undoes activate in reverse, skipping steps whose flag is off; the buses are left as they are.
void Vst3Plugin::deactivate()
{
    if (processing)
        setProcessing(false);
    if (active)
        setActive(false);
}

v3_result Vst3Plugin::process(int32_t frames, Vst3ParameterChanges* in, Vst3ParameterChanges* out,
                              Vst3EventList* events, v3_process_context* context)
{
    // A negative frame count needs no buffer space, though it is still passed on as nframes.
    const size_t needed = frames > 0 ? static_cast<size_t>(frames) : 0;
    // Grows both buffers when a block is longer than setupProcessing allowed for: frames 512 after
    // a 256 setup resizes both to 512.
    if (needed > left.size()) {
        left.resize(needed);
        right.resize(needed);
    }
    // Poison the buffers so a block that writes nothing shows.
    std::fill(left.begin(), left.begin() + needed, 1.0e6f);
    std::fill(right.begin(), right.begin() + needed, 1.0e6f);
    // Channel 0 is left and channel 1 is right.
    float* channels[2] = {left.data(), right.data()};
    v3_audio_bus_buffers output{};
    output.num_channels = 2;
    output.channel_silence_bitset = 0;
    output.channel_buffers_32 = channels;

    v3_process_data data{};
    data.process_mode = V3_REALTIME;
    data.symbolic_sample_size = V3_SAMPLE_32;
    data.nframes = frames;
    data.num_input_buses = 0;
    // With passOutputBuffers off the plug-in sees no output bus, though the buffers are still
    // filled with the marker value.
    data.num_output_buses = passOutputBuffers ? 1 : 0;
    data.inputs = nullptr;
    data.outputs = passOutputBuffers ? &output : nullptr;
    // Null arguments become null interfaces, so callers can leave out parameter changes or events.
    data.input_params = in != nullptr ? in->changes() : nullptr;
    data.output_params = out != nullptr ? out->changes() : nullptr;
    data.input_events = events != nullptr ? events->list() : nullptr;
    data.output_events = nullptr;
    data.ctx = context;

    // result keeps V3_INTERNAL_ERR unless the lambda runs.
    v3_result result = V3_INTERNAL_ERR;
    audio.run([&] { result = v3_cpp_obj(processorObject)->process(processorObject, &data); });
    return result;
}

// Runs one block with empty input and output changes and an empty event list.
v3_result Vst3Plugin::process(int32_t frames)
{
    Vst3ParameterChanges in;
    Vst3ParameterChanges out;
    Vst3EventList events;
    return process(frames, &in, &out, &events);
}

// This and the other controller calls below assume the constructor found or made a controller.
int32_t Vst3Plugin::parameterCount() const
{
    return v3_cpp_obj(controllerObject)->get_parameter_count(controllerObject);
}

v3_param_info Vst3Plugin::parameterInfo(int32_t index) const
{
    v3_param_info info{};
    if (v3_cpp_obj(controllerObject)->get_parameter_info(controllerObject, index, &info) != V3_OK)
        throw std::runtime_error("get_parameter_info failed for index " + std::to_string(index));
    return info;
}

// The title keeps only the low byte of each unit, as fromUtf16 does.
std::string Vst3Plugin::parameterTitle(int32_t index) const
{
    const v3_param_info info = parameterInfo(index);
    return fromUtf16(info.title);
}

// text is zeroed, so a controller that writes nothing yields an empty string.
std::string Vst3Plugin::stringForValue(v3_param_id id, double value) const
{
    v3_str_128 text{};
    if (v3_cpp_obj(controllerObject)->get_parameter_string_for_value(controllerObject, id, value, text) != V3_OK)
        throw std::runtime_error("get_parameter_string_for_value failed for id " + std::to_string(id));
    return fromUtf16(text);
}

double Vst3Plugin::normalisedToPlain(v3_param_id id, double value) const
{
    return v3_cpp_obj(controllerObject)->normalised_parameter_to_plain(controllerObject, id, value);
}

double Vst3Plugin::plainToNormalised(v3_param_id id, double plain) const
{
    return v3_cpp_obj(controllerObject)->plain_parameter_to_normalised(controllerObject, id, plain);
}

double Vst3Plugin::normalised(v3_param_id id) const
{
    return v3_cpp_obj(controllerObject)->get_parameter_normalised(controllerObject, id);
}

v3_result Vst3Plugin::setNormalised(v3_param_id id, double value)
{
    return v3_cpp_obj(controllerObject)->set_parameter_normalised(controllerObject, id, value);
}

// Sends one value for id at offset 0 of a block of frames; output changes go to out, or into a
// local that is dropped when out is null.
v3_result Vst3Plugin::processParam(v3_param_id id, double value, int32_t frames, Vst3ParameterChanges* out)
{
    Vst3ParameterChanges in;
    in.add(id, 0, value);
    Vst3ParameterChanges ignored;
    Vst3EventList events;
    return process(frames, &in, out != nullptr ? out : &ignored, &events);
}

v3_plugin_view** Vst3Plugin::createView(const char* name)
{
    return v3_cpp_obj(controllerObject)->create_view(controllerObject, name);
}

// The stream starts empty with the given chunk limit; bytes receives whatever was written even
// when get_state fails.
v3_result Vst3Plugin::getState(std::vector<uint8_t>& bytes, size_t chunk)
{
    Vst3MemoryStream stream({}, chunk);
    const v3_result result = v3_cpp_obj(componentObject)->get_state(componentObject, stream.stream());
    bytes = stream.bytes;
    return result;
}

// Throws on failure and otherwise returns the written bytes.
std::vector<uint8_t> Vst3Plugin::getState()
{
    std::vector<uint8_t> bytes;
    if (getState(bytes) != V3_OK)
        throw std::runtime_error("component get_state failed");
    return bytes;
}

// The plug-in reads from a stream built on a copy of bytes, so bytes itself is unchanged.
v3_result Vst3Plugin::setState(const std::vector<uint8_t>& bytes, size_t chunk)
{
    Vst3MemoryStream stream(bytes, chunk);
    return v3_cpp_obj(componentObject)->set_state(componentObject, stream.stream());
}

// Feeds component state bytes to the controller through set_component_state, with no chunk limit
// passed.
v3_result Vst3Plugin::controllerSetComponentState(const std::vector<uint8_t>& bytes)
{
    Vst3MemoryStream stream(bytes);
    return v3_cpp_obj(controllerObject)->set_component_state(controllerObject, stream.stream());
}

// Like getState but for the controller's own state; bytes receives what was written whatever the
// result.
v3_result Vst3Plugin::controllerGetState(std::vector<uint8_t>& bytes)
{
    Vst3MemoryStream stream;
    const v3_result result = v3_cpp_obj(controllerObject)->get_state(controllerObject, stream.stream());
    bytes = stream.bytes;
    return result;
}

// Loads controller state from a stream over a copy of bytes.
v3_result Vst3Plugin::controllerSetState(const std::vector<uint8_t>& bytes)
{
    Vst3MemoryStream stream(bytes);
    return v3_cpp_obj(controllerObject)->set_state(controllerObject, stream.stream());
}

} // namespace beatloom::hosts

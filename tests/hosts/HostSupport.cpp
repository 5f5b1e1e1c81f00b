/*
 * Gives the test hosts three helpers: a redirect of descriptor 2 into a temporary file, a worker
 * thread that runs submitted jobs while the caller blocks, and a reader and writer for the
 * framework's NUL-separated saved state. StderrCapture's constructor swaps the descriptor, and
 * restore(), reached through text() or the destructor, swaps it back exactly once. AudioThread
 * hands one job at a time to its loop through a pointer guarded by one mutex and one condition
 * variable, with done signalling the job's return. parseDpfState and writeDpfState share the same
 * marker words, so a state written here reads back into equal data as long as no key is itself a
 * marker word.
 */
#include "HostSupport.hpp"

#include <stdexcept>

#ifdef _WIN32
#include <io.h>
// On Windows the POSIX descriptor calls map to their underscore-prefixed forms from io.h, so the
// code below is the same on both platforms.
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#define close _close
#else
#include <unistd.h>
#endif

namespace beatloom::hosts {

std::string modulePath(const std::string& relative)
{
    // Joins with '/', which both platforms accept, so "x.clap" becomes the module folder followed
    // by "/x.clap".
    return std::string(BEATLOOM_MODULE_DIR) + "/" + relative;
}

StderrCapture::StderrCapture()
{
    // Flushes first so that output buffered before the capture still reaches the old destination
    // rather than the temporary file.
    std::fflush(stderr);
    file = std::tmpfile();
    if (file == nullptr)
        throw std::runtime_error("no temporary file for standard error");
    // Keeps a duplicate of the current descriptor 2 so restore() can point it back; dup2 then
    // makes descriptor 2 refer to the temporary file for every writer in the process.
    saved = dup(2);
    if (saved < 0 || dup2(fileno(file), 2) < 0)
        throw std::runtime_error("standard error cannot be redirected");
}

StderrCapture::~StderrCapture()
{
    // Restores before closing the file, so later writes go to the original standard error.
    restore();
    if (file != nullptr)
        std::fclose(file);
}

void StderrCapture::restore()
{
    // saved is -1 once restored, so a second call (text() and then the destructor) does nothing.
    if (saved < 0)
        return;
    // Flushes stderr's buffer into the temporary file before the descriptor is switched back, so
    // nothing already written is lost from the capture.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    saved = -1;
}

std::string StderrCapture::text()
{
    // Restores first, so text() ends the capture and later output is not read; the file stays open
    // for reading until the destructor.
    restore();
    std::string written;
    // The writes left the position at the end; rewinding reads everything from the start, 256
    // bytes at a time.
    std::rewind(file);
    char buffer[256];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
        written.append(buffer, n);
    return written;
}

AudioThread::AudioThread()
{
    // The thread starts in the body, after the mutex and condition variable exist; the constructor
    // then blocks until loop() has published its id, so id() and run()'s same-thread check never
    // see the empty id.
    thread = std::thread([this] { loop(); });
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [this] { return threadId != std::thread::id(); });
}

AudioThread::~AudioThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // quit is set under the lock so the waiting loop cannot miss the wake; a job already
        // pending still runs before the thread returns.
        quit = true;
    }
    wake.notify_all();
    thread.join();
}

void AudioThread::run(const std::function<void()>& job)
{
    // A job submitted from the audio thread itself runs directly: handing it to the loop would
    // deadlock, since the loop is busy running the outer job.
    if (std::this_thread::get_id() == threadId) {
        job();
        return;
    }
    // callMutex keeps a second caller from replacing pending while the first one waits; it is
    // taken before mutex and held until done.
    std::lock_guard<std::mutex> call(callMutex);
    std::unique_lock<std::mutex> lock(mutex);
    // Only the address is passed; the job stays alive because this caller blocks until done is
    // set.
    pending = &job;
    done = false;
    wake.notify_all();
    // The same condition variable carries both directions, hence notify_all and the predicate on
    // done.
    wake.wait(lock, [this] { return done; });
}

void AudioThread::loop()
{
    std::unique_lock<std::mutex> lock(mutex);
    // Set under the lock that the constructor's wait predicate reads.
    threadId = std::this_thread::get_id();
    wake.notify_all();
    for (;;) {
        wake.wait(lock, [this] { return quit || pending != nullptr; });
        if (pending != nullptr) {
            const std::function<void()>* job = pending;
            pending = nullptr;
            // The mutex is free while the job runs, so the destructor can still set quit in the
            // meantime.
            lock.unlock();
            (*job)();
            lock.lock();
            done = true;
            wake.notify_all();
            continue;
        }
        // Reached only with nothing pending, so quitting never drops a submitted job.
        if (quit)
            return;
    }
}

const std::string* DpfState::state(const std::string& key) const
{
    // Linear scan in saved order; with a duplicated key the first entry wins, and an absent key
    // gives nullptr.
    for (const auto& entry : states)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

const std::string* DpfState::parameter(const std::string& symbol) const
{
    for (const auto& entry : parameters)
        if (entry.first == symbol)
            return &entry.second;
    return nullptr;
}

namespace {

const char* const kProgramKey = "__dpf_program__";
const char* const kStateBegin = "__dpf_state_begin__";
const char* const kStateEnd = "__dpf_state_end__";
const char* const kParametersBegin = "__dpf_parameters_begin__";
const char* const kParametersEnd = "__dpf_parameters_end__";
// Marks the end after the last NUL-terminated word; writeDpfState also adds one NUL after it,
// which the parser never reads.
const char kTerminator = '\xfe';

} // namespace

DpfState parseDpfState(const std::vector<uint8_t>& bytes)
{
    // Split into NUL-terminated words up to the terminator.
    std::vector<std::string> words;
    std::string word;
    bool terminated = false;
    // Bytes after the terminator are never examined.
    for (uint8_t byte : bytes) {
        const char c = static_cast<char>(byte);
        if (c == kTerminator) {
            terminated = true;
            break;
        }
        if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // A partial word before the terminator means its NUL was lost, so it is rejected the same way
    // as a missing terminator.
    if (!terminated || !word.empty())
        throw std::runtime_error("saved state has no terminator");

    DpfState state;
    enum class Section { None, States, Parameters } section = Section::None;
    // Marker words switch the section and take no value; any other word is a key whose value is
    // the next word, taken even if that word looks like a marker. Example: [state begin, "a", "b",
    // state end] gives states {a, b}.
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& key = words[i];
        if (key == kStateBegin) {
            section = Section::States;
            continue;
        }
        if (key == kParametersBegin) {
            section = Section::Parameters;
            continue;
        }
        if (key == kStateEnd || key == kParametersEnd) {
            section = Section::None;
            continue;
        }
        if (i + 1 >= words.size())
            throw std::runtime_error("saved state ends after key " + key);
        const std::string& value = words[++i];
        // The program key counts only outside both sections; inside one it is an ordinary key, and
        // any other key outside a section is rejected.
        if (key == kProgramKey && section == Section::None) {
            state.hasProgram = true;
            state.program = value;
        } else if (section == Section::States) {
            state.states.emplace_back(key, value);
        } else if (section == Section::Parameters) {
            state.parameters.emplace_back(key, value);
        } else {
            throw std::runtime_error("saved state has a stray key " + key);
        }
    }
    return state;
}

std::vector<uint8_t> writeDpfState(const DpfState& state)
{
    std::vector<uint8_t> bytes;
    // Each word is followed by a NUL, the separator parseDpfState splits on.
    auto put = [&bytes](const std::string& text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
    };
    if (state.hasProgram) {
        put(kProgramKey);
        put(state.program);
    }
    // Both sections are always written, even when empty, so the parser sees the same markers
    // either way.
    put(kStateBegin);
    for (const auto& entry : state.states) {
        put(entry.first);
        put(entry.second);
    }
    put(kStateEnd);
    put(kParametersBegin);
    for (const auto& entry : state.parameters) {
        put(entry.first);
        put(entry.second);
    }
    put(kParametersEnd);
    bytes.push_back(static_cast<uint8_t>(kTerminator));
    bytes.push_back(0);
    return bytes;
}

} // namespace beatloom::hosts

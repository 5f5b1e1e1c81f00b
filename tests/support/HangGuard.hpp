// Runs a job that must not hang; the deadline is a hang guard only, never a
// measure of speed.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace beatloom::testkit {

constexpr std::chrono::seconds kHangGuard{180};

inline void finishWithin(std::chrono::seconds deadline, const std::function<void()>& job)
{
    std::packaged_task<void()> task(job);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(deadline) != std::future_status::ready) {
        std::fprintf(stderr, "job still running after %lld s: hung\n", static_cast<long long>(deadline.count()));
        std::abort();
    }
    runner.join();
    done.get();
}

} // namespace beatloom::testkit

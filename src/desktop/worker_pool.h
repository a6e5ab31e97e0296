#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "os/result.h"

namespace tw::desktop {

// A few threads for the commands that must not block the UI thread. Threads
// start on first use, so a session that never needs them pays nothing.
class WorkerPool {
public:
    // How a worker thread comes to life; tests put a failing one in.
    using StartThread = std::function<Result<std::thread>(std::function<void()> body)>;
    static Result<std::thread> start_std_thread(std::function<void()> body);

    explicit WorkerPool(size_t threads, StartThread start_thread = start_std_thread)
        : m_size(threads), m_start_thread(std::move(start_thread)) {}
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `task`. Fails, keeping nothing, only when no worker exists and
    // none can be started: the task would otherwise wait forever. A task that
    // throws is reported on standard error; the pool carries on.
    Result<void> submit(std::function<void()> task);
    // Returns once every submitted task has finished.
    void wait_idle();

private:
    void work();

    size_t m_size;
    StartThread m_start_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    size_t m_busy = 0;
    bool m_stopping = false;
};

}  // namespace tw::desktop

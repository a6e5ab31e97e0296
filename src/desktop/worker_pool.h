#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "os/result.h"

namespace tw::desktop {

// A few threads for the work that must not block the UI thread, and the
// short-lived threads started beside them. Pool threads start on first use,
// so a session that never needs them pays nothing.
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
    // `submit` for work that nobody waits for: a task that cannot be queued
    // is reported on standard error.
    void run(std::function<void()> task);
    // A short-lived thread outside the pool; joined by `wait_idle`.
    void spawn(std::function<void()> task);
    // Returns once every submitted task has finished, and joins the threads
    // `spawn` started.
    // NOTE: every backend calls this first in its destructor: a finishing
    // worker posts its answer through the backend, so the backend must
    // outlive its workers.
    void wait_idle();

private:
    void work();
    void join_spawned();

    size_t m_size;
    StartThread m_start_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    size_t m_busy = 0;
    bool m_stopping = false;
    std::mutex m_spawned_mutex;
    std::vector<std::thread> m_spawned;
};

}  // namespace tw::desktop

#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tw::desktop {

// A few threads for the commands that must not block the UI thread. Threads
// start on first use, so a session that never needs them pays nothing.
class WorkerPool {
public:
    explicit WorkerPool(size_t threads) : m_size(threads) {}
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> task);
    // Returns once every submitted task has finished.
    void wait_idle();

private:
    void work();

    size_t m_size;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    size_t m_busy = 0;
    bool m_stopping = false;
};

}  // namespace tw::desktop

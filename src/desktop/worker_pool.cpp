/*
 * Runs queued tasks on a bounded set of threads that grows one at a time with demand. submit
 * starts a thread when the present ones are all spoken for, queues the task and wakes a worker;
 * work takes the tasks in order and runs them outside the lock. One mutex guards the queue, the
 * busy count and the stop flag, and a second one the list of spawned threads.
 */
#include "desktop/worker_pool.h"

#include <exception>
#include <system_error>

#include "os/dev_log.h"

namespace tw::desktop {
namespace {

// An exception that left a thread's body would end the process, so it stops here and becomes a
// warning.
void run_reporting_failures(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        os::dev_warning("worker", std::string("a task on the worker pool failed: ") + e.what());
    } catch (...) {
        os::dev_warning("worker", "a task on the worker pool failed");
    }
}

}  // namespace

Result<std::thread> WorkerPool::start_std_thread(std::function<void()> body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
}

WorkerPool::~WorkerPool() {
    // A spawned thread may still queue work.
    join_spawned();
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so that a worker between testing its condition and falling asleep
        // cannot miss the wake-up.
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads) thread.join();
}

Result<void> WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        // A thread is added when the running and queued tasks plus this one outnumber the threads.
        // With 2 threads, 1 busy and nothing queued, 2 > 2 is false and the idle worker serves;
        // with both busy, 3 > 2 starts a third if m_size allows it.
        if (m_threads.size() < m_size && m_busy + m_queue.size() + 1 > m_threads.size()) {
            // The new worker first waits for the mutex held here, so it finds the task already
            // queued.
            auto thread = m_start_thread([this] { work(); });
            if (thread) {
                m_threads.push_back(std::move(thread).value());
            } else if (m_threads.empty()) {
                return thread.error_with("cannot start a worker thread");
            }
            // Otherwise a worker that exists takes the task once it is free.
        }
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
    return {};
}

void WorkerPool::run(std::function<void()> task) {
    if (auto queued = submit(std::move(task)); !queued) os::dev_warning("worker", queued.error());
}

void WorkerPool::spawn(std::function<void()> task) {
    std::lock_guard lock(m_spawned_mutex);
    m_spawned.emplace_back(std::move(task));
}

void WorkerPool::wait_idle() {
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_queue.empty() && m_busy == 0; });
    }
    join_spawned();
}

void WorkerPool::join_spawned() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_spawned_mutex);
        // Taken out under the lock but joined without it, so that a running thread can still call
        // spawn; a thread added meanwhile is left for the next join.
        threads.swap(m_spawned);
    }
    for (auto& thread : threads) thread.join();
}

void WorkerPool::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // An empty queue, not the flag, ends the worker: tasks queued before the stop still run.
        if (m_queue.empty()) return;  // stopping
        auto task = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_busy;
        lock.unlock();
        run_reporting_failures(task);
        task = nullptr;  // what the task holds goes before the pool counts it done
        lock.lock();
        --m_busy;
        // Both conditions count, since an empty queue may still leave another worker's task
        // running.
        if (m_queue.empty() && m_busy == 0) m_idle.notify_all();
    }
}

}  // namespace tw::desktop

#include "desktop/worker_pool.h"

namespace tw::desktop {

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads) thread.join();
}

void WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
        if (m_threads.size() < m_size && m_busy + m_queue.size() > m_threads.size())
            m_threads.emplace_back([this] { work(); });
    }
    m_wake.notify_one();
}

void WorkerPool::wait_idle() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && m_busy == 0; });
}

void WorkerPool::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty()) return;  // stopping
        auto task = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_busy;
        lock.unlock();
        task();
        lock.lock();
        --m_busy;
        if (m_queue.empty() && m_busy == 0) m_idle.notify_all();
    }
}

}  // namespace tw::desktop

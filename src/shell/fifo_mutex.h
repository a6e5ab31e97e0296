#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tw::shell {

// A mutex that lets waiters in in the order they arrived. std::mutex promises
// no order, so a Stop chosen in the tray just after a Start could run first
// and leave the bridge running.
class FifoMutex {
public:
    void lock() {
        std::unique_lock guard(m_mutex);
        const std::uint64_t ticket = m_next++;
        m_turn.wait(guard, [&] { return m_serving == ticket; });
    }

    void unlock() {
        {
            std::lock_guard guard(m_mutex);
            ++m_serving;
        }
        m_turn.notify_all();
    }

    // Holders and waiters together.
    std::uint64_t queued() {
        std::lock_guard guard(m_mutex);
        return m_next - m_serving;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_next = 0;
    std::uint64_t m_serving = 0;
};

}  // namespace tw::shell

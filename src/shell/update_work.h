#pragma once

#include <mutex>
#include <optional>
#include <utility>

// Whether an update check or install is under way. The page's commands and
// the diagnostics' probe hold it for as long as they ask the feed; the
// host's own periodic check (update_schedule.h) runs only while nothing
// holds it, and holds it itself meanwhile. Managed by `run`.
namespace tw::shell {

class UpdateWork {
public:
    class Hold {
    public:
        Hold(Hold&& other) noexcept : m_work(std::exchange(other.m_work, nullptr)) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Hold& operator=(Hold&&) = delete;
        ~Hold() {
            if (!m_work) return;
            std::lock_guard lock(m_work->m_mutex);
            --m_work->m_holders;
        }

    private:
        friend class UpdateWork;
        explicit Hold(UpdateWork& work) : m_work(&work) {}

        UpdateWork* m_work;
    };

    // For a check or an install the user asked for: never waits and is
    // never refused, whatever else runs.
    Hold hold() {
        std::lock_guard lock(m_mutex);
        ++m_holders;
        return Hold(*this);
    }

    // For the periodic check: nothing when anything else holds it.
    std::optional<Hold> hold_if_idle() {
        std::lock_guard lock(m_mutex);
        if (m_holders > 0) return std::nullopt;
        ++m_holders;
        return Hold(*this);
    }

private:
    std::mutex m_mutex;
    int m_holders = 0;
};

}  // namespace tw::shell

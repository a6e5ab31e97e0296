/*
 * Records how the application ends and runs the hooks around a restart, each through callbacks
 * that others supply.
 */
#include "desktop/lifecycle.h"

#include <utility>

namespace tw::desktop {

void Lifecycle::exit(int code) {
    // Stored before the loop is told to end, so a loop that checks `exit_code` on waking finds the
    // status.
    m_exit_code = code;
    m_end_loop();
}

std::optional<int> Lifecycle::exit_code() const {
    const int code = m_exit_code;
    if (code < 0) return std::nullopt;
    return code;
}

void Lifecycle::close_requested(Window& window) {
    if (window.decide_close() == CloseDecision::cancel) return;
    window.hide();
    exit(0);
}

void Lifecycle::release_instance_name() {
    if (m_instance_name.release) m_instance_name.release();
}

void Lifecycle::reclaim_instance_name() {
    if (m_instance_name.reclaim) m_instance_name.reclaim();
}

void Lifecycle::after_first_answer(std::function<void()> hook) {
    {
        std::lock_guard lock(m_answer_mutex);
        if (!m_answered) {
            m_after_first_answer = std::move(hook);
            return;
        }
    }
    hook();
}

void Lifecycle::answered() {
    if (m_answered.load()) return;
    std::function<void()> hook;
    {
        std::lock_guard lock(m_answer_mutex);
        // Two first answers can both pass the unlocked test above; this one lets a single caller
        // take the hook.
        if (m_answered) return;
        m_answered = true;
        hook = std::exchange(m_after_first_answer, nullptr);
    }
    if (hook) hook();
}

}  // namespace tw::desktop

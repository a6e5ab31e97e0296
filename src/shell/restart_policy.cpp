/*
 * Decides from each service check whether to restart the bridge, wait or give up, by counting
 * recent attempts.
 */
#include "shell/restart_policy.h"

namespace tw::shell {

void RestartPolicy::rearm(Time now) {
    m_attempts.clear();
    m_up_since = now;
    m_paused = false;
}

void RestartPolicy::restarted(Time now) { m_up_since = now; }

RestartPolicy::Decision RestartPolicy::checked(Time now, bool running) {
    if (m_paused) return {};
    if (running) {
        // Up without a start of ours (started outside the host): up from now.
        if (!m_up_since) m_up_since = now;
        if (now - *m_up_since >= m_limits.stable_after) m_attempts.clear();
        return {};
    }
    m_up_since.reset();
    while (!m_attempts.empty() && now - m_attempts.front() >= m_limits.window) m_attempts.pop_front();
    // With the default limits, five attempts within ten minutes are allowed; the next check that
    // finds the bridge down pauses.
    if (static_cast<int>(m_attempts.size()) >= m_limits.max_attempts) {
        m_paused = true;
        return {Act::pause, 0, {}};
    }
    m_attempts.push_back(now);
    const int attempt = static_cast<int>(m_attempts.size());
    // Attempt 3 waits 1000 ms * (1 << 2), which is 4 s.
    return {Act::restart, attempt, m_limits.first_delay * (1 << (attempt - 1))};
}

}  // namespace tw::shell

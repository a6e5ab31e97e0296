#include "desktop/change_coalescer.h"

namespace tw::desktop {

ChangeCoalescer::Decision ChangeCoalescer::changed(Clock::time_point now) {
    // A check is on its way; it covers this change too.
    if (m_pending) return {};
    if (!m_called || now - m_last_call >= m_gap) {
        m_called = true;
        m_last_call = now;
        return {Act::call, {}};
    }
    m_pending = true;
    return {Act::check_later, m_last_call + m_gap};
}

bool ChangeCoalescer::check(Clock::time_point now) {
    if (!m_pending) return false;
    m_pending = false;
    m_called = true;
    m_last_call = now;
    return true;
}

}  // namespace tw::desktop

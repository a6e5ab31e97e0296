/*
 * Holds a phone change back until it has lasted the settle time, measured against the state last
 * announced.
 */
#include "shell/phone_notice.h"

namespace tw::shell {

void PhoneNotice::observed(bool connected, Clock::time_point now) {
    if (connected == m_announced) {
        m_pending.reset();  // undone, or nothing new
        return;
    }
    // Repeated readings keep the first time, so polling does not push the announcement back.
    if (!m_pending) m_pending = Pending{connected, now};
}

std::optional<bool> PhoneNotice::due(Clock::time_point now) {
    if (!m_pending || now < m_pending->since + m_settle) return std::nullopt;
    m_announced = m_pending->connected;
    m_pending.reset();
    return m_announced;
}

std::optional<PhoneNotice::Clock::time_point> PhoneNotice::next_check() const {
    if (!m_pending) return std::nullopt;
    return m_pending->since + m_settle;
}

}  // namespace tw::shell

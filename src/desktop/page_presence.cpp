/*
 * Turns the backend's reports into change notices. The new state is stored before the listener
 * runs, so a listener that asks sees the new value.
 */
#include "desktop/page_presence.h"

#include <algorithm>

namespace tw::desktop {

void PagePresence::set(bool present) {
    if (present == m_present) return;
    m_present = present;
    if (m_handler) m_handler(present);
}

bool PagePresence::is_sticky(std::string_view event) const {
    return std::find(m_sticky.begin(), m_sticky.end(), event) != m_sticky.end();
}

}  // namespace tw::desktop

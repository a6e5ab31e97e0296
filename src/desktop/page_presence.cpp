#include "desktop/page_presence.h"

namespace tw::desktop {

void PagePresence::set(bool present) {
    if (present == m_present) return;
    m_present = present;
    if (m_handler) m_handler(present);
}

}  // namespace tw::desktop

/*
 * Answers by comparing the event, exactly and case-sensitively, with each stored name.
 */
#include "desktop/sticky_events.h"

#include <algorithm>

namespace tw::desktop {

bool StickyEvents::contains(std::string_view event) const {
    return std::find(m_names.begin(), m_names.end(), event) != m_names.end();
}

}  // namespace tw::desktop

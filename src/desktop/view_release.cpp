#include "desktop/view_release.h"

#include <utility>

namespace tw::desktop {

ViewRelease::ViewRelease(Clock::duration delay) : m_delay(delay) {}

void ViewRelease::view_created() { m_view = View::loading; }

std::vector<ViewRelease::Event> ViewRelease::view_loaded() {
    m_view = View::ready;
    return std::exchange(m_held, {});
}

void ViewRelease::view_released() { m_view = View::absent; }

void ViewRelease::window_shown(Clock::time_point) {
    m_visible = true;
    m_hidden_since.reset();
}

void ViewRelease::window_hidden(Clock::time_point now) {
    // Hiding a hidden window does not start the wait again.
    if (m_visible || !m_hidden_since) m_hidden_since = now;
    m_visible = false;
}

void ViewRelease::command_sent() { ++m_awaiting; }

void ViewRelease::command_answered() {
    if (m_awaiting > 0) --m_awaiting;
}

bool ViewRelease::admit(Event event, bool sticky) {
    if (m_view == View::ready) return true;
    if (sticky) m_held.push_back(std::move(event));
    return false;
}

ViewRelease::Decision ViewRelease::decide(Clock::time_point now) const {
    if (m_view == View::absent || m_visible || !m_hidden_since || m_awaiting > 0) return {};
    const Clock::time_point due = *m_hidden_since + m_delay;
    if (now >= due) return {Act::release, {}};
    return {Act::check_later, due - now};
}

}  // namespace tw::desktop

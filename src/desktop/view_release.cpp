/*
 * Keeps the view, the window, the tray menu and the unanswered commands as plain state that the
 * backend's reports change, and derives the release decision from it on demand. Nothing here
 * starts a timer or destroys a view: decide answers, the backend acts, and view_released records
 * the result.
 */
#include "desktop/view_release.h"

#include <algorithm>
#include <utility>

namespace tw::desktop {

ViewRelease::ViewRelease(Clock::duration delay) : m_delay(delay) {}

void ViewRelease::view_created() { m_view = View::loading; }

void ViewRelease::view_prewarmed() {
    m_view = View::loading;
    m_prewarmed = true;
}

std::vector<ViewRelease::Event> ViewRelease::view_loaded() {
    m_view = View::ready;
    // The exchange leaves the list empty, so a later load does not deliver the same events again.
    return std::exchange(m_held, {});
}

void ViewRelease::view_released() {
    m_view = View::absent;
    m_prewarmed = false;
}

void ViewRelease::window_shown(Clock::time_point) {
    m_visible = true;
    m_hidden_since.reset();
    m_prewarmed = false;
}

void ViewRelease::window_hidden(Clock::time_point now) {
    // Hiding a hidden window does not start the wait again.
    if (m_visible || !m_hidden_since) m_hidden_since = now;
    m_visible = false;
}

bool ViewRelease::menu_opened(Clock::time_point now) {
    m_menu = Menu{true, now};
    return m_view == View::absent && !m_visible;
}

void ViewRelease::menu_closed(Clock::time_point now) { m_menu = Menu{false, now}; }

void ViewRelease::command_sent() { ++m_awaiting; }

void ViewRelease::command_answered() {
    // An answer beyond the counted commands leaves zero; wrapping the unsigned count round would
    // block the release.
    if (m_awaiting > 0) --m_awaiting;
}

bool ViewRelease::admit(Event event, bool sticky) {
    if (m_view == View::ready) return true;
    if (sticky) m_held.push_back(std::move(event));
    return false;
}

ViewRelease::Decision ViewRelease::decide(Clock::time_point now) const {
    if (m_view == View::absent || m_visible || m_awaiting > 0) return {};
    // A view made for the menu owes nothing to the delay: the user never saw it.
    Clock::time_point due = Clock::time_point::min();
    if (!m_prewarmed) {
        // The window was neither shown nor hidden so far, so there is no moment to count the delay
        // from and the view stays.
        if (!m_hidden_since) return {};
        due = *m_hidden_since + m_delay;
    }
    // The later limit wins. A prewarmed view whose menu closed at 10 s is due at 12 s; if the menu
    // has been open since 10 s, it is due at 70 s.
    if (m_menu) due = std::max(due, m_menu->at + (m_menu->open ? menu_hold_limit : menu_close_grace));
    if (now >= due) return {Act::release, {}};
    return {Act::check_later, due - now};
}

}  // namespace tw::desktop

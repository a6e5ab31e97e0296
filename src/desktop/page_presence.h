#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::desktop {

// Whether the page is loaded: a backend that releases its web view while
// the window hides has no page then. The backend reports every coming and
// going; whoever listens hears only changes. UI thread.
//
// It also names the events that a show action emits for the page
// ("show-qr"), the sticky ones: such a backend holds them while the page is
// away or still loading, and the page channel keeps them until the page
// first listens; any other event emitted meanwhile is lost, and the page
// fetches what it needs when it becomes ready. Set before the event loop
// runs.
class PagePresence {
public:
    bool present() const { return m_present; }
    // The one listener, replacing any earlier one.
    void on_change(std::function<void(bool present)> handler) { m_handler = std::move(handler); }
    // The backend's report.
    void set(bool present);

    // Replaces the names of the sticky events.
    void set_sticky(std::vector<std::string> names) { m_sticky = std::move(names); }
    bool is_sticky(std::string_view event) const;

private:
    bool m_present = false;
    std::function<void(bool)> m_handler;
    std::vector<std::string> m_sticky;
};

}  // namespace tw::desktop

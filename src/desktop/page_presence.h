#pragma once

#include <functional>

namespace tw::desktop {

// Whether the page is loaded: a backend that releases its web view while
// the window hides has no page then. The backend reports every coming and
// going; whoever listens hears only changes. UI thread.
class PagePresence {
public:
    bool present() const { return m_present; }
    // The one listener, replacing any earlier one.
    void on_change(std::function<void(bool present)> handler) { m_handler = std::move(handler); }
    // The backend's report.
    void set(bool present);

private:
    bool m_present = false;
    std::function<void(bool)> m_handler;
};

}  // namespace tw::desktop

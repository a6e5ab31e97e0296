#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::desktop {

// The events that a show action emits for the page ("show-qr"). A backend
// that releases its web view while the window is hidden holds them while
// the page is away or still loading, and the page channel keeps them until
// the page first listens; any other event emitted meanwhile is lost, and the
// page fetches what it needs when it becomes ready. Set before the event
// loop runs; read on the UI thread.
class StickyEvents {
public:
    void set(std::vector<std::string> names) { m_names = std::move(names); }
    bool contains(std::string_view event) const;

private:
    std::vector<std::string> m_names;
};

}  // namespace tw::desktop

#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tw::desktop {

// When the main window's web view may go, and what becomes of the page's
// events while it is away. A tray application spends most of its life with
// the window hidden; the web engine behind a hidden window is most of its
// memory. The rules, the same on every backend:
//  - the view is released once the window has stayed hidden for the delay
//    and no command of the page waits for its answer;
//  - a window that starts hidden has no view until it is first shown, and
//    every show makes the view again when it is missing;
//  - while the page is away or still loading, a sticky event (one that a
//    show action emits for the page) waits, in order, until the page has
//    loaded; any other event is dropped, as the page fetches what it needs
//    when it becomes ready.
// The backend reports what happens, with the time, and asks what to do; it
// holds no clock of its own here. Every call happens on the UI thread.
class ViewRelease {
public:
    using Clock = std::chrono::steady_clock;

    enum class Act { nothing, release, check_later };
    struct Decision {
        Act act = Act::nothing;
        // For `check_later`: how long until the release may be due.
        Clock::duration after{};
        bool operator==(const Decision&) const = default;
    };

    struct Event {
        std::string name;
        std::string payload_json;
        bool operator==(const Event&) const = default;
    };

    explicit ViewRelease(Clock::duration delay);

    // Whether a show must make the view first: there is none.
    bool needs_view() const { return m_view == View::absent; }
    // The backend made the view and started loading the page.
    void view_created();
    // The page's load finished: the events held for it, in order, to be
    // delivered now.
    std::vector<Event> view_loaded();
    // The backend destroyed the view.
    void view_released();

    void window_shown(Clock::time_point now);
    void window_hidden(Clock::time_point now);

    // A command of the page is on its way / was answered.
    void command_sent();
    void command_answered();
    std::size_t commands_awaiting_answer() const { return m_awaiting; }

    // Whether to deliver `event` to the page now; if not, a sticky one is
    // held for `view_loaded`, any other one dropped.
    bool admit(Event event, bool sticky);

    // What to do about the view at `now`. `check_later` asks again after the
    // given time; nothing needs asking while the window is shown, the view is
    // absent, or a command waits (ask again once it is answered).
    Decision decide(Clock::time_point now) const;

private:
    enum class View { absent, loading, ready };

    Clock::duration m_delay;
    View m_view = View::absent;
    bool m_visible = false;
    std::optional<Clock::time_point> m_hidden_since;
    std::size_t m_awaiting = 0;
    std::vector<Event> m_held;
};

}  // namespace tw::desktop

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
//  - the tray menu's opening makes a missing view ahead of the show it may
//    bring (a prewarm), and holds the view while the menu is open; once the
//    menu has closed and its choice had time to arrive, a view that was made
//    for it and never shown goes again;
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

    // A tray host may report the menu's close before the click on its
    // "show" row: the view the menu held stays this much longer.
    static constexpr Clock::duration menu_close_grace = std::chrono::seconds(2);
    // A menu open longer holds the view no more: a tray host that never
    // reports the close must not keep a web process alive.
    static constexpr Clock::duration menu_hold_limit = std::chrono::seconds(60);

    explicit ViewRelease(Clock::duration delay);

    // Whether a show must make the view first: there is none.
    bool needs_view() const { return m_view == View::absent; }
    // The backend made the view and started loading the page.
    void view_created();
    // The same, for the open tray menu while the window stays hidden.
    void view_prewarmed();
    // The view was made for the tray menu and the window has not shown
    // since: nobody saw this page, so it has nothing of its own to keep.
    bool prewarmed() const { return m_prewarmed; }
    // The page's load finished: the events held for it, in order, to be
    // delivered now.
    std::vector<Event> view_loaded();
    // The backend destroyed the view.
    void view_released();

    void window_shown(Clock::time_point now);
    void window_hidden(Clock::time_point now);

    // The tray menu opened; true when the backend should make the view now
    // (`view_prewarmed`): there is none and the window is hidden.
    bool menu_opened(Clock::time_point now);
    void menu_closed(Clock::time_point now);

    // A command of the page is on its way / was answered.
    void command_sent();
    void command_answered();
    std::size_t commands_awaiting_answer() const { return m_awaiting; }

    // Whether to deliver `event` to the page now; if not, a sticky one is
    // held for `view_loaded`, any other one dropped.
    bool admit(Event event, bool sticky);

    // What to do about the view at `now`. `check_later` asks again after the
    // given time; nothing needs asking while the window is shown, the view is
    // absent, or a command waits (ask again once it is answered). The menu's
    // opening and closing change the answer: ask again after each.
    Decision decide(Clock::time_point now) const;

private:
    enum class View { absent, loading, ready };

    Clock::duration m_delay;
    View m_view = View::absent;
    bool m_visible = false;
    std::optional<Clock::time_point> m_hidden_since;
    std::size_t m_awaiting = 0;
    std::vector<Event> m_held;
    bool m_prewarmed = false;
    // The tray menu's last opening or closing.
    struct Menu {
        bool open;
        Clock::time_point at;
    };
    std::optional<Menu> m_menu;
};

}  // namespace tw::desktop

#pragma once

#include <chrono>
#include <optional>

namespace tw::shell {

// When to tell the user that the phone came or went: once per change of
// the phone's connection, never for the state found at start-up, and not
// for a change undone within the settle time (a phone that drops and
// reconnects at once). Holds no clock: callers pass the time and ask again
// when told to. Every call happens on one thread.
class PhoneNotice {
public:
    using Clock = std::chrono::steady_clock;

    PhoneNotice(bool connected_at_start, Clock::duration settle)
        : m_announced(connected_at_start), m_settle(settle) {}

    // A status read at `now` found the phone `connected` or not.
    void observed(bool connected, Clock::time_point now);
    // The change to announce at `now`: the new connection state, once it
    // has held for the settle time. Announced once.
    std::optional<bool> due(Clock::time_point now);
    // When to call `due` next; none while no change waits.
    std::optional<Clock::time_point> next_check() const;

private:
    struct Pending {
        bool connected;
        Clock::time_point since;
    };

    bool m_announced;
    Clock::duration m_settle;
    std::optional<Pending> m_pending;
};

}  // namespace tw::shell

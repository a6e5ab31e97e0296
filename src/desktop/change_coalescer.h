#pragma once

#include <chrono>

namespace tw::desktop {

// Turns a burst of file changes into few calls: the first change of a quiet
// spell is passed on at once, later ones at most once per `gap`, and the
// last change of a burst is always followed by one call, so whoever reacts
// reads the final files. A writer that replaces a file atomically makes
// several changes for one update, and a busy one many updates in a row.
//
// Holds no clock: the caller says when a change came, and asks again at
// the time given. Every call happens on one thread.
class ChangeCoalescer {
public:
    using Clock = std::chrono::steady_clock;

    enum class Act { call, check_later, nothing };
    struct Decision {
        Act act = Act::nothing;
        // For `check_later`: when to call `check`.
        Clock::time_point at{};
        bool operator==(const Decision&) const = default;
    };

    explicit ChangeCoalescer(Clock::duration gap) : m_gap(gap) {}

    // A change came at `now`.
    Decision changed(Clock::time_point now);
    // The time `check_later` named has come: true to call now.
    bool check(Clock::time_point now);

private:
    Clock::duration m_gap;
    bool m_called = false;
    Clock::time_point m_last_call{};
    bool m_pending = false;
};

}  // namespace tw::desktop

#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace tw::shell {

// Every figure of the automatic restart, in one place.
struct RestartLimits {
    // How often the service is checked while the restart is armed and the
    // daemon's end cannot be waited for (no process known, or none that the
    // system can watch).
    std::chrono::milliseconds check_period{2000};
    // The wait before the first restart of a series; each further attempt
    // waits twice as long as the one before (1, 2, 4, 8, 16 s).
    std::chrono::milliseconds first_delay{1000};
    // Attempts allowed within `window` before the restart pauses.
    int max_attempts = 5;
    std::chrono::milliseconds window{std::chrono::minutes(10)};
    // A bridge that stays up this long starts the count and the delay over.
    std::chrono::milliseconds stable_after{std::chrono::minutes(1)};
};

inline constexpr RestartLimits restart_limits{};

// When the bridge that the user meant to run is restarted, and when the host
// stops trying. The driver reports the time and what the service check saw
// and is told what to do; there is no clock in here. Times are on a clock
// that only goes forward.
class RestartPolicy {
public:
    using Time = std::chrono::milliseconds;

    enum class Act {
        // Nothing to do: check again when the daemon ends, or after the
        // check period.
        watch,
        // Wait `delay`, then start the bridge; this is attempt `attempt`.
        restart,
        // Too many attempts: say so once and stop trying until `rearm`.
        pause,
    };
    struct Decision {
        Act act = Act::watch;
        int attempt = 0;
        std::chrono::milliseconds delay{};
        bool operator==(const Decision&) const = default;
    };

    explicit RestartPolicy(RestartLimits limits = restart_limits) : m_limits(limits) {}

    // The user started the bridge at `now`: the count starts over and a
    // pause is lifted.
    void rearm(Time now);
    // The service check's answer at `now`. An attempt counts when it is
    // decided, so a restart that fails outright is one too.
    Decision checked(Time now, bool running);
    // A restart's start succeeded at `now`: the bridge has been up since.
    void restarted(Time now);

    bool paused() const { return m_paused; }
    const RestartLimits& limits() const { return m_limits; }

private:
    RestartLimits m_limits;
    std::deque<Time> m_attempts;  // of the current series, oldest first
    std::optional<Time> m_up_since;
    bool m_paused = false;
};

}  // namespace tw::shell

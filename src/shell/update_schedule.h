#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "desktop/app.h"

// The host's own update check. A tray application runs for weeks, often
// started hidden at login with no page loaded, so the page's check at its
// start is not enough: the host asks the feed itself every
// `check_interval` of the updater's settings, the first time after that
// period or ten minutes, whichever is sooner. The check runs on the worker
// pool, only while no other check or install is under way (UpdateWork),
// and only while `auto_check_updates` is on. A newer release goes to the
// page as "update-available" and, while the main window is hidden, to one
// desktop notification per version, remembered in the configuration folder
// from one run of the host to the next. A failed check is logged as a warning once per failure
// text until a check succeeds. A build without endpoints or with a zero
// interval has no schedule.
namespace tw::shell {

// When the first check comes after start-up, for checks every `interval`.
std::chrono::milliseconds first_check_delay(std::chrono::milliseconds interval);

// The name of the file, beside the configuration, that holds the version
// last announced by a notification.
inline constexpr const char* announced_update_file = "announced-update";

// Managed by `run`; each member is read and changed under `mutex`.
struct UpdateSchedule {
    std::mutex mutex;
    bool stopped = false;
    std::chrono::milliseconds interval{0};
    // When the next check is due, on the wall clock (the platform's UTC
    // time), so that a computer asleep at night still checks about daily.
    int64_t due_utc_ms = 0;
    // The last announced version, once read from its file.
    bool announced_read = false;
    std::optional<std::string> announced;
    // The failure texts logged since the last check that succeeded.
    std::set<std::string> failures_logged;
};

// From the setup hook: the first wait, when this build checks at all.
void start_update_schedule(desktop::App& app);

// From `run` once the event loop has ended: no check starts after this,
// and the result of one under way is dropped.
void stop_update_schedule(desktop::App& app);

}  // namespace tw::shell

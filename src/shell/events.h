#pragma once

namespace tw::shell::events {

// Every event the host sends to the page.
inline constexpr const char* log_entry = "log-entry";
inline constexpr const char* status_changed = "status-changed";
inline constexpr const char* first_run = "first-run";
inline constexpr const char* show_qr = "show-qr";
inline constexpr const char* show_logs = "show-logs";
// The bridge's state files changed; the page reads the status again.
inline constexpr const char* bridge_state_changed = "bridge-state-changed";
// How much of an update's package has arrived: {"received", "total"}.
inline constexpr const char* update_progress = "update-progress";
// The host's own update check found a newer release; the payload is its
// UpdateInfo, as `check_for_update` answers it.
inline constexpr const char* update_available = "update-available";

}  // namespace tw::shell::events

#pragma once

namespace tw::shell::events {

// Every event the host sends to the page.
inline constexpr const char* log_entry = "log-entry";
inline constexpr const char* status_changed = "status-changed";
inline constexpr const char* first_run = "first-run";
inline constexpr const char* show_qr = "show-qr";
inline constexpr const char* show_logs = "show-logs";

}  // namespace tw::shell::events

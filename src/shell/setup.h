#pragma once

#include <filesystem>
#include <optional>

#include "desktop/app.h"
#include "shell/tray.h"
#include "shell/update_confirm.h"

namespace tw::shell {

struct SetupOptions {
    bool start_minimized = false;
    bool setup_completed = false;
    ServiceControl services;
    // Brings the runtime copy in step with the packaged one; logs, never fails.
    std::function<void(desktop::App&)> refresh_runtime;
    // Follows the bridge's state as it changes (live_status.h), once the
    // tray exists.
    std::function<void(desktop::App&)> start_live_status;
    // The settings that act at launch (launch_settings.h), once the tray is
    // up and the status is followed; must not hold up the window.
    std::function<void(desktop::App&)> launch_settings;
    // The host's own update check (update_schedule.h), last.
    std::function<void(desktop::App&)> update_schedule;
    // Where the tray's icons are (tray_icon_theme_path).
    std::filesystem::path tray_icons;
    // Started by an update's restart: the file that tells the previous
    // version we are up, and when we are.
    std::optional<std::filesystem::path> update_confirmation;
    ConfirmWhen confirm_when = ConfirmWhen::first_answer;
};

// The one-time setup after the main window exists: the runtime refresh,
// close-to-hide, start minimised, the first-run notice, the tray, the live
// status, the settings that act at launch, the update schedule, and an
// update's confirmation.
Result<void> setup(desktop::App& app, const SetupOptions& options);

}  // namespace tw::shell

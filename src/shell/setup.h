#pragma once

#include "desktop/app.h"
#include "shell/tray.h"

namespace tw::shell {

struct SetupOptions {
    bool start_minimized = false;
    bool setup_completed = false;
    ServiceControl services;
    // Brings the runtime copy in step with the packaged one; logs, never fails.
    std::function<void(desktop::App&)> refresh_runtime;
    // The settings that act at launch (launch_settings.h), once the tray is
    // up; must not hold up the window.
    std::function<void(desktop::App&)> launch_settings;
};

// The one-time setup after the main window exists: the runtime refresh,
// close-to-hide, start minimised, the first-run notice, the tray, the
// settings that act at launch.
Result<void> setup(desktop::App& app, const SetupOptions& options);

}  // namespace tw::shell

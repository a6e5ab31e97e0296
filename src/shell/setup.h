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
    // Follows the bridge's state as it changes (live_status.h), once the
    // tray exists.
    std::function<void(desktop::App&)> start_live_status;
};

// The one-time setup after the main window exists: the runtime refresh,
// close-to-hide, start minimised, the first-run notice, the tray, the live
// status.
Result<void> setup(desktop::App& app, const SetupOptions& options);

}  // namespace tw::shell

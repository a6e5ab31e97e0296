#pragma once

#include <functional>

#include "config/app_config.h"
#include "desktop/app.h"

// The two settings that act when the host starts: `launch_at_startup` (a
// login item on disk, login_item/login_item.h) and `auto_start` (the services
// started once the host is up).
namespace tw::shell {

// Registers or removes the login item as `config.launch_at_startup` asks,
// and sets that field to what is really registered. A failure is logged as
// a warning and returned; the caller holds the config lock (config before
// logs) and saves the record either way. `was_on` is the live value before.
Result<void> apply_launch_at_startup(desktop::App& app, bool was_on, config::AppConfig& config);

// At start-up: brings the login item in line with the loaded setting, or
// the setting in line with the desktop's own startup settings, logging each
// change and saving the configuration when the setting changed.
void reconcile_launch_at_startup(desktop::App& app);

// At start-up: when `auto_start` is on and the relay URL starts with ws:// or
// wss://, runs `start_all` once on the worker pool; otherwise, with the
// setting on, logs one warning saying why nothing started.
void start_services_at_launch(desktop::App& app, const std::function<void(desktop::App&)>& start_all);

// Both of the above, with `start_all` of the page's command table, whose
// failure is logged as an error.
void act_on_launch_settings(desktop::App& app);

}  // namespace tw::shell

#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "bridge/app_status.h"
#include "desktop/app.h"
#include "shell/tray.h"

// The bridge service as the page and the tray drive it. Starts and stops
// run on the worker pool, one at a time (AppState::service_work); the status
// is read on the UI thread without waiting for them.
namespace tw::shell {

using desktop::App;
using desktop::NoArgs;

// The status the page shows: the file-derived one while the service runs,
// else "stopped" with the configured relay URL.
Result<bridge::AppStatus> current_app_status(App& app);

// The bridge folder in use when it is not the runtime copy's: the one this
// host last started the bridge from, else the configured custom folder, even
// one that cannot run, so that the diagnostics show the user which. Callers
// hold AppState::service_work.
std::optional<std::filesystem::path> bridge_dir_in_use(App& app);

// True when the bridge's background service runs.
bool processes_are_running(App& app);

Result<Json> get_status(App& app, NoArgs);
Result<Json> get_pairing_payload(App& app, NoArgs);
Result<Json> start_bridge(App& app, NoArgs);
Result<Json> stop_bridge(App& app, NoArgs);
Result<Json> start_all(App& app, NoArgs);
Result<Json> stop_all(App& app, NoArgs);

// Starts the bridge with the configured relay URL as `start_bridge` does,
// as the automatic restart's own start: the user's starts and stops are
// noted by the commands, not here. Callers hold AppState::service_work.
Result<std::string> start_bridge_holding_service(App& app);

// Stops the bridge, waits 500 ms and starts it again, as one piece of
// service work. Returns the error of each half that failed.
Failures restart_bridge(App& app);

// The routines behind the tray's Start All, Stop All and Restart Bridge.
ServiceControl service_control();

}  // namespace tw::shell

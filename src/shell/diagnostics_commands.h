#pragma once

#include <functional>

#include "desktop/app.h"
#include "diagnostics/snapshot.h"

// The diagnostics view's command. It runs on the worker pool: it waits for
// Node.js, launchctl and the update check.
namespace tw::shell {

using desktop::App;
using desktop::NoArgs;

// Asks the updater whether a newer host is offered. Called after every
// AppState lock is released, as it may wait for the network.
using UpdateCheck = std::function<diagnostics::UpdateProbe(App&)>;

// Gathers the configured and current relay URLs and the log, each under its
// own lock taken alone; then whether the bridge runs, the runtime copy's
// status, the debug paths, the dashboard's status and the update check.
// Fails only on a poisoned AppState lock; every other problem is a check.
Result<diagnostics::DiagnosticsSnapshot> diagnostics_snapshot(App& app, const UpdateCheck& check_updates);

Result<Json> get_diagnostics(App& app, NoArgs);

}  // namespace tw::shell

#pragma once

#include "desktop/app.h"
#include "diagnostics/debug_paths.h"

// The runtime copy of the bridge and the relay as the page and start-up
// drive it. Every change to the runtime directory happens under
// AppState::service_work, so a refresh never swaps the directory under a
// running bridge command or npm install.
namespace tw::shell {

using desktop::App;
using desktop::NoArgs;

// Clears what an interrupted refresh left, then refreshes the runtime copy
// from the packaged one when they differ and the bridge is stopped, and
// logs the outcome. A failure is only logged. Here and in
// `refresh_bundled_runtime`, the old copy is removed after the refresh, off
// the caller's way.
void refresh_runtime_at_startup(App& app);

// Where the host looks for its components and which bridge folder is in
// use, found under the service lock: finding the component root may repair
// the runtime copy in place.
diagnostics::DebugInfo locked_debug_paths(App& app);

Result<Json> refresh_bundled_runtime(App& app, NoArgs);
Result<Json> debug_paths(App& app, NoArgs);

}  // namespace tw::shell

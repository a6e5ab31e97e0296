#include "shell/runtime_commands.h"

#include <mutex>

#include "diagnostics/debug_paths.h"
#include "runtime/refresh.h"
#include "runtime/repo_root.h"
#include "shell/app_state.h"
#include "shell/event_log.h"
#include "shell/service_commands.h"

namespace tw::shell {
namespace {

// Refreshes, then removes the old copy the refresh left beside the new one
// on a thread of its own, so that neither the answer nor the next command
// waits for it: on this disk removing a copy took several times as long as
// making it. After a refresh that did not fail the runtime directory is in
// place, so the removal has nothing to put back there and needs no service
// lock; a refresh that comes meanwhile waits for the refresh's folder lock.
Result<runtime::RuntimeBundleStatus> refresh(App& app) {
    auto status = [&] {
        const std::lock_guard held(app.state<AppState>().service_work);
        return runtime::refresh_runtime_from_bundle(app.state<os::Platform>(), processes_are_running(app));
    }();
    if (status && status->runtime_current)
        app.commands().workers().spawn([&app] { runtime::remove_refresh_leftovers(app.state<os::Platform>()); });
    return status;
}

// The line both callers log for a refresh that did not fail; a development
// build (no packaged copy) logs nothing.
void log_outcome(App& app, const runtime::RuntimeBundleStatus& status, const char* deferred_message) {
    if (status.runtime_current)
        add_log(app, "app", "info", "Runtime bridge and relay are current");
    else if (status.refresh_deferred && deferred_message)
        add_log(app, "app", "warning", deferred_message);
    else if (status.refresh_available)
        add_log(app, "app", "warning", status.message);
}

}  // namespace

void refresh_runtime_at_startup(App& app) {
    {
        const std::lock_guard held(app.state<AppState>().service_work);
        runtime::remove_refresh_leftovers(app.state<os::Platform>());
    }
    auto status = refresh(app);
    if (!status) {
        add_log(app, "app", "error", "Runtime refresh failed: " + status.error());
        return;
    }
    log_outcome(app, *status, nullptr);
}

Result<Json> refresh_bundled_runtime(App& app, NoArgs) {
    const auto status = TW_TRY(refresh(app));
    log_outcome(app, status, "Runtime refresh deferred until bridge and relay stop");
    return runtime::to_json(status);
}

diagnostics::DebugInfo locked_debug_paths(App& app) {
    const std::lock_guard held(app.state<AppState>().service_work);
    const auto& platform = app.state<os::Platform>();
    return diagnostics::debug_paths(platform, runtime::get_repo_root(platform), bridge_dir_in_use(app));
}

Result<Json> debug_paths(App& app, NoArgs) { return diagnostics::to_json(locked_debug_paths(app)); }

}  // namespace tw::shell

/*
 * Starts, stops and restarts the bridge for the page and the tray, and reads its status. The
 * routines ending in _held do the work under service_work; the commands around them take that
 * lock, so one start or stop runs at a time, and note whether the user wants the bridge up. A
 * start remembers the folder it ran from, and a later stop uses it. After a start or stop command
 * succeeds, the new status goes out as an event and to the live status.
 */
#include "shell/service_commands.h"

#include <chrono>
#include <thread>

#include "bridge/command_runner.h"
#include "bridge/service_check.h"
#include "bridge/state_reader.h"
#include "config/relay_url_policy.h"
#include "runtime/bridge_folder.h"
#include "runtime/dependencies.h"
#include "runtime/locations.h"
#include "runtime/repo_root.h"
#include "shell/app_state.h"
#include "shell/bridge_supervisor.h"
#include "shell/event_log.h"
#include "shell/events.h"
#include "shell/live_status.h"

namespace tw::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* no_relay_url = "Set a relay URL in Settings before starting Bridge.";
constexpr const char* deps_failed = "Bridge dependencies could not be installed.";

// Lets launchd finish unloading the stopped service before the start loads it.
constexpr auto restart_pause = std::chrono::milliseconds(500);

const os::Platform& platform_of(App& app) { return app.state<os::Platform>(); }

Result<std::string> configured_relay_url(App& app) {
    // The URL is copied out, so the configuration is unlocked again before any slow service work
    // begins.
    auto config = TW_TRY(app.state<AppState>().config.lock());
    return config->remote_relay_url;
}

Result<std::optional<std::string>> configured_bridge_path(App& app) {
    auto config = TW_TRY(app.state<AppState>().config.lock());
    return config->bridge_path;
}

// The folder a start runs the bridge from: the configured custom folder,
// checked again since an older file may name one that was never checked,
// else the runtime copy's.
Result<fs::path> configured_bridge_dir(App& app) {
    const auto bridge_path = TW_TRY(configured_bridge_path(app));
    // A custom folder that fails the check is an error; the start does not fall back to the
    // runtime copy.
    if (const auto custom = runtime::custom_bridge_path(bridge_path)) return runtime::checked_bridge_folder(*custom);
    return runtime::get_repo_root(platform_of(app)) / runtime::bridge_component;
}

Result<std::optional<fs::path>> started_bridge_dir(App& app) {
    auto started = TW_TRY(app.state<AppState>().started_bridge_dir.lock());
    return *started;
}

Result<void> remember_started_bridge_dir(App& app, std::optional<fs::path> dir) {
    auto started = TW_TRY(app.state<AppState>().started_bridge_dir.lock());
    *started = std::move(dir);
    return {};
}

// The folder a stop runs the bridge from: the one this host started it
// from, else the configured one.
Result<fs::path> stop_bridge_dir(App& app) {
    const auto started = TW_TRY(started_bridge_dir(app));
    // The configured folder may have changed since the start, so the remembered one comes first.
    if (started) return *started;
    return configured_bridge_dir(app);
}

// Installs the bridge's npm packages when they are missing; the outcome goes
// to the event log.
bool bridge_dependencies_ready(App& app, const fs::path& bridge_dir) {
    return runtime::ensure_deps(platform_of(app), bridge_dir,
                                [&app](std::string_view level, std::string message) {
                                    add_log(app, "app", std::string(level), std::move(message));
                                });
}

void emit_status(App& app) {
    auto status = current_app_status(app);
    // An unreadable status is dropped: the start or stop that called this still succeeds.
    if (!status) return;
    app.emit(events::status_changed, bridge::to_json(*status));
    update_live_status(app, *status);
}

// The routines below expect the caller to hold `service_work`.

Result<std::string> start_bridge_held(App& app) {
    const auto url = TW_TRY(configured_relay_url(app));
    if (!config::is_websocket_url(url)) return fail(no_relay_url);

    const auto& platform = platform_of(app);
    // Only a bridge running with this same URL is left alone. One running with another URL goes on
    // to the start command below.
    if (bridge::mac_bridge_service_running(platform) && bridge::mac_bridge_status(platform, true).relay_url == url)
        return std::string("Existing Mac Bridge is already running.");

    auto dir = TW_TRY(configured_bridge_dir(app));
    if (!bridge_dependencies_ready(app, dir)) return fail(deps_failed);
    TW_TRY(bridge::mac_bridge_command(platform, dir, "start", url));
    // Stored only after the command succeeded, so a failed start leaves the folder of the earlier
    // one for the next stop.
    TW_TRY(remember_started_bridge_dir(app, std::move(dir)));
    emit_status(app);
    return std::string("Mac Bridge started as a background service.");
}

Result<std::string> stop_bridge_held(App& app) {
    const auto& platform = platform_of(app);
    if (!bridge::mac_bridge_service_running(platform)) {
        // The bridge may have ended by itself, so the folder is forgotten here too; otherwise
        // bridge_dir_in_use would go on naming it.
        TW_TRY(remember_started_bridge_dir(app, std::nullopt));
        return std::string("Mac Bridge is already stopped.");
    }

    const auto dir = TW_TRY(stop_bridge_dir(app));
    if (!bridge_dependencies_ready(app, dir)) return fail(deps_failed);
    TW_TRY(bridge::mac_bridge_command(platform, dir, "stop", std::nullopt));
    // A failed stop returns before this, and the next try runs from the same folder.
    TW_TRY(remember_started_bridge_dir(app, std::nullopt));
    emit_status(app);
    return std::string("Mac Bridge stopped.");
}

Result<std::string> start_all_held(App& app) {
    auto url = TW_TRY(configured_relay_url(app));
    add_log(app, "app", "info", "Starting all processes...");
    if (!config::is_websocket_url(url)) return fail(no_relay_url);
    {
        // The block releases this lock before the start, which may have to install packages first.
        // The URL stays recorded even when the start then fails.
        auto current = TW_TRY(app.state<AppState>().current_relay_url.lock());
        *current = url;
    }
    TW_TRY(start_bridge_held(app));
    return url;
}

// Stop All answers "All processes stopped" whatever the stop did; the
// stop's own outcome is for the tray.
Result<std::string> stop_all_held(App& app) {
    add_log(app, "app", "info", "Stopping all processes...");
    auto stopped = stop_bridge_held(app);
    if (stopped) add_log(app, "app", "info", "All processes stopped");
    return stopped;
}

template <class Value>
Failures failures_of(const Result<Value>& result) {
    if (result) return {};
    return {result.error()};
}

std::unique_lock<FifoMutex> hold_service(App& app) { return std::unique_lock(app.state<AppState>().service_work); }

template <class Routine>
Result<Json> answer_of(Routine routine, App& app) {
    // Held until the routine has returned, on failure as well.
    const auto held = hold_service(app);
    return Json(TW_TRY(routine(app)));
}

// A start by the user that succeeds means the bridge to run.
template <class Routine>
auto user_start(Routine routine) {
    return [routine](App& app) {
        auto started = routine(app);
        // An answer that the bridge was already running is a success too, so it also counts as the
        // user's start.
        if (started) note_user_start(app);
        return started;
    };
}

// A stop by the user: noted at once, and again under the service lock.
template <class Routine>
auto user_stop(Routine routine) {
    return [routine](App& app) {
        // A start that held the lock while this stop waited may have noted a user start meanwhile;
        // noting again makes the stop the last word.
        note_user_stop(app);
        return routine(app);
    };
}

}  // namespace

Result<bridge::AppStatus> current_app_status(App& app) {
    const auto& platform = platform_of(app);
    if (bridge::mac_bridge_service_running(platform)) return bridge::mac_bridge_status(platform, true);

    // With the service down, the answer is a default status that carries only the configured URL.
    bridge::AppStatus fallback;
    fallback.relay_url = TW_TRY(configured_relay_url(app));
    return fallback;
}

std::optional<fs::path> bridge_dir_in_use(App& app) {
    // Two checks: that the read worked, and that a folder is remembered. Failing either, the
    // configured custom folder is used, unchecked; none means the runtime copy or an unreadable
    // configuration.
    if (auto started = started_bridge_dir(app); started && *started) return **started;
    auto bridge_path = configured_bridge_path(app);
    if (!bridge_path) return std::nullopt;
    if (const auto custom = runtime::custom_bridge_path(*bridge_path)) return fs::path(*custom);
    return std::nullopt;
}

bool processes_are_running(App& app) { return bridge::mac_bridge_service_running(platform_of(app)); }

Result<Json> get_status(App& app, NoArgs) {
    const auto status = TW_TRY(current_app_status(app));
    update_live_status(app, status);
    return bridge::to_json(status);
}

Result<Json> get_pairing_payload(App&, NoArgs) { return Json(nullptr); }

// For a caller that already holds service_work. It notes no user start, unlike the start_bridge
// command.
Result<std::string> start_bridge_holding_service(App& app) { return start_bridge_held(app); }

Result<Json> start_bridge(App& app, NoArgs) { return answer_of(user_start(start_bridge_held), app); }

Result<Json> stop_bridge(App& app, NoArgs) {
    // Noted before waiting for the lock, which a long start may be holding.
    note_user_stop(app);
    return answer_of(user_stop(stop_bridge_held), app);
}

Result<Json> start_all(App& app, NoArgs) { return answer_of(user_start(start_all_held), app); }

Result<Json> stop_all(App& app, NoArgs) {
    note_user_stop(app);
    const auto held = hold_service(app);
    note_user_stop(app);
    (void)stop_all_held(app);
    return Json("All processes stopped");
}

Failures restart_bridge(App& app) {
    note_user_stop(app);
    const auto held = hold_service(app);
    note_user_stop(app);
    Failures failures = failures_of(stop_bridge_held(app));
    // The lock stays held through the pause, so no other start or stop gets in between the two
    // halves.
    std::this_thread::sleep_for(restart_pause);
    // The start is tried even when the stop failed, and the stop's error comes first in the list.
    // If the bridge is still up with the same URL, the start succeeds and only the stop's error is
    // returned. A success here also replaces the stop noted above.
    for (auto& failure : failures_of(user_start(start_bridge_held)(app))) failures.push_back(std::move(failure));
    return failures;
}

ServiceControl service_control() {
    return ServiceControl{
        [](App& app) { return failures_of(start_all(app, {})); },
        [](App& app) {
            // The same steps as stop_all, repeated because that command's fixed answer would hide
            // a failure that the tray needs to get.
            note_user_stop(app);
            const auto held = hold_service(app);
            note_user_stop(app);
            return failures_of(stop_all_held(app));
        },
        restart_bridge,
    };
}

}  // namespace tw::shell

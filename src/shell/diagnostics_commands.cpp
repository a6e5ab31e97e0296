#include "shell/diagnostics_commands.h"

#include "diagnostics/debug_paths.h"
#include "runtime/bundle_status.h"
#include "shell/app_state.h"
#include "shell/runtime_commands.h"
#include "shell/service_commands.h"
#include "shell/update_work.h"
#include "updates/updater.h"

namespace tw::shell {
namespace {

// Copies one AppState field, or part of it, under its own lock alone.
template <class T, class Read>
auto read_field(Guarded<T>& field, Read read) -> Result<decltype(read(std::declval<const T&>()))> {
    auto held = TW_TRY(field.lock());
    return read(*held);
}

// The registered updater, asked once. Nothing is logged and no offer is
// sent to the page: the page runs its own check when the user asks.
diagnostics::UpdateProbe probe_updater(App& app) {
    using Outcome = diagnostics::UpdateProbe::Outcome;
    const auto under_way = app.state<UpdateWork>().hold();
    auto updater = updates::Updater::create(app.state<updates::UpdaterSetup>());
    if (!updater) return {Outcome::unavailable, updater.error()};
    auto update = updater->check();
    if (!update) return {Outcome::check_failed, update.error()};
    if (!*update) return {Outcome::up_to_date, ""};
    return {Outcome::offered, (*update)->version};
}

}  // namespace

Result<diagnostics::DiagnosticsSnapshot> diagnostics_snapshot(App& app, const UpdateCheck& check_updates) {
    auto& state = app.state<AppState>();
    const auto& platform = app.state<os::Platform>();

    diagnostics::SnapshotInputs inputs;
    inputs.configured_relay_url =
        TW_TRY(read_field(state.config, [](const config::AppConfig& c) { return c.remote_relay_url; }));
    inputs.current_relay_url = TW_TRY(read_field(state.current_relay_url, [](const std::string& url) { return url; }));
    inputs.newest_error =
        TW_TRY(read_field(state.logs, [](const auto& logs) { return diagnostics::newest_error(logs); }));

    // Asked with the live answer: while the bridge runs, a due refresh is
    // only deferred, and the check says so instead of offering a refresh.
    inputs.runtime = runtime::runtime_bundle_status(platform, processes_are_running(app));

    inputs.debug = locked_debug_paths(app);

    inputs.bridge_status = TW_TRY(current_app_status(app));

    inputs.update = check_updates(app);
    inputs.generated_at_utc_ms = platform.clock->now_utc_ms();
    return diagnostics::build_snapshot(std::move(inputs));
}

Result<Json> get_diagnostics(App& app, NoArgs) {
    return diagnostics::to_json(TW_TRY(diagnostics_snapshot(app, probe_updater)));
}

}  // namespace tw::shell

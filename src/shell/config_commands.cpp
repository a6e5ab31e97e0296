#include "config/config_store.h"
#include "config/relay_url_policy.h"
#include "runtime/bridge_folder.h"
#include "shell/app_state.h"
#include "shell/bridge_supervisor.h"
#include "shell/commands.h"
#include "shell/event_log.h"
#include "shell/launch_settings.h"

namespace tw::shell {

Result<SaveConfigArgs> SaveConfigArgs::from_args(const desktop::ArgReader& args) {
    const auto object = TW_TRY(args.object("config"));
    auto decoded = config::from_json(object);
    if (!decoded) return args.invalid("config", decoded.error());
    return SaveConfigArgs{std::move(decoded).value()};
}

Result<SetRemoteRelayUrlArgs> SetRemoteRelayUrlArgs::from_args(const desktop::ArgReader& args) {
    return SetRemoteRelayUrlArgs{TW_TRY(args.string("url"))};
}

namespace {

// Writes the live configuration to its file. A failed write leaves the new
// values in force only until the host quits, so the user is told, in the log
// and in the command's answer, that they are not stored. Callers hold the
// config lock; logging here keeps the order config before logs.
Result<Json> store(App& app, const config::AppConfig& config) {
    const auto& platform = app.state<os::Platform>();
    auto saved = config::save_config(platform, config);
    if (saved) return Json(nullptr);
    std::string message =
        "Settings could not be saved to " + config::config_path(platform).string() + ": " + saved.error();
    add_log(app, "app", "warning", message);
    return fail(std::move(message));
}

}  // namespace

Result<Json> store_config(App& app, const config::AppConfig& config) { return store(app, config); }

Result<Json> get_config(App& app, NoArgs) {
    auto config = TW_TRY(app.state<AppState>().config.lock());
    return config::to_json(*config);
}

// The live configuration takes the new values even when the write fails. A
// custom bridge folder that could not run refuses the whole save.
// `launch_at_startup` is stored as what is really registered, so a login
// item that could not be written or removed fails the command after the
// rest is saved.
Result<Json> save_config_cmd(App& app, SaveConfigArgs args) {
    if (const auto custom = runtime::custom_bridge_path(args.config.bridge_path))
        TW_TRY(runtime::checked_bridge_folder(*custom));
    auto config = TW_TRY(app.state<AppState>().config.lock());
    const bool was_on = config->launch_at_startup;
    const bool auto_restart_changed = config->auto_restart != args.config.auto_restart;
    *config = std::move(args.config);
    // Acts on the live value, stored or not; takes no config lock.
    if (auto_restart_changed) note_auto_restart_setting(app, config->auto_restart);
    auto login_item = apply_launch_at_startup(app, was_on, *config);
    TW_TRY(store(app, *config));
    TW_TRY(std::move(login_item));
    return Json(nullptr);
}

Result<Json> complete_setup(App& app, NoArgs) {
    auto config = TW_TRY(app.state<AppState>().config.lock());
    config->setup_completed = true;
    return store(app, *config);
}

Result<Json> set_remote_relay_url(App& app, SetRemoteRelayUrlArgs args) {
    if (!config::is_websocket_url(args.url)) return fail("Remote URL must start with ws:// or wss://");
    auto config = TW_TRY(app.state<AppState>().config.lock());
    config->remote_relay_url = std::move(args.url);
    TW_TRY(store(app, *config));
    // Logged under the config lock: config before logs, never the reverse.
    add_log(app, "app", "info", "Remote relay URL updated");
    return Json(nullptr);
}

}  // namespace tw::shell

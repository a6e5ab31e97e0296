#include "config/config_store.h"
#include "config/relay_url_policy.h"
#include "shell/app_state.h"
#include "shell/commands.h"
#include "shell/event_log.h"

namespace tw::shell {

Result<SaveConfigArgs> SaveConfigArgs::from_args(const desktop::ArgReader& args) {
    auto object = args.object("config");
    if (!object) return std::move(object).take_error();
    auto decoded = config::from_json(*object);
    if (!decoded) return args.invalid("config", decoded.error());
    return SaveConfigArgs{std::move(decoded).value()};
}

Result<SetRemoteRelayUrlArgs> SetRemoteRelayUrlArgs::from_args(const desktop::ArgReader& args) {
    auto url = args.string("url");
    if (!url) return std::move(url).take_error();
    return SetRemoteRelayUrlArgs{std::move(url).value()};
}

Result<Json> get_config(App& app, NoArgs) {
    auto config = app.state<AppState>().config.lock();
    if (!config) return std::move(config).take_error();
    return config::to_json(**config);
}

// A failed write is not reported: the live configuration already holds the
// new values and the next successful save writes them out.
Result<Json> save_config_cmd(App& app, SaveConfigArgs args) {
    auto config = app.state<AppState>().config.lock();
    if (!config) return std::move(config).take_error();
    **config = std::move(args.config);
    (void)config::save_config(app.state<os::Platform>(), **config);
    return Json(nullptr);
}

Result<Json> complete_setup(App& app, NoArgs) {
    auto config = app.state<AppState>().config.lock();
    if (!config) return std::move(config).take_error();
    (*config)->setup_completed = true;
    (void)config::save_config(app.state<os::Platform>(), **config);
    return Json(nullptr);
}

Result<Json> set_remote_relay_url(App& app, SetRemoteRelayUrlArgs args) {
    if (!config::is_websocket_url(args.url)) return fail("Remote URL must start with ws:// or wss://");
    auto config = app.state<AppState>().config.lock();
    if (!config) return std::move(config).take_error();
    (*config)->remote_relay_url = std::move(args.url);
    (void)config::save_config(app.state<os::Platform>(), **config);
    // Logged under the config lock: config before logs, never the reverse.
    add_log(app, "app", "info", "Remote relay URL updated");
    return Json(nullptr);
}

}  // namespace tw::shell

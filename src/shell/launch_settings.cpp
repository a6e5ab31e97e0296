/*
 * Turns login item outcomes into log lines and a live setting, and starts the services on a
 * worker. Saving a setting and starting the host share one helper, which writes the outcome into
 * the configuration while the config lock is held. At start-up the login item is settled first,
 * and that lock is released before the services are considered.
 */
#include "shell/launch_settings.h"

#include "config/relay_url_policy.h"
#include "login_item/login_item.h"
#include "shell/app_state.h"
#include "shell/commands.h"
#include "shell/event_log.h"
#include "shell/service_commands.h"

namespace tw::shell {
namespace {

// Logs the outcome's lines and stores its verdict in the setting.
Result<void> take_outcome(App& app, login_item::LoginItemOutcome outcome, config::AppConfig& config) {
    for (auto& line : outcome.lines) add_log(app, "app", std::move(line.level), std::move(line.message));
    // Set before the error is looked at, so a failure still leaves the outcome's verdict in the
    // setting.
    config.launch_at_startup = outcome.launch_at_startup;
    if (outcome.error) return fail(std::move(*outcome.error));
    return {};
}

}  // namespace

Result<void> apply_launch_at_startup(App& app, bool was_on, config::AppConfig& config) {
    const auto& platform = app.state<os::Platform>();
    return take_outcome(app, login_item::apply_login_item_setting(platform, was_on, config.launch_at_startup), config);
}

void reconcile_launch_at_startup(App& app) {
    auto config = app.state<AppState>().config.lock();
    if (!config) return;
    // `take_outcome` overwrites the field; with true before and false after, the file is written,
    // with equal values it is not.
    const bool before = (*config)->launch_at_startup;
    (void)take_outcome(app, login_item::reconcile_login_item(app.state<os::Platform>(), before), **config);
    // A failed write is logged by `store_config`; the live value holds.
    if ((*config)->launch_at_startup != before) (void)store_config(app, **config);
}

void start_services_at_launch(App& app, const std::function<void(App&)>& start_all) {
    std::string url;
    {
        // A poisoned lock returns without a log line, just as the setting being off does.
        auto config = app.state<AppState>().config.lock();
        if (!config || !(*config)->auto_start) return;
        url = (*config)->remote_relay_url;
    }
    if (!config::is_websocket_url(url)) {
        add_log(app, "app", "warning",
                url.empty() ? "Services not started at launch: no relay URL is set"
                            : "Services not started at launch: the relay URL \"" + url +
                                  "\" does not start with ws:// or wss://");
        return;
    }
    // The job may outlive this call, so it copies `start_all`; `app` is only referenced and must
    // outlive the job.
    app.commands().workers().run([&app, start_all] { start_all(app); });
}

void act_on_launch_settings(App& app) {
    reconcile_launch_at_startup(app);
    start_services_at_launch(app, [](App& a) {
        if (auto started = start_all(a, {}); !started)
            add_log(a, "app", "error", "Services could not be started at launch: " + started.error());
    });
}

}  // namespace tw::shell

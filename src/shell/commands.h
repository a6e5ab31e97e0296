#pragma once

#include <string>

#include "config/app_config.h"
#include "desktop/app.h"

// The handlers of the page's commands. Each has the command's own name; the
// table that registers them is in command_table.cpp.
namespace tw::shell {

using desktop::App;
using desktop::NoArgs;

struct SaveConfigArgs {
    config::AppConfig config;
    static Result<SaveConfigArgs> from_args(const desktop::ArgReader& args);
};

struct SetRemoteRelayUrlArgs {
    std::string url;
    static Result<SetRemoteRelayUrlArgs> from_args(const desktop::ArgReader& args);
};

struct NotifyArgs {
    std::string title;
    std::string body;
    static Result<NotifyArgs> from_args(const desktop::ArgReader& args);
};

// Writes the configuration to its file; a failure is logged as a warning and
// returned. Callers hold the config lock.
Result<Json> store_config(App& app, const config::AppConfig& config);

Result<Json> get_config(App& app, NoArgs);
Result<Json> save_config_cmd(App& app, SaveConfigArgs args);
Result<Json> complete_setup(App& app, NoArgs);
Result<Json> set_remote_relay_url(App& app, SetRemoteRelayUrlArgs args);

Result<Json> get_logs(App& app, NoArgs);
Result<Json> clear_logs(App& app, NoArgs);
Result<Json> notify(App& app, NotifyArgs args);

Result<Json> show_main_window(App& app, NoArgs);

void register_commands(desktop::CommandRegistry& registry);

}  // namespace tw::shell

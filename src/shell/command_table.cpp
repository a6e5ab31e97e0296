#include "shell/commands.h"
#include "shell/diagnostics_commands.h"
#include "shell/runtime_commands.h"
#include "shell/service_commands.h"
#include "shell/update_commands.h"

namespace tw::shell {

// Every command the page may call, with the thread it runs on. Any other
// name is refused by the registry.
void register_commands(desktop::CommandRegistry& registry) {
    using desktop::RunsOn;
    registry.add<NoArgs>("get_config", RunsOn::ui, get_config);
    registry.add<SaveConfigArgs>("save_config_cmd", RunsOn::ui, save_config_cmd);
    registry.add<NoArgs>("complete_setup", RunsOn::ui, complete_setup);
    registry.add<SetRemoteRelayUrlArgs>("set_remote_relay_url", RunsOn::ui, set_remote_relay_url);
    registry.add<NoArgs>("get_logs", RunsOn::ui, get_logs);
    registry.add<NoArgs>("clear_logs", RunsOn::ui, clear_logs);
    registry.add<NotifyArgs>("notify", RunsOn::ui, notify);
    registry.add<NoArgs>("show_main_window", RunsOn::ui, show_main_window);
    registry.add<NoArgs>("get_status", RunsOn::ui, get_status);
    registry.add<NoArgs>("get_pairing_payload", RunsOn::ui, get_pairing_payload);
    // Bridge starts and stops may run npm for minutes: off the UI thread,
    // serialised by the service lock.
    registry.add<NoArgs>("start_bridge", RunsOn::worker, start_bridge);
    registry.add<NoArgs>("stop_bridge", RunsOn::worker, stop_bridge);
    registry.add<NoArgs>("start_all", RunsOn::worker, start_all);
    registry.add<NoArgs>("stop_all", RunsOn::worker, stop_all);
    // Both may wait for a bridge start to finish with the runtime directory.
    registry.add<NoArgs>("refresh_bundled_runtime", RunsOn::worker, refresh_bundled_runtime);
    registry.add<NoArgs>("debug_paths", RunsOn::worker, debug_paths);
    registry.add<NoArgs>("check_for_update", RunsOn::worker, check_for_update);
    registry.add<NoArgs>("install_update", RunsOn::worker, install_update);
    registry.add<NoArgs>("get_diagnostics", RunsOn::worker, get_diagnostics);
}

}  // namespace tw::shell

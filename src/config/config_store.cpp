/*
 * Finds, loads and saves the host's configuration file. Both directions take the path from
 * `config_path`, and so from `host_file_path`, which may create the folder even on a load. A file
 * that cannot be read and one that `parse_file_text` refuses are treated alike: loading falls back
 * to the defaults plus the bridge's relay URL, and the reason is dropped.
 */
#include "config/config_store.h"

#include <system_error>

#include "bridge/contract.h"
#include "os/files.h"
#include "os/json.h"

namespace tw::config {
namespace {

void seed_relay_url(const os::Platform& platform, AppConfig& config) {
    auto text = os::read_file(bridge::mac_bridge_state_dir(platform) / bridge::daemon_config_file);
    if (!text) return;
    const auto value = parse_outside_json<nlohmann::json>(*text);
    if (!value.is_object()) return;
    const auto it = value.find("relayUrl");
    if (it == value.end() || !it->is_string()) return;
    config.remote_relay_url = it->get<std::string>();
    // A relay URL from the bridge counts as a finished setup; the earlier returns leave both
    // fields at their defaults.
    config.setup_completed = true;
}

}  // namespace

fs::path config_path(const os::Platform& platform) { return host_file_path(platform, "config.json"); }

fs::path host_file_path(const os::Platform& platform, std::string_view name) {
    if (!platform.home || !platform.config_dir) return platform.current_dir / ("tidewharf-host-" + std::string(name));
    const fs::path dir = *platform.config_dir / "tidewharf-host";
    std::error_code ignored;
    // The error-code overload keeps a failure from throwing.
    fs::create_directories(dir, ignored);
    return dir / name;
}

AppConfig load_config(const os::Platform& platform) {
    if (auto text = os::read_file(config_path(platform))) {
        if (auto config = parse_file_text(*text)) return std::move(config).value();
    }
    AppConfig config;
    seed_relay_url(platform, config);
    return config;
}

Result<void> save_config(const os::Platform& platform, const AppConfig& config) {
    return os::write_file_atomically(config_path(platform), to_file_text(config));
}

}  // namespace tw::config

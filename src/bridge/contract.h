#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "os/platform.h"

namespace tw::bridge {

namespace fs = std::filesystem;

// The host's application identifier; the single-instance name uses it too.
inline constexpr std::string_view application_id = "io.tidewharf.Host";

// The identifier with its last dot-separated component replaced by
// "bridge": the label the bridge's background service runs under.
std::string service_label(std::string_view app_id);

inline const std::string bridge_service_label = service_label(application_id);

// Files the bridge writes into its device state directory; the host only
// reads them.
inline constexpr const char* daemon_config_file = "daemon-config.json";
inline constexpr const char* bridge_status_file = "bridge-status.json";
inline constexpr const char* pairing_session_file = "pairing-session.json";

// TIDEWHARF_DEVICE_STATE_DIR when set (used unchanged, even empty or
// relative), else `.tidewharf` in the home directory, else the relative
// `.tidewharf`.
fs::path mac_bridge_state_dir(const os::Platform& platform);

}  // namespace tw::bridge

#pragma once

#include <filesystem>

#include "config/app_config.h"
#include "os/platform.h"

namespace tw::config {

namespace fs = std::filesystem;

// `config.json` in the `tidewharf-host` folder of the configuration
// directory, which each call creates (failures ignored) when the home
// directory is known; without one, `tidewharf-host-config.json` in the
// current directory.
fs::path config_path(const os::Platform& platform);

// Another file of the host's own beside the configuration, by the same rule:
// `name` in the `tidewharf-host` folder (created likewise), or
// `tidewharf-host-<name>` in the current directory without a home.
fs::path host_file_path(const os::Platform& platform, std::string_view name);

// The configuration to start with; never fails and writes no file. Without a
// usable file, the defaults, with the relay URL seeded from the bridge's own
// `daemon-config.json` when it names one.
AppConfig load_config(const os::Platform& platform);

// Writes the whole record through a temporary file and a rename, so a crash
// or a full disk never leaves a torn file. Callers hold the config lock and
// report a failure to the user.
Result<void> save_config(const os::Platform& platform, const AppConfig& config);

}  // namespace tw::config

#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "os/platform.h"

namespace tw::bridge {

// True when a line of `launchctl list` output names `label` as its last
// field and starts with a process id (digits with an optional "+", below
// 2^32). "-", printed for a job that is loaded but not running, does not
// count.
bool launchctl_list_shows_running(std::string_view output, std::string_view label);

namespace fs = std::filesystem;

// Where a package without launchd ships the stand-in `launchctl`, which
// lists the bundled bridge's own service registry: this folder of the
// packaged component tree (`bundled/bin/launchctl`).
inline constexpr const char* bundled_launchctl_dir = "bin";

// The `launchctl` the service check runs: the first on the host's PATH,
// else, in a packaged installation, the one in the packaged component tree.
std::optional<fs::path> launchctl_program(const os::Platform& platform);

// Asks `launchctl list` (see `launchctl_program`) whether the bridge service
// runs. A launchctl that is missing, fails or hangs means no.
bool mac_bridge_service_running(const os::Platform& platform);

}  // namespace tw::bridge

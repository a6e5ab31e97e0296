#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "os/platform.h"

namespace tw::bridge {

// The process id of the first line of `launchctl list` output that names
// `label` as its last field and starts with one (digits with an optional
// "+", below 2^32): the service runs as that process. "-", printed for a job
// that is loaded but not running, does not count.
std::optional<std::uint32_t> launchctl_list_pid(std::string_view output, std::string_view label);

namespace fs = std::filesystem;

// Where a package without launchd ships the stand-in `launchctl`, which
// lists the bundled bridge's own service registry: this folder of the
// packaged component tree (`bundled/bin/launchctl`).
inline constexpr const char* bundled_launchctl_dir = "bin";

// The `launchctl` the service check runs: the first on the host's PATH,
// else, in a packaged installation, the one in the packaged component tree.
std::optional<fs::path> launchctl_program(const os::Platform& platform);

// Asks `launchctl list` (see `launchctl_program`) which process the bridge
// service runs as; nothing when it does not run. A launchctl that is
// missing, fails or hangs means it does not.
std::optional<std::uint32_t> mac_bridge_service_pid(const os::Platform& platform);

// Whether `mac_bridge_service_pid` finds a process.
bool mac_bridge_service_running(const os::Platform& platform);

}  // namespace tw::bridge

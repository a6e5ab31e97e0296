#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/platform.h"
#include "os/result.h"

namespace tw::bridge {

namespace fs = std::filesystem;

// A bridge command that has not finished by then is killed: `start` returns
// once the service is registered, so even a slow machine is done long
// before.
inline constexpr std::chrono::seconds bridge_command_time_limit{120};

// The PATH the bridge runs with: Node.js's own directory, the usual
// Homebrew and per-user tool folders, then the host's PATH (left out when
// it is not valid text). What is empty or relative in it, as the per-user
// folders are without a home folder, never reaches the child
// (`os::absolute_search_path`).
std::string bridge_search_path(const fs::path& node, const os::Platform& platform);

// Runs the bridge's command line, `start` or `stop`, in the bridge folder
// `bridge_dir` (the runtime copy's or a custom one) with Node.js and waits
// for it. `relay_url`, when given,
// reaches the bridge as TIDEWHARF_RELAY. The error is a message for the
// user: the bridge's own trimmed standard error when it fails.
Result<void> mac_bridge_command(const os::Platform& platform, const fs::path& bridge_dir, std::string_view action,
                                const std::optional<std::string>& relay_url,
                                std::chrono::milliseconds time_limit = bridge_command_time_limit);

}  // namespace tw::bridge

#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "os/json.h"
#include "os/platform.h"

namespace tw::diagnostics {

namespace fs = std::filesystem;

// Where the host looks for its components and its configuration, for the
// diagnostics view's advanced details. Members in the order the page gets
// them; paths in display form.
struct DebugInfo {
    std::string cwd;
    std::string repo_root;
    std::string relay_dir;
    bool relay_server_exists = false;
    std::string bridge_dir;
    bool bridge_bin_exists = false;
    std::string config_path;
    bool config_exists = false;
    std::string node_version;
    // `bridge_dir` is a custom bridge folder (`bridge_path`), not the
    // component root's.
    bool bridge_dir_custom = false;

    bool operator==(const DebugInfo&) const = default;
};

Json to_json(const DebugInfo& info);

// How long the Node.js version query may take: a worker of the diagnostics
// waits for it.
inline constexpr std::chrono::seconds node_version_time_limit{10};

// What `node -e 'console.log(process.version)'` prints, trimmed, with
// "node" found on the host's PATH; "unknown" when it cannot be started or
// has not ended within `time_limit` (it is then killed).
std::string node_version(const os::Platform& platform,
                         std::chrono::milliseconds time_limit = node_version_time_limit);

// The facts for the component root `repo_root`, which the caller gets from
// `get_repo_root` (that call may repair the runtime copy, so the caller
// decides what it serialises with), and for the bridge folder in use:
// `bridge_dir` when given, else the root's `tidewharf-bridge`. Never fails.
DebugInfo debug_paths(const os::Platform& platform, const fs::path& repo_root,
                      const std::optional<fs::path>& bridge_dir = std::nullopt);

}  // namespace tw::diagnostics

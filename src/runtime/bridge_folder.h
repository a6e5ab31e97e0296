#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "os/result.h"

namespace tw::runtime {

namespace fs = std::filesystem;

// The configured custom bridge folder, `bridge_path`, when it names one:
// null and the empty text both mean the runtime copy's bridge.
std::optional<std::string> custom_bridge_path(const std::optional<std::string>& bridge_path);

// Checks a custom bridge folder: an absolute path to a folder that holds
// `bin/tidewharf.js` (links followed). The error names the path and what is
// missing, for the user: a save that is refused and a start that cannot run
// say the same.
Result<fs::path> checked_bridge_folder(const std::string& bridge_path);

}  // namespace tw::runtime

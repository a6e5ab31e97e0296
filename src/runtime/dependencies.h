#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "os/platform.h"
#include "os/process.h"

namespace tw::runtime {

namespace fs = std::filesystem;

// Receives the installer's event-log lines; `level` is "info" or "error".
using LogFn = std::function<void(std::string_view level, std::string message)>;

// Makes sure the bridge at `bridge_dir` can run: when it has a
// `package.json` but no `node_modules`, runs `npm install` there and waits
// for it. True when the directory is ready, false when an installation was
// needed and failed; both outcomes of an installation are logged.
bool ensure_deps(const os::Platform& platform, const fs::path& bridge_dir, const LogFn& log);

// The error line's text for an npm run that did not succeed: its standard
// error, then its standard output, as UTF-8, and a note when it was stopped
// for taking too long.
std::string npm_failure_message(const os::ProcessOutput& output);

}  // namespace tw::runtime

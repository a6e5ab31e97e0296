#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "os/platform.h"

namespace tw::runtime {

namespace fs = std::filesystem;

// A component tree (the packaged copy, the runtime directory or a
// development checkout) holds these two component directories.
inline constexpr const char* relay_component = "relay";
inline constexpr const char* bridge_component = "tidewharf-bridge";

// The components' entry files; a tree counts as complete when both exist.
fs::path relay_entry(const fs::path& root);
fs::path bridge_entry(const fs::path& root);

// Both entry files exist under `dir` (links followed; any failed query
// counts as missing).
bool has_component_markers(const fs::path& dir);

// The host-owned copy the bridge runs from: `tidewharf-host/runtime` in the
// configuration directory, or relative to the current directory when there
// is none. Creates nothing.
fs::path runtime_root(const os::Platform& platform);

// The copy packaged with the application: `bundled` beside the executable,
// else `Resources/bundled` beside the executable's folder (inside a macOS
// bundle, Contents/MacOS/bundled and Contents/Resources/bundled). Only a
// complete tree counts; nothing means development mode.
std::optional<fs::path> bundled_root_from_exe(const os::Platform& platform);

// A path as people and the page see it: its bytes, with invalid UTF-8
// replaced so that it can always become JSON.
std::string display_form(const fs::path& path);

}  // namespace tw::runtime

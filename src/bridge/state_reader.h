#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/app_status.h"
#include "os/platform.h"

namespace tw::bridge {

namespace fs = std::filesystem;

// The bridge's files are read with their object members sorted by key, so
// a payload written back out is canonical.
using StateJson = nlohmann::json;

// One JSON value and nothing but whitespace after it; anything else
// (invalid UTF-8, a byte-order mark, nesting deeper than the limit) is null.
StateJson parse_state_text(std::string_view text);

// A missing or unreadable file reads as null.
StateJson read_state_file(const fs::path& path);

// What the three state files say, given whether the service runs and the
// time now (UTC milliseconds).
AppStatus status_from_files(bool running, const StateJson& daemon_config, const StateJson& bridge_status,
                            const StateJson& pairing_session, int64_t now_utc_ms);

// The file-derived status: asks launchd anew and reads the files in the
// device state directory. Never fails.
AppStatus mac_bridge_status(const os::Platform& platform);
// The same for a caller that has just asked launchd itself: one
// `launchctl list` less on every status poll.
AppStatus mac_bridge_status(const os::Platform& platform, bool running);

}  // namespace tw::bridge

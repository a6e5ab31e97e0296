#pragma once

#include <string_view>

#include "os/platform.h"

namespace tw::bridge {

// True when a line of `launchctl list` output names `label` as its last
// field and starts with a process id (digits with an optional "+", below
// 2^32). "-", printed for a job that is loaded but not running, does not
// count.
bool launchctl_list_shows_running(std::string_view output, std::string_view label);

// Asks `launchctl list`, found on the host's PATH, whether the bridge
// service runs. A launchctl that is missing, fails or hangs means no.
bool mac_bridge_service_running(const os::Platform& platform);

}  // namespace tw::bridge

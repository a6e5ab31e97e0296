#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "os/json.h"
#include "os/result.h"

namespace tw::config {

std::string default_log_level();

// The host's persisted settings. Member order is the order of the keys in
// the file and in the JSON the page receives.
struct AppConfig {
    std::string remote_relay_url;
    bool auto_start = false;
    bool auto_restart = false;
    bool start_minimized = false;
    bool launch_at_startup = false;
    bool setup_completed = false;
    std::optional<std::string> bridge_path;
    std::string log_level = default_log_level();
    // The host's own update check about once a day (shell/update_schedule.h);
    // a file written before the setting existed loads as on.
    bool auto_check_updates = true;

    bool operator==(const AppConfig&) const = default;
};

Json to_json(const AppConfig& config);

// Decodes an object: missing keys take their defaults, unknown keys are
// ignored, a known key of another JSON type (null included, except for
// `bridge_path`) is an error naming the key.
Result<AppConfig> from_json(const Json& value);

// The configuration file's text: two-space indent, no final newline.
std::string to_file_text(const AppConfig& config);

// Reads the file's text. Besides the rules of `from_json`, a known key given
// twice, a byte-order mark, or anything but exactly one JSON object makes
// the text unusable.
Result<AppConfig> parse_file_text(std::string_view text);

}  // namespace tw::config

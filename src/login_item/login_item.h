#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "login_item/login_item_text.h"
#include "os/platform.h"
#include "os/result.h"

// The host's login item on disk: where it lives, what is registered there,
// and bringing it in line with the `launch_at_startup` setting, on a save
// and at start-up. Nothing here logs or touches the configuration: callers
// get back what to log and what the setting must now say.
namespace tw::login_item {

// `io.tidewharf.Host.desktop` in the autostart folder of the configuration
// directory (`$XDG_CONFIG_HOME/autostart`, else `~/.config/autostart`), or
// `io.tidewharf.Host.plist` in `~/Library/LaunchAgents`. Fails without a
// home directory.
Result<fs::path> login_item_file(const os::Platform& platform);

// A line for the event log.
struct LogLine {
    std::string level;  // "info" or "warning"
    std::string message;

    bool operator==(const LogLine&) const = default;
};

struct LoginItemOutcome {
    // What `launch_at_startup` must say now: what is really registered,
    // that is, whether the system will start the host at the next login.
    bool launch_at_startup = false;
    // Set when the wanted state could not be reached: the reason, which is
    // also the message of the warning in `lines`.
    std::optional<std::string> error;
    // What happened, for the event log, in order.
    std::vector<LogLine> lines;
};

// What a save asks for. On writes the entry unless the very same text is
// there. Off removes our entry; turning the setting off (it was on) removes
// whatever file stands at the entry's place, as the user asked for no login
// item, while a save that leaves it off keeps an entry the user placed there.
LoginItemOutcome apply_login_item_setting(const os::Platform& platform, bool was_on, bool wanted);

// What start-up does with the loaded setting, each change logged:
// - on, and the entry switched off in the desktop's startup settings: the
//   setting turns off and our entry is removed;
// - on, and the entry missing or pointing elsewhere (the application
//   moved): the entry is written for this executable;
// - off, and an entry of ours in place: it is removed; one the user placed
//   there is left alone.
LoginItemOutcome reconcile_login_item(const os::Platform& platform, bool setting);

}  // namespace tw::login_item

/*
 * Raises a desktop notification by starting whichever helper program is found on PATH, and does
 * nothing when there is neither.
 */
#include "shell/notification.h"

#include "os/process.h"

namespace tw::shell {

std::string applescript_string_literal(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // The text a"b becomes "a\"b". Backslashes are escaped too, or one at the end would take
        // the closing quote with it.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

void show_notification(const os::Platform& platform, std::string_view title, std::string_view body) {
    const std::string search_path = platform.env.get("PATH").value_or("");
    os::ProcessOptions options;
    options.search_path = search_path;
    if (os::find_on_path("osascript", search_path)) {
        options.program = "osascript";
        options.args = {"-e", "display notification " + applescript_string_literal(body) + " with title " +
                                  applescript_string_literal(title)};
    } else if (os::find_on_path("notify-send", search_path)) {
        // Desktops without AppleScript: the same notification, no quoting needed.
        options.program = "notify-send";
        // The "--" ends the options, so a title that starts with a dash is still read as text.
        options.args = {"--", std::string(title), std::string(body)};
    } else {
        return;
    }
    (void)os::spawn_detached(options);
}

}  // namespace tw::shell

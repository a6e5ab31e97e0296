#pragma once

#include <string>
#include <string_view>

#include "os/platform.h"

namespace tw::shell {

// `text` as an AppleScript string literal: in double quotes, with every
// backslash and double quote escaped, so any text is shown as it is.
std::string applescript_string_literal(std::string_view text);

// Raises a desktop notification through `osascript` (or, where there is
// none, `notify-send`), found on PATH. Not waited for; never fails.
void show_notification(const os::Platform& platform, std::string_view title, std::string_view body);

}  // namespace tw::shell

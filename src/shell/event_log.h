#pragma once

#include <string>

#include "desktop/app.h"

namespace tw::shell {

inline constexpr size_t max_log_entries = 1000;

// Records a line in the in-memory log and sends it to the page as
// "log-entry". Callable from any thread; never fails. On a poisoned log the
// line is still sent but not stored.
void add_log(desktop::App& app, std::string source, std::string level, std::string message);

}  // namespace tw::shell

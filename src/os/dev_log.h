#pragma once

#include <string_view>

namespace tw::os {

// The developer's log: standard error, never the user's event log. Routines
// that only repair files say here what went wrong.
void dev_warning(std::string_view target, std::string_view message);

}  // namespace tw::os

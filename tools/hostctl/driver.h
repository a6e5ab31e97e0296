#pragma once

#include <functional>

#include "desktop/headless.app.h"

namespace tw::hostctl {

// hostctl as its command line starts it (see main.cpp): the application's
// start-up on the headless shell, then JSON lines from standard input until
// their end. `before_input` runs on the UI thread once start-up is done,
// before the first line is read; a test's copy changes managed state there.
// Returns the exit status.
int run_hostctl(int argc, char** argv, const std::function<void(desktop::HeadlessApp&)>& before_input = {});

}  // namespace tw::hostctl

#pragma once

#include <optional>

#include "updates/updater.h"

namespace tw::hostctl {

// hostctl as its command line starts it (see main.cpp): the application's
// start-up on the headless shell, then JSON lines from standard input until
// their end. `updater` replaces this build's updater (shell::RunOptions):
// a test's copy gives its loopback feed there. Returns the exit status.
int run_hostctl(int argc, char** argv, std::optional<updates::UpdaterSetup> updater = std::nullopt);

}  // namespace tw::hostctl

#pragma once

#include <optional>

#include "desktop/app.h"
#include "os/platform.h"
#include "shell/update_confirm.h"
#include "updates/updater.h"

namespace tw::shell {

// What a copy of the application changes in `run`.
struct RunOptions {
    // Whether phone and bridge changes reach the page at once (live_status.h)
    // besides its poll; a benchmark's copy turns it off.
    bool live_status_push = true;
    // When a copy started by an update's restart counts as up.
    ConfirmWhen confirm_update = ConfirmWhen::first_answer;
    // The updater component in place of this build's: a test's loopback
    // feed, with its own key, CA and check interval.
    std::optional<updates::UpdaterSetup> updater;
};

// The application's start-up on the given shell: loads the configuration,
// builds the shared state, registers the setup hook and the command table,
// builds the shell context and runs the event loop. SIGCHLD is set to its
// default first, whatever the parent left it at. Returns the process's
// exit status (101 when the context cannot be built).
int run(desktop::App& app, os::Platform platform, RunOptions run_options = {});

}  // namespace tw::shell

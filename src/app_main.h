#pragma once

#include "shell/run.h"

namespace tw {

// The desktop application's process, after `main`: reads the command line
// (only --automation), makes the GTK shell, hands over to a running copy or
// runs the application with `run_options`. Returns the exit status.
int app_main(int argc, char** argv, shell::RunOptions run_options);

}  // namespace tw

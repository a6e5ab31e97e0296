#pragma once

#include "desktop/window.h"
#include "os/result.h"

namespace tw::desktop {

// What the shell needs before the first window: the main window's settings.
// The page itself is the backend's: the GTK one serves the files embedded in
// the executable and checks, when it creates its web view, that they hold the
// page's entry.
struct Context {
    WindowConfig main_window;
};

// Checks the main window's settings; an error ends start-up.
Result<Context> make_context(WindowConfig main_window);

}  // namespace tw::desktop

#pragma once

#include "desktop/window.h"
#include "os/result.h"

namespace tw::desktop {

// What the shell needs before the first window: the main window's settings.
// The GTK backend also serves the page from the assets embedded in the
// executable.
struct Context {
    WindowConfig main_window;
};

// Checks that what the window needs is there; an error ends start-up.
Result<Context> make_context(WindowConfig main_window);

}  // namespace tw::desktop

/*
 * Wraps the main window's settings in a Context, refusing an empty label.
 */
#include "desktop/context.h"

namespace tw::desktop {

Result<Context> make_context(WindowConfig main_window) {
    if (main_window.label.empty()) return fail("the main window has no label");
    return Context{std::move(main_window)};
}

}  // namespace tw::desktop

#include "desktop/context.h"

#include "desktop/assets.h"

namespace tw::desktop {

Result<Context> make_context(WindowConfig main_window) {
    if (main_window.label.empty()) return fail("the main window has no label");
    if (!find_asset(main_window.url)) return fail("the embedded page has no " + main_window.url);
    return Context{std::move(main_window)};
}

}  // namespace tw::desktop

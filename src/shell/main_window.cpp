/*
 * Describes the main window, shows it and tells whether it is hidden. A close request only hides
 * it, so the same window is still there when the user asks for it again.
 */
#include "shell/main_window.h"

#include "shell/commands.h"
#include "shell/events.h"

namespace tw::shell {

desktop::WindowConfig main_window_config(bool start_minimized) {
    return desktop::WindowConfig{.label = main_window_label,
                                 .title = "Tidewharf Host",
                                 .url = "index.html",
                                 .width = 480,
                                 .height = 640,
                                 .centered = true,
                                 .visible = !start_minimized};
}

bool show_and_focus(desktop::App& app) {
    auto* window = app.main_window();
    if (!window) return false;
    window->show();
    window->set_focus();
    return true;
}

bool main_window_hidden(desktop::App& app) {
    const auto* window = app.main_window();
    // No window counts as not hidden, so the phone check then raises no notification.
    return window && !window->is_visible();
}

void install_close_to_hide(desktop::Window& window) {
    window.on_close_requested([](desktop::Window& closing) {
        closing.hide();
        // Without the cancel, the close would go on after the hide.
        return desktop::CloseDecision::cancel;
    });
}

Result<Json> show_main_window(App& app, NoArgs) {
    if (!show_and_focus(app)) return fail("main window not found");
    // Sent only after the window was found and shown.
    app.emit(events::show_qr, nullptr);
    return Json(nullptr);
}

}  // namespace tw::shell

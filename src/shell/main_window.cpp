#include "shell/main_window.h"

#include "shell/commands.h"
#include "shell/events.h"

namespace tw::shell {

desktop::WindowConfig main_window_config() {
    return desktop::WindowConfig{main_window_label, "Tidewharf Host", "index.html", 480, 640, true};
}

bool show_and_focus(desktop::App& app) {
    auto* window = app.window(main_window_label);
    if (!window) return false;
    (void)window->show();
    (void)window->set_focus();
    return true;
}

void install_close_to_hide(desktop::Window& window) {
    window.on_close_requested([](desktop::Window& closing) {
        (void)closing.hide();
        return desktop::CloseDecision::cancel;
    });
}

Result<Json> show_main_window(App& app, NoArgs) {
    auto* window = app.window(main_window_label);
    if (!window) return fail("main window not found");
    if (auto shown = window->show(); !shown) return std::move(shown).take_error();
    if (auto focused = window->set_focus(); !focused) return std::move(focused).take_error();
    app.emit(events::show_qr, nullptr);
    return Json(nullptr);
}

}  // namespace tw::shell

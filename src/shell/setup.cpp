#include "shell/setup.h"

#include <chrono>
#include <thread>

#include "shell/events.h"
#include "shell/main_window.h"

namespace tw::shell {
namespace {

// Gives a page still loading a moment to listen before the notice goes out.
constexpr auto first_run_notice_delay = std::chrono::milliseconds(500);

// The page may not be listening yet when setup ends; the delay gives it a
// moment, and `get_config` tells a late page the same thing. Setup runs once
// per process, so the notice does too.
void start_first_run_notice(desktop::App& app) {
    app.commands().workers().spawn([&app] {
        std::this_thread::sleep_for(first_run_notice_delay);
        app.emit(events::first_run, nullptr);
    });
}

}  // namespace

Result<void> setup(desktop::App& app, const SetupOptions& options) {
    if (options.refresh_runtime) options.refresh_runtime(app);
    if (auto* window = app.main_window()) {
        install_close_to_hide(*window);
        if (options.start_minimized) window->hide();
    }
    if (!options.setup_completed) start_first_run_notice(app);
    TW_TRY(install_tray(app, options.services, options.tray_icons));
    if (options.start_live_status) options.start_live_status(app);
    if (options.launch_settings) options.launch_settings(app);
    if (options.update_schedule) options.update_schedule(app);
    if (options.update_confirmation)
        confirm_update_when_up(app, *options.update_confirmation, options.confirm_when, options.start_minimized);
    return {};
}

}  // namespace tw::shell

/*
 * Describes the tray icon and menu and carries out what the user picks there. install_tray hands
 * the spec and two handlers to the application; a menu choice arrives as an item id in
 * on_tray_menu. Window items act at once on the UI thread, while service items go through
 * run_on_worker, which turns each returned failure into a log entry and a notification.
 */
#include "shell/tray.h"

#include <chrono>
#include <thread>

#include "os/platform.h"
#include "shell/event_log.h"
#include "shell/events.h"
#include "shell/live_status.h"
#include "shell/main_window.h"
#include "shell/notification.h"

namespace tw::shell {
namespace {

using namespace std::chrono_literals;

// Lets a worker's work under way (a child process, a file write) finish first.
constexpr auto quit_delay = 500ms;

void report_failure(desktop::App& app, const std::string& message) {
    add_log(app, "app", "error", message);
    show_notification(app.state<os::Platform>(), "Tidewharf Host", message);
}

// Copies the routine into the job, so the job does not depend on the handler's ServiceControl
// while it waits or runs.
void run_on_worker(const std::function<Failures(desktop::App&)>& routine, desktop::App& app) {
    // An unset routine makes its menu item do nothing; calling an empty std::function would throw
    // std::bad_function_call.
    if (routine)
        app.commands().workers().run([routine, &app] {
            for (const auto& failure : routine(app)) report_failure(app, failure);
        });
}

}  // namespace

// The ids here must match the strings on_tray_menu compares. An id changed on one side only leaves
// its item without effect, since an unknown id falls through silently.
desktop::TraySpec tray_spec() {
    return desktop::TraySpec{"Tidewharf Host",
                             tray_icon_for("stopped"),
                             "",
                             {
                                 {"show", "Show Tidewharf Host"},
                                 {"show_qr", "Show QR"},
                                 {},
                                 {"start", "Start All"},
                                 {"stop", "Stop All"},
                                 {"restart_bridge", "Restart Bridge"},
                                 {},
                                 {"open_logs", "Open Logs"},
                                 {},
                                 {"quit", "Quit"},
                             }};
}

std::filesystem::path tray_icon_theme_path(const std::filesystem::path& executable) {
    // A relative path would make the result depend on the working directory.
    if (!executable.is_absolute()) return {};
    const auto folder = executable.parent_path();
    const std::filesystem::path stopped_icon =
        std::filesystem::path("hicolor") / "16x16" / "apps" / (tray_icon_for("stopped") + ".png");
    // For /opt/tw/lib/tidewharf-host/tidewharf-host the candidates are
    // /opt/tw/lib/tidewharf-host/icons, then /opt/tw/share/icons. The first that holds the stopped
    // icon wins.
    for (auto candidate : {folder / "icons", folder.parent_path().parent_path() / "share" / "icons"}) {
        // With the error_code overload a missing or unreadable folder counts as no match instead
        // of throwing.
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate / stopped_icon, error)) return candidate;
    }
    return {};
}

// Runs on the UI thread; only the quit wait holds the menu.
void on_tray_menu(desktop::App& app, const ServiceControl& services, const std::string& item_id) {
    if (item_id == "show") {
        show_and_focus(app);
    } else if (item_id == "show_qr") {
        // The event goes out only when show_and_focus reports success.
        if (show_and_focus(app)) app.emit(events::show_qr, nullptr);
    } else if (item_id == "open_logs") {
        // The page switches to its logs view on this event.
        if (show_and_focus(app)) app.emit(events::show_logs, nullptr);
    } else if (item_id == "start") {
        run_on_worker(services.start_all, app);
    } else if (item_id == "stop") {
        run_on_worker(services.stop_all, app);
    } else if (item_id == "restart_bridge") {
        run_on_worker(services.restart_bridge, app);
    } else if (item_id == "quit") {
        quit_application(app);
    }
}

void quit_application(desktop::App& app) {
    // Services keep running: the bridge outlives the host by design.
    std::this_thread::sleep_for(quit_delay);
    app.lifecycle().exit(0);
}

void on_tray_pointer(desktop::App& app, desktop::PointerEvent event) {
    // Acting on the release alone makes one click show the window once, not on both press and
    // release.
    if (event.button == desktop::PointerButton::left && event.state == desktop::PointerState::up)
        show_and_focus(app);
}

Result<void> install_tray(desktop::App& app, ServiceControl services, const std::filesystem::path& icon_theme_path) {
    auto spec = tray_spec();
    spec.icon_theme_path = icon_theme_path.string();
    // The menu handler owns the routines from here on, so the caller need not keep them.
    return app.create_tray(spec,
                           desktop::TrayHandlers{
                               [services = std::move(services)](desktop::App& a, const std::string& id) {
                                   on_tray_menu(a, services, id);
                               },
                               on_tray_pointer,
                           });
}

}  // namespace tw::shell

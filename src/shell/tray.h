#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "desktop/app.h"

namespace tw::shell {

// The error texts of the steps of a tray routine that failed, in order.
using Failures = std::vector<std::string>;

// The service routines the tray menu drives, each run on the worker pool so
// the menu and the window stay responsive while npm or the bridge works.
// The tray has no page to answer, so each failure a routine returns is
// logged as an error and raised as a desktop notification: a user who chose
// "Start All" and sees nothing happen must not take a failure for work
// under way.
struct ServiceControl {
    std::function<Failures(desktop::App&)> start_all;
    // The failure of the stop inside Stop All.
    std::function<Failures(desktop::App&)> stop_all;
    // Stop, 500 ms, start whatever the stop did; a failure of either half.
    std::function<Failures(desktop::App&)> restart_bridge;
};

// The tray as it is made: the stopped icon, until the live status reads
// the bridge's state (live_status.h).
desktop::TraySpec tray_spec();

// The icon theme folder that holds the tray's icons in this copy of the
// application: `icons` beside the executable in a build tree, the prefix's
// `share/icons` in an installed one (the executable is then
// `<prefix>/lib/tidewharf-host/tidewharf-host`). Empty when neither has
// them: the desktop's own themes are searched alone.
std::filesystem::path tray_icon_theme_path(const std::filesystem::path& executable);

void on_tray_menu(desktop::App& app, const ServiceControl& services, const std::string& item_id);
void on_tray_pointer(desktop::App& app, desktop::PointerEvent event);

// The tray's "Quit", which the application menu's quit command shares: waits
// 500 ms on the UI thread, then ends the application with status 0.
void quit_application(desktop::App& app);

// Builds the tray icon and its menu, its icons looked up in
// `icon_theme_path` first (see tray_icon_theme_path); an error aborts
// start-up.
Result<void> install_tray(desktop::App& app, ServiceControl services, const std::filesystem::path& icon_theme_path);

}  // namespace tw::shell

#pragma once

#include <functional>
#include <string>

#include "desktop/app.h"

namespace tw::shell {

// The service routines the tray menu drives, each run on the worker pool so
// the menu and the window stay responsive while npm or the bridge works.
// Their results are not shown anywhere: the routines log what the user
// needs to know.
struct ServiceControl {
    std::function<void(desktop::App&)> start_all;
    std::function<void(desktop::App&)> stop_all;
    // Stop, 500 ms, start whatever the stop did.
    std::function<void(desktop::App&)> restart_bridge;
};

desktop::TraySpec tray_spec();

void on_tray_menu(desktop::App& app, const ServiceControl& services, const std::string& item_id);
void on_tray_pointer(desktop::App& app, desktop::PointerEvent event);

// The tray's "Quit", which the application menu's quit command shares: waits
// 500 ms on the UI thread, then ends the application with status 0.
void quit_application(desktop::App& app);

// Builds the tray icon and its menu; an error aborts start-up.
Result<void> install_tray(desktop::App& app, ServiceControl services);

}  // namespace tw::shell

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/app_status.h"
#include "desktop/app.h"
#include "shell/phone_notice.h"

// The bridge's state as it changes, without waiting for the page's poll:
// the host watches the bridge's state folder while a page is loaded or the
// bridge runs, tells the page "bridge-state-changed" (it refreshes at once),
// keeps the tray's tooltip on the page's state word and its icon on the
// state's colour, tells the crash restart of each change of the state
// (note_bridge_state_change), and, while the main
// window hides, notifies the user when the phone connects or disconnects.
// No timer of its own: a one-shot wait runs only while a phone change
// settles.
namespace tw::shell {

// The tray's tooltip for a status `state`: "Tidewharf Host · " and the
// word the page's status pill shows for it.
std::string tray_tooltip_for(std::string_view state);

// The tray icon for a status `state`: "io.tidewharf.Host-" and "stopped"
// (grey; also for a word it does not know, as the page's pill greys it),
// "waiting" (blue: starting, waiting for a phone or for pairing),
// "connected" (green) or "attention" (red: warning or error).
std::string tray_icon_for(std::string_view state);

// Managed by `run`; every member belongs to the UI thread.
struct LiveStatus {
    // Whether the host watches the state folder at all; off only in a copy
    // of the application built to measure the page's poll alone.
    bool push = true;
    std::unique_ptr<desktop::Watching> watch;
    bool bridge_running = false;
    std::optional<PhoneNotice> phone;
    bool phone_check_posted = false;
    // What the tray shows now: the page polls every 3 s, and an indicator
    // sends each title to the panel over D-Bus whether it changed or not.
    std::string tray_tooltip;
    // The icon the tray shows now; it is made with the stopped one.
    std::string tray_icon = tray_icon_for("stopped");
};

// From the setup hook, once the tray exists: reads the status once (the
// state found at start-up, of which no notification tells) and starts the
// watch if something needs it.
void start_live_status(desktop::App& app);

// Brings the live status in line with `status`, which the host has just
// read (a poll, a start or a stop): the tray, the phone notice and the
// watch follow it on the UI thread. Any thread.
void update_live_status(desktop::App& app, const bridge::AppStatus& status);

}  // namespace tw::shell

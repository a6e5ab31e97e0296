#pragma once

#include "desktop/app.h"

namespace tw::shell {

inline constexpr const char* main_window_label = "main";

// A window that starts minimised is created hidden and never shown before
// the user asks for it, so its page is not even loaded until then.
desktop::WindowConfig main_window_config(bool start_minimized);

// Shows the main window and gives it focus. Returns false when there is no
// main window.
bool show_and_focus(desktop::App& app);

// Whether the main window exists and is hidden: the user is not looking at
// the page, so what it would show goes to a desktop notification. UI thread.
bool main_window_hidden(desktop::App& app);

// Closing the main window hides it; the process and the tray stay.
void install_close_to_hide(desktop::Window& window);

}  // namespace tw::shell

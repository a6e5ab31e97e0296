#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "os/result.h"

namespace tw::desktop {

enum class Automation { off, on };

struct GtkOptions {
    // Reverse-DNS name under which the instance registers on the session
    // bus; a second launch with the same name hands over to the first.
    std::string application_id;
    // On: a WebDriver session may drive the page, and the instance is not
    // unique, so tests never meet the user's own instance.
    Automation automation = Automation::off;
    // The standard quit command: Ctrl+Q in the main window, and the action
    // "quit" the instance offers on the session bus (`scripts/run --replace`
    // activates it to end a running copy). Without it, a plain `exit(0)`.
    std::function<void(App&)> quit;
    // How long the main window stays hidden before its web view is released
    // (the build setting TW_VIEW_RELEASE_SECONDS).
    std::chrono::seconds view_release_delay{300};
};

struct GtkStart {
    // Empty when another instance already runs: it was asked to show and
    // focus its window, and this process should end with status 0.
    std::unique_ptr<App> app;
};

// Opens the display and claims the single-instance name. Fails when there is
// no display to open.
Result<GtkStart> make_gtk_app(GtkOptions options);

}  // namespace tw::desktop

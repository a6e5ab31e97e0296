#include "app_main.h"

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "bridge/contract.h"
#include "desktop/gtk.app.h"
#include "os/platform.h"
#include "shell/tray.h"
#include "view_release_delay.h"

namespace tw {
namespace {

// Lets a WebDriver session drive the page. Only the window tests pass it, in
// the browser arguments WebKitWebDriver starts the program with.
constexpr char automation_switch[] = "--automation";

}  // namespace

int app_main(int argc, char** argv, shell::RunOptions run_options) {
    os::Platform platform = os::Platform::from_process();
    desktop::GtkOptions options{std::string(bridge::application_id), desktop::Automation::off,
                                shell::quit_application, view_release_delay};
    desktop::Lifecycle::Relaunch relaunch{platform.executable, {}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg != automation_switch) {
            std::cerr << "tidewharf-host: unknown option " << arg << " (the application takes none)\n";
            return 2;
        }
        options.automation = desktop::Automation::on;
        relaunch.args.push_back(arg);
    }

    auto start = desktop::make_gtk_app(std::move(options));
    if (!start) {
        std::cerr << "tidewharf-host: " << start.error() << '\n';
        return 1;
    }
    // Another instance runs and was asked to come forward.
    if (!start->app) return 0;
    start->app->lifecycle().set_relaunch(std::move(relaunch));
    return shell::run(*start->app, std::move(platform), std::move(run_options));
}

}  // namespace tw

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "bridge/contract.h"
#include "desktop/gtk.app.h"
#include "os/platform.h"
#include "shell/run.h"
#include "shell/tray.h"

namespace {

// Lets a WebDriver session drive the page. Only the window tests pass it, in
// the browser arguments WebKitWebDriver starts the program with.
constexpr char automation_switch[] = "--automation";

// The copy built with TW_POLL_ONLY, for the live-status benchmark, leaves
// the page to its poll, as the application was before it watched the
// bridge's state folder.
#ifdef TW_POLL_ONLY
constexpr bool live_status_push = false;
#else
constexpr bool live_status_push = true;
#endif

}  // namespace

int main(int argc, char** argv) {
    tw::os::Platform platform = tw::os::Platform::from_process();
    tw::desktop::GtkOptions options{std::string(tw::bridge::application_id), tw::desktop::Automation::off,
                                    tw::shell::quit_application, std::chrono::seconds(TW_VIEW_RELEASE_SECONDS)};
    tw::desktop::Lifecycle::Relaunch relaunch{platform.executable, {}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg != automation_switch) {
            std::cerr << "tidewharf-host: unknown option " << arg << " (the application takes none)\n";
            return 2;
        }
        options.automation = tw::desktop::Automation::on;
        relaunch.args.push_back(arg);
    }

    auto start = tw::desktop::make_gtk_app(std::move(options));
    if (!start) {
        std::cerr << "tidewharf-host: " << start.error() << '\n';
        return 1;
    }
    // Another instance runs and was asked to come forward.
    if (!start->app) return 0;
    start->app->lifecycle().set_relaunch(std::move(relaunch));
    tw::shell::RunOptions run_options;
    run_options.live_status_push = live_status_push;
    return tw::shell::run(*start->app, std::move(platform), std::move(run_options));
}

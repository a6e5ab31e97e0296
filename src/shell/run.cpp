#include "shell/run.h"

#include <iostream>

#include "config/config_store.h"
#include "os/process.h"
#include "shell/app_state.h"
#include "shell/bridge_supervisor.h"
#include "shell/commands.h"
#include "shell/events.h"
#include "shell/launch_settings.h"
#include "shell/live_status.h"
#include "shell/main_window.h"
#include "shell/runtime_commands.h"
#include "shell/service_commands.h"
#include "shell/setup.h"
#include "shell/tray.h"
#include "shell/update_confirm.h"
#include "shell/update_schedule.h"
#include "shell/update_work.h"
#include "updates/updater.h"

namespace tw::shell {

int run(desktop::App& app, os::Platform platform, RunOptions run_options) {
    // A parent that left SIGCHLD ignored would have the system reap every
    // child before the host learns how it ended.
    os::restore_default_child_signal();
    // What a timed-out child leaves behind comes back to the host to be
    // ended and reaped, not to init.
    os::become_child_subreaper();
    const auto update_confirmation = take_update_confirmation(platform.env);
    // An install stopped by a crash may have left up to two copies of the
    // application beside it; this process is the one that can clear them.
    // The copy that waits for us after an update holds the install's lock,
    // so the previous version it may put back stays.
    updates::remove_install_leftovers(platform.executable);
    const config::AppConfig loaded = config::load_config(platform);
    auto state = std::make_shared<AppState>(loaded);

    // The updater component, from this build's settings; commands build a
    // fresh updater from it on every call.
    app.states().manage(std::make_shared<updates::UpdaterSetup>(
        run_options.updater ? std::move(*run_options.updater)
                            : updates::UpdaterSetup{updates::build_settings(),
                                                    updates::Environment::for_this_build(platform.executable)}));
    app.states().manage(std::make_shared<UpdateWork>());
    app.states().manage(std::make_shared<UpdateSchedule>());
    const auto tray_icons = tray_icon_theme_path(platform.executable);
    app.states().manage(std::make_shared<os::Platform>(std::move(platform)));
    app.states().manage(std::move(state));
    auto live = std::make_shared<LiveStatus>();
    live->push = run_options.live_status_push;
    app.states().manage(std::move(live));
    auto supervisor = std::make_shared<BridgeSupervisor>(app);
    app.states().manage(supervisor);
    const SetupOptions options{loaded.start_minimized,     loaded.setup_completed, service_control(),
                               refresh_runtime_at_startup, start_live_status,      act_on_launch_settings,
                               start_update_schedule,      tray_icons,             update_confirmation,
                               run_options.confirm_update};
    register_commands(app.commands().table());
    app.page_presence().set_sticky({events::show_qr, events::show_logs});

    // Built on a thread of its own with a generous stack, as the shell's
    // generated context may recurse deeply; joined before the loop starts.
    struct Built {
        desktop::WindowConfig window;
        Result<desktop::Context> context = fail("the application context was not built");
    } built{main_window_config(loaded.start_minimized)};
    os::run_on_thread_with_stack(
        size_t{8} * 1024 * 1024,
        [](void* arg) {
            auto* b = static_cast<Built*>(arg);
            b->context = desktop::make_context(b->window);
        },
        &built);
    const Result<desktop::Context>& context = built.context;
    if (!context) {
        std::cerr << "error while building the Tidewharf Host application: " << context.error() << '\n';
        return 101;
    }
    // With the setting on, a bridge that runs already is watched from now.
    if (loaded.auto_restart) watch_running_bridge(app);
    const int status = app.run(*context, [options](desktop::App& a) { return setup(a, options); });
    // Quitting disarms the restart and the update check before the shell goes.
    supervisor->shut_down();
    stop_update_schedule(app);
    return status;
}

}  // namespace tw::shell

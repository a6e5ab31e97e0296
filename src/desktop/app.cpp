/*
 * Wires the application's shared units to the backend's platform calls and runs start-up in order.
 * Posted tasks, folder-watch delays and command answers all go through `post_to_ui`, and each
 * answer is then reported to the lifecycle.
 */
#include "desktop/app.h"

#include <algorithm>
#include <iostream>

namespace tw::desktop {

// The callbacks reach pure virtuals of the backend, so they are only handed over here; none may
// run until the derived object is built.
App::App(FolderMonitor monitor_folder, WorkerPool::StartThread start_worker)
    : m_lifecycle([this] { end_event_loop(); }),
      m_folders(std::move(monitor_folder),
                [this](std::chrono::milliseconds delay, std::function<void()> task) {
                    post_to_ui(std::move(task), delay);
                }),
      m_commands(*this, std::move(start_worker), [this](std::function<void()> task) { post_to_ui(std::move(task)); },
                 [this] { m_lifecycle.answered(); }) {}

App::~App() = default;

int App::run(const Context& context, const SetupHook& setup) {
    auto created = create_main_window(context.main_window);
    if (!created) {
        std::cerr << "tidewharf-host: " << created.error() << '\n';
        return 1;
    }
    Window* main = *created;
    if (context.main_window.visible) {
        main->show();
        main->set_focus();
    }
    auto set_up = setup ? setup(*this) : Result<void>{};
    // Sealed before the error check, so the table is fixed after a failed setup too.
    m_commands.table().seal();
    if (!set_up) {
        std::cerr << "tidewharf-host: start-up failed: " << set_up.error() << '\n';
        return 1;
    }
    return run_event_loop();
}

}  // namespace tw::desktop

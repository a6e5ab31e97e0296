#include "shell/update_restart.h"

#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "os/platform.h"
#include "os/process.h"
#include "shell/event_log.h"
#include "shell/main_window.h"
#include "shell/notification.h"
#include "shell/update_confirm.h"

namespace tw::shell {
namespace {

namespace fs = std::filesystem;

// How often the wait looks for the confirmation and the new copy's end.
constexpr auto watch_interval = std::chrono::milliseconds(50);
// How long a new copy that is ended gets to end on its own before it is
// killed.
constexpr auto end_grace = std::chrono::seconds(3);
// A UI task posted while the application ends may never run.
constexpr auto ui_wait = std::chrono::seconds(10);

// Runs `task` on the UI thread and waits for it.
template <class Task>
void on_ui(desktop::App& app, Task task) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    app.post_to_ui([task = std::move(task), done] {
        task();
        done->set_value();
    });
    finished.wait_for(ui_wait);
}

std::string ended_reason(const os::ChildEnd& end) {
    if (end.signal) return "it was ended by signal " + std::to_string(*end.signal);
    if (end.exit_code) return "it exited with status " + std::to_string(*end.exit_code);
    return "it exited";
}

bool confirmed(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Nothing once the new copy confirmed; otherwise what was seen of it.
std::optional<std::string> watch_new_copy(os::WatchedChild& child, const fs::path& confirmation,
                                          std::chrono::seconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // A copy that confirmed and then ended (a hostctl at the end of its
        // input) has started all the same.
        if (confirmed(confirmation)) return std::nullopt;
        if (const auto end = child.ended()) {
            if (confirmed(confirmation)) return std::nullopt;
            return ended_reason(*end);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return "it did not confirm within " + std::to_string(wait.count()) + " s";
        std::this_thread::sleep_for(watch_interval);
    }
}

}  // namespace

Result<void> restart_into_update(desktop::App& app, const updates::Installed& installed,
                                 const std::string& previous_version, std::chrono::seconds wait) {
    const fs::path confirmation = updates::confirmation_file(installed);
    bool window_was_visible = false;
    on_ui(app, [&] {
        if (auto* window = app.main_window()) {
            window_was_visible = window->is_visible();
            window->hide();
        }
        app.lifecycle().set_handing_over(true);
        app.lifecycle().release_instance_name();
    });

    os::ProcessOptions options;
    options.program = app.lifecycle().relaunch().executable.string();
    options.args = app.lifecycle().relaunch().args;
    options.env = app.state<os::Platform>().env;
    options.env->set(update_confirm_variable, confirmation.string());
    auto child = os::spawn_watched(options);
    const auto not_started = child ? watch_new_copy(*child, confirmation, wait)
                                   : std::optional<std::string>("it could not be started: " + child.error());
    std::error_code ignored;
    if (!not_started) {
        fs::remove(confirmation, ignored);
        updates::remove_previous(installed);
        app.lifecycle().exit(0);
        return {};
    }

    if (child) child->end(end_grace);
    fs::remove(confirmation, ignored);
    const auto put_back = updates::put_back_previous(installed);
    on_ui(app, [&] {
        app.lifecycle().reclaim_instance_name();
        app.lifecycle().set_handing_over(false);
        if (auto* window = app.main_window(); window && window_was_visible) {
            window->show();
            window->set_focus();
        }
    });
    if (!put_back)
        return fail("update install failed: the new version did not start (" + *not_started +
                    ") and the previous version could not be put back: " + put_back.error());
    const std::string message =
        "The new version did not start (" + *not_started + "); Tidewharf Host " + previous_version + " was put back";
    add_log(app, "app", "error", message);
    show_notification(app.state<os::Platform>(), "Tidewharf Host", message);
    return fail("update install failed: the new version did not start (" + *not_started +
                "); the previous version was put back");
}

}  // namespace tw::shell

#include "shell/update_schedule.h"

#include <algorithm>

#include "config/config_store.h"
#include "os/files.h"
#include "os/platform.h"
#include "shell/app_state.h"
#include "shell/event_log.h"
#include "shell/events.h"
#include "shell/main_window.h"
#include "shell/notification.h"
#include "shell/update_commands.h"
#include "shell/update_work.h"
#include "updates/updater.h"
#include "updates/version.h"

namespace tw::shell {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds first_check_at_most = std::chrono::minutes(10);
// The longest single wait: the wall clock moves on while the computer
// sleeps, and the schedule looks at it again at least this often.
constexpr milliseconds longest_wait = std::chrono::hours(1);

int64_t now_utc_ms(App& app) { return app.state<os::Platform>().clock->now_utc_ms(); }

bool wanted(App& app) {
    auto config = app.state<AppState>().config.lock();
    return config && (*config)->auto_check_updates;
}

void tick(App& app);

// Waits on the event loop until the next check is due. The caller holds
// the schedule's mutex.
void wait_for_due(App& app, UpdateSchedule& schedule) {
    const int64_t now = now_utc_ms(app);
    // A clock set back never puts the next check more than a period away.
    schedule.due_utc_ms = std::min(schedule.due_utc_ms, now + schedule.interval.count());
    const milliseconds left(std::max<int64_t>(schedule.due_utc_ms - now, 0));
    app.post_to_ui([&app] { tick(app); }, std::min(left, longest_wait));
}

// Whether `version` is newer than the version last announced (or nothing
// was announced yet). A file that does not hold a version is no record.
bool newer_than_announced(App& app, UpdateSchedule& schedule, const std::string& version) {
    if (!schedule.announced_read) {
        schedule.announced_read = true;
        const auto& platform = app.state<os::Platform>();
        if (auto text = os::read_file(config::host_file_path(platform, announced_update_file))) {
            text->erase(text->find_last_not_of(" \t\r\n") + 1);
            if (updates::Version::parse(*text)) schedule.announced = std::move(*text);
        }
    }
    if (!schedule.announced) return true;
    const auto offered = updates::Version::parse(version);
    const auto last = updates::Version::parse(*schedule.announced);
    if (!offered || !last) return version != *schedule.announced;
    return updates::compare(*offered, *last) > 0;
}

void announce(App& app, UpdateSchedule& schedule, const std::string& version) {
    const auto& platform = app.state<os::Platform>();
    show_notification(platform, "Tidewharf Host", "Tidewharf Host 有可用更新：" + version);
    schedule.announced = version;
    const auto file = config::host_file_path(platform, announced_update_file);
    if (auto saved = os::write_file_atomically(file, version); !saved)
        add_log(app, "app", "warning",
                "The announced update could not be recorded in " + file.string() + ": " + saved.error());
}

// The answer of a periodic check, on the UI thread.
void take(App& app, const Result<Json>& found) {
    auto& schedule = app.state<UpdateSchedule>();
    std::lock_guard lock(schedule.mutex);
    // Turned off while the check ran: nothing of it reaches the user.
    if (schedule.stopped || !wanted(app)) return;
    if (!found) {
        if (schedule.failures_logged.insert(found.error()).second)
            add_log(app, "app", "warning", "Automatic update check failed: " + found.error());
        return;
    }
    schedule.failures_logged.clear();
    if (found->is_null()) return;
    app.emit(events::update_available, *found);
    const auto version = (*found)["version"].get<std::string>();
    if (main_window_hidden(app) && newer_than_announced(app, schedule, version)) announce(app, schedule, version);
}

void tick(App& app) {
    auto& schedule = app.state<UpdateSchedule>();
    std::lock_guard lock(schedule.mutex);
    if (schedule.stopped) return;
    const int64_t now = now_utc_ms(app);
    if (now < schedule.due_utc_ms) return wait_for_due(app, schedule);
    schedule.due_utc_ms = now + schedule.interval.count();
    wait_for_due(app, schedule);
    if (!wanted(app)) return;
    auto hold = app.state<UpdateWork>().hold_if_idle();
    if (!hold) return;
    // Held until the answer is taken, so that no other periodic check
    // overlaps it either.
    auto held = std::make_shared<UpdateWork::Hold>(std::move(*hold));
    app.commands().workers().run([&app, held] {
        auto found = std::make_shared<Result<Json>>(check_for_update(app, {}));
        app.post_to_ui([&app, held, found] { take(app, *found); });
    });
}

}  // namespace

milliseconds first_check_delay(milliseconds interval) {
    return std::min(interval, first_check_at_most);
}

void start_update_schedule(App& app) {
    const auto& settings = app.state<updates::UpdaterSetup>().settings;
    if (settings.check_interval.count() <= 0 || settings.endpoints.empty()) return;
    auto& schedule = app.state<UpdateSchedule>();
    std::lock_guard lock(schedule.mutex);
    schedule.interval = settings.check_interval;
    schedule.due_utc_ms = now_utc_ms(app) + first_check_delay(schedule.interval).count();
    wait_for_due(app, schedule);
}

void stop_update_schedule(App& app) {
    auto& schedule = app.state<UpdateSchedule>();
    std::lock_guard lock(schedule.mutex);
    schedule.stopped = true;
}

}  // namespace tw::shell

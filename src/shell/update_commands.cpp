#include "shell/update_commands.h"

#include "os/platform.h"
#include "shell/event_log.h"
#include "shell/events.h"
#include "shell/update_restart.h"
#include "shell/update_work.h"
#include "updates/download_progress.h"
#include "updates/update_info.h"
#include "updates/updater.h"

namespace tw::shell {
namespace {

struct Checked {
    updates::Updater updater;
    std::optional<updates::Update> update;
};

Result<Checked> obtain_and_check(App& app) {
    auto updater = TW_TRY_WITH("updater unavailable", updates::Updater::create(app.state<updates::UpdaterSetup>()));
    auto update = TW_TRY_WITH("update check failed", updater.check());
    return Checked{std::move(updater), std::move(update)};
}

}  // namespace

Result<Json> check_for_update(App& app, NoArgs) {
    const auto under_way = app.state<UpdateWork>().hold();
    const Checked checked = TW_TRY(obtain_and_check(app));
    if (!checked.update) return Json(nullptr);
    return updates::to_json(updates::update_info(*checked.update));
}

Result<Json> install_update(App& app, NoArgs) {
    const auto under_way = app.state<UpdateWork>().hold();
    Checked checked = TW_TRY(obtain_and_check(app));
    if (!checked.update) {
        add_log(app, "app", "info", "No update available");
        return Json(nullptr);
    }
    const updates::Update& update = *checked.update;
    add_log(app, "app", "info", "Installing Tidewharf Host update " + update.version);

    // Whatever would refuse the install is asked before the download.
    TW_TRY_WITH("update install failed", checked.updater.check_install(update));
    // The page shows the download's progress; its last report, the whole,
    // tells it that verifying and unpacking follow.
    updates::ProgressThrottle progress(*app.state<os::Platform>().clock);
    const auto report = [&app](const updates::DownloadProgress& p) { app.emit(events::update_progress, to_json(p)); };
    const auto on_chunk = [&](size_t bytes, std::optional<uint64_t> total) {
        if (const auto due = progress.chunk(bytes, total)) report(*due);
    };
    const auto on_finish = [&] { report(progress.finish()); };
    const std::string package =
        TW_TRY_WITH("update install failed", checked.updater.download(update, on_chunk, on_finish));
    auto installed = TW_TRY_WITH("update install failed", checked.updater.install(package));

    add_log(app, "app", "info", "Update installed; restarting");
    // The new version takes over and this process ends once it is up; the
    // page then never sees an answer. One that does not come up is undone.
    const auto& environment = app.state<updates::UpdaterSetup>().environment;
    TW_TRY(restart_into_update(app, installed, environment.current_version, environment.confirm_wait));
    return Json(nullptr);
}

}  // namespace tw::shell

/*
 * Serves the log to the page, clears it, and passes notifications on to the desktop. Both log
 * commands work under the list's own lock, so a read never sees a half-cleared log.
 */
#include "os/platform.h"
#include "shell/app_state.h"
#include "shell/commands.h"
#include "shell/notification.h"

namespace tw::shell {

Result<NotifyArgs> NotifyArgs::from_args(const desktop::ArgReader& args) {
    auto title = TW_TRY(args.string("title"));
    auto body = TW_TRY(args.string("body"));
    return NotifyArgs{std::move(title), std::move(body)};
}

Result<Json> get_logs(App& app, NoArgs) {
    auto logs = TW_TRY(app.state<AppState>().logs.lock());
    // Made an array up front, so an empty log answers [] and not null.
    Json out = Json::array();
    for (const auto& entry : *logs) out.push_back(to_json(entry));
    return out;
}

Result<Json> clear_logs(App& app, NoArgs) {
    auto logs = TW_TRY(app.state<AppState>().logs.lock());
    logs->clear();
    return Json(nullptr);
}

Result<Json> notify(App& app, NotifyArgs args) {
    show_notification(app.state<os::Platform>(), args.title, args.body);
    return Json(nullptr);
}

}  // namespace tw::shell

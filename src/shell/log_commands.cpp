#include "os/platform.h"
#include "shell/app_state.h"
#include "shell/commands.h"
#include "shell/notification.h"

namespace tw::shell {

Result<NotifyArgs> NotifyArgs::from_args(const desktop::ArgReader& args) {
    auto title = args.string("title");
    if (!title) return std::move(title).take_error();
    auto body = args.string("body");
    if (!body) return std::move(body).take_error();
    return NotifyArgs{std::move(title).value(), std::move(body).value()};
}

Result<Json> get_logs(App& app, NoArgs) {
    auto logs = app.state<AppState>().logs.lock();
    if (!logs) return std::move(logs).take_error();
    Json out = Json::array();
    for (const auto& entry : **logs) out.push_back(to_json(entry));
    return out;
}

Result<Json> clear_logs(App& app, NoArgs) {
    auto logs = app.state<AppState>().logs.lock();
    if (!logs) return std::move(logs).take_error();
    (*logs)->clear();
    return Json(nullptr);
}

Result<Json> notify(App& app, NotifyArgs args) {
    show_notification(app.state<os::Platform>(), args.title, args.body);
    return Json(nullptr);
}

}  // namespace tw::shell

#include "shell/live_status.h"

#include <array>
#include <chrono>
#include <utility>

#include "bridge/contract.h"
#include "shell/bridge_supervisor.h"
#include "shell/events.h"
#include "shell/main_window.h"
#include "shell/notification.h"
#include "shell/service_commands.h"

namespace tw::shell {
namespace {

using Clock = PhoneNotice::Clock;

// A phone that drops and comes back within this time is not announced.
constexpr auto phone_settle = std::chrono::seconds(2);

constexpr const char* product_name = "Tidewharf Host";

// The page's status pill, word for word, and the tray icon of each state.
struct StateWord {
    std::string_view state;
    std::string_view word;
    std::string_view icon;
};
constexpr std::array<StateWord, 8> state_words{{
    {"stopped", "已停止", "stopped"},
    {"starting", "启动中...", "waiting"},
    {"remote_placeholder_ready", "等待连接", "waiting"},
    {"waiting_for_connection", "暂无连接", "waiting"},
    {"waiting_for_pairing", "暂无连接", "waiting"},
    {"connected", "已连接", "connected"},
    {"warning", "警告", "attention"},
    {"error", "错误", "attention"},
}};

const StateWord* known_state(std::string_view state) {
    for (const auto& known : state_words) {
        if (known.state == state) return &known;
    }
    return nullptr;
}

LiveStatus& live(desktop::App& app) { return app.state<LiveStatus>(); }

void check_phone(desktop::App& app);

void schedule_phone_check(desktop::App& app) {
    auto& state = live(app);
    const auto at = state.phone->next_check();
    if (!at || state.phone_check_posted) return;
    state.phone_check_posted = true;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*at - Clock::now());
    app.post_to_ui([&app] { check_phone(app); }, std::max(wait, std::chrono::milliseconds(0)));
}

void check_phone(desktop::App& app) {
    auto& state = live(app);
    state.phone_check_posted = false;
    if (const auto connected = state.phone->due(Clock::now()); connected && main_window_hidden(app)) {
        show_notification(app.state<os::Platform>(), product_name, *connected ? "手机已连接" : "手机已断开连接");
    }
    // A change that came back and went again waits anew.
    schedule_phone_check(app);
}

void on_folder_change(desktop::App& app);

// Watches while a page may want the event or a running bridge may change
// the phone's state; otherwise nothing runs.
void reconsider_watch(desktop::App& app) {
    auto& state = live(app);
    const bool needed = state.push && (app.page_presence().present() || state.bridge_running);
    if (!needed) {
        state.watch.reset();
        return;
    }
    if (state.watch) return;
    const auto& platform = app.state<os::Platform>();
    auto watch = app.folders().watch(
        {bridge::mac_bridge_state_dir(platform),
         {bridge::daemon_config_file, bridge::bridge_status_file, bridge::pairing_session_file}},
        [&app] { on_folder_change(app); });
    // Without a watch the page's poll still shows every change.
    if (watch) state.watch = std::move(watch).value();
}

void follow(desktop::App& app, const bridge::AppStatus& status) {
    auto& state = live(app);
    if (!state.phone) return;  // before start-up's own read
    const bool was_running = std::exchange(state.bridge_running, status.bridge == "running");
    auto tooltip = tray_tooltip_for(status.state);
    auto icon = tray_icon_for(status.state);
    // The tooltip names the state word, even one it does not know.
    const bool changed = tooltip != state.tray_tooltip || was_running != state.bridge_running;
    if (tooltip != state.tray_tooltip || icon != state.tray_icon) {
        state.tray_tooltip = std::move(tooltip);
        state.tray_icon = std::move(icon);
        app.set_tray_look({state.tray_tooltip, state.tray_icon});
    }
    if (changed) note_bridge_state_change(app);
    state.phone->observed(status.phone_connected, Clock::now());
    schedule_phone_check(app);
    reconsider_watch(app);
}

void on_folder_change(desktop::App& app) {
    app.emit(events::bridge_state_changed, nullptr);
    if (auto status = current_app_status(app)) follow(app, *status);
}

}  // namespace

std::string tray_tooltip_for(std::string_view state) {
    const StateWord* known = known_state(state);
    std::string tooltip = product_name;
    tooltip += " · ";
    tooltip += known ? known->word : state;
    return tooltip;
}

std::string tray_icon_for(std::string_view state) {
    const StateWord* known = known_state(state);
    return "io.tidewharf.Host-" + std::string(known ? known->icon : "stopped");
}

void start_live_status(desktop::App& app) {
    // Through the hop to the UI thread: a backend whose setup hook runs
    // without its UI lock (the headless one) would otherwise let the watch's
    // first change in while the watch is still being stored.
    app.post_to_ui([&app] {
        auto& state = live(app);
        const auto status = current_app_status(app);
        state.phone.emplace(status && status->phone_connected, phone_settle);
        app.page_presence().on_change([&app](bool) { reconsider_watch(app); });
        if (status) follow(app, *status);
        reconsider_watch(app);
    });
}

void update_live_status(desktop::App& app, const bridge::AppStatus& status) {
    app.post_to_ui([&app, status] { follow(app, status); });
}

}  // namespace tw::shell

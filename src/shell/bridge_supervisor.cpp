#include "shell/bridge_supervisor.h"

#include <string>
#include <system_error>

#include "bridge/service_check.h"
#include "os/dev_log.h"
#include "os/platform.h"
#include "shell/app_state.h"
#include "shell/event_log.h"
#include "shell/notification.h"
#include "shell/service_commands.h"

namespace tw::shell {
namespace {

constexpr const char* paused_message = "Bridge keeps stopping; automatic restart is paused until the next start.";

const os::Platform& platform_of(desktop::App& app) { return app.state<os::Platform>(); }

std::string restarting_message(int attempt, int of) {
    return "Bridge stopped unexpectedly; restarting it (attempt " + std::to_string(attempt) + " of " +
           std::to_string(of) + ")";
}

bool auto_restart_on(desktop::App& app) {
    auto config = app.state<AppState>().config.lock();
    return config && (*config)->auto_restart;
}

void set_meant_to_run(desktop::App& app, bool meant) {
    if (auto flag = app.state<AppState>().bridge_meant_to_run.lock()) **flag = meant;
}

BridgeSupervisor& supervisor_of(desktop::App& app) { return app.state<BridgeSupervisor>(); }

}  // namespace

BridgeSupervisor::BridgeSupervisor(desktop::App& app, RestartLimits limits) : m_app(app), m_policy(limits) {}

BridgeSupervisor::~BridgeSupervisor() { shut_down(); }

RestartPolicy::Time BridgeSupervisor::now() const {
    return RestartPolicy::Time(platform_of(m_app).clock->steady_ms());
}

void BridgeSupervisor::arm() {
    {
        Lock lock(m_mutex);
        if (m_shut) return;
        m_policy.rearm(now());
        m_armed = true;
        ++m_epoch;
        if (!m_thread_running) {
            // A thread that ended has said so under this lock and only
            // returns now.
            if (m_thread.joinable()) m_thread.join();
            try {
                m_thread = std::thread([this] { watch(); });
                m_thread_running = true;
            } catch (const std::system_error& e) {
                m_armed = false;
                os::dev_warning("restart", std::string("cannot start the bridge's watch: ") + e.what());
            }
        }
    }
    m_wake.notify_all();
}

void BridgeSupervisor::disarm() {
    {
        Lock lock(m_mutex);
        m_armed = false;
        ++m_epoch;
    }
    m_wake.notify_all();
}

void BridgeSupervisor::shut_down() {
    {
        Lock lock(m_mutex);
        m_shut = true;
        m_armed = false;
        ++m_epoch;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

bool BridgeSupervisor::armed() {
    Lock lock(m_mutex);
    return m_armed && !m_policy.paused();
}

bool BridgeSupervisor::wait_on_clock(Lock& lock, std::uint64_t epoch, std::int64_t due_ms) {
    const os::Clock& clock = *platform_of(m_app).clock;
    for (;;) {
        if (!m_armed || epoch != m_epoch) return false;
        const std::int64_t now_ms = clock.steady_ms();
        if (now_ms >= due_ms) return true;
        m_wake.wait_for(lock, clock.sleep_time(std::chrono::milliseconds(due_ms - now_ms)));
    }
}

void BridgeSupervisor::watch() {
    AppState& state = m_app.state<AppState>();
    const RestartLimits& limits = m_policy.limits();
    Lock lock(m_mutex);
    while (m_armed && !m_policy.paused()) {
        // Every arm starts over with a whole check period.
        const std::uint64_t epoch = m_epoch;
        if (!wait_on_clock(lock, epoch, (now() + limits.check_period).count())) continue;
        // A start or stop under way changes the service; it is not a crash.
        if (state.service_work.queued() > 0) continue;
        lock.unlock();
        const bool running = bridge::mac_bridge_service_running(platform_of(m_app));
        lock.lock();
        if (epoch != m_epoch) continue;
        const RestartPolicy::Decision decision = m_policy.checked(now(), running);
        if (decision.act == RestartPolicy::Act::watch) continue;

        lock.unlock();
        if (decision.act == RestartPolicy::Act::pause) {
            add_log(m_app, "app", "error", paused_message);
            show_notification(platform_of(m_app), "Tidewharf Host", paused_message);
            lock.lock();
            break;
        }
        add_log(m_app, "app", "warning", restarting_message(decision.attempt, limits.max_attempts));
        lock.lock();
        if (!wait_on_clock(lock, epoch, (now() + decision.delay).count())) continue;

        // Starts and stops run on the worker pool, one at a time; this one
        // waits its turn there like any other.
        auto outcome = std::make_shared<std::optional<bool>>();
        m_app.commands().workers().run([self = shared_from_this(), epoch, outcome] {
            const bool started = self->restart_held(epoch);
            {
                Lock done(self->m_mutex);
                *outcome = started;
            }
            self->m_wake.notify_all();
        });
        m_wake.wait(lock, [&] { return outcome->has_value() || epoch != m_epoch; });
        if (epoch == m_epoch && **outcome) m_policy.restarted(now());
    }
    m_thread_running = false;
}

bool BridgeSupervisor::restart_held(std::uint64_t epoch) {
    const std::lock_guard held(m_app.state<AppState>().service_work);
    {
        // A user's start or stop since the decision has the last word.
        Lock lock(m_mutex);
        if (!m_armed || epoch != m_epoch) return false;
    }
    if (bridge::mac_bridge_service_running(platform_of(m_app))) return true;
    auto started = start_bridge_holding_service(m_app);
    if (!started) add_log(m_app, "app", "warning", "Automatic restart failed: " + started.error());
    return started.ok();
}

bool bridge_meant_to_run(desktop::App& app) {
    auto flag = app.state<AppState>().bridge_meant_to_run.lock();
    return flag && **flag;
}

void note_user_start(desktop::App& app) {
    set_meant_to_run(app, true);
    if (auto_restart_on(app)) supervisor_of(app).arm();
}

void note_user_stop(desktop::App& app) {
    set_meant_to_run(app, false);
    supervisor_of(app).disarm();
}

void note_auto_restart_setting(desktop::App& app, bool on) {
    if (on)
        watch_running_bridge(app);
    else
        supervisor_of(app).disarm();
}

void watch_running_bridge(desktop::App& app) {
    app.commands().workers().run([&app] {
        const std::lock_guard held(app.state<AppState>().service_work);
        if (!auto_restart_on(app)) return;
        if (!bridge_meant_to_run(app)) {
            if (!bridge::mac_bridge_service_running(platform_of(app))) return;
            set_meant_to_run(app, true);
        }
        supervisor_of(app).arm();
    });
}

}  // namespace tw::shell

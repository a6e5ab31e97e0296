#include "shell/bridge_supervisor.h"

#include <string>
#include <system_error>
#include <utility>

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

// Said after a reason why the daemon's end cannot be waited for.
std::string check_period_note(const RestartLimits& limits) {
    return "; the bridge's service is asked every " + std::to_string(limits.check_period.count()) + " ms instead";
}

}  // namespace

BridgeSupervisor::BridgeSupervisor(desktop::App& app, RestartLimits limits) : m_app(app), m_policy(limits) {
    if (auto wakeup = os::Wakeup::open())
        m_wakeup = std::move(wakeup).value();
    else
        os::dev_warning("restart", wakeup.error() + check_period_note(limits));
}

BridgeSupervisor::~BridgeSupervisor() { shut_down(); }

RestartPolicy::Time BridgeSupervisor::now() const {
    return RestartPolicy::Time(platform_of(m_app).clock->steady_ms());
}

void BridgeSupervisor::wake_thread() {
    m_wake.notify_all();
    if (m_wakeup) m_wakeup->wake();
}

void BridgeSupervisor::arm() {
    {
        Lock lock(m_mutex);
        if (m_shut) return;
        m_policy.rearm(now());
        m_armed = true;
        m_recheck = false;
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
    wake_thread();
}

void BridgeSupervisor::disarm() {
    {
        Lock lock(m_mutex);
        m_armed = false;
        m_recheck = false;
        ++m_epoch;
    }
    wake_thread();
}

void BridgeSupervisor::shut_down() {
    {
        Lock lock(m_mutex);
        m_shut = true;
        m_armed = false;
        ++m_epoch;
    }
    wake_thread();
    if (m_thread.joinable()) m_thread.join();
}

void BridgeSupervisor::recheck() {
    {
        Lock lock(m_mutex);
        if (!m_armed) return;
        m_recheck = true;
    }
    wake_thread();
}

bool BridgeSupervisor::armed() {
    Lock lock(m_mutex);
    return m_armed && !m_policy.paused();
}

std::optional<std::int64_t> BridgeSupervisor::waiting_on() {
    Lock lock(m_mutex);
    return m_waiting_on;
}

bool BridgeSupervisor::wait_on_clock(Lock& lock, std::uint64_t epoch, std::int64_t due_ms, bool until_recheck) {
    const os::Clock& clock = *platform_of(m_app).clock;
    for (;;) {
        if (!m_armed || epoch != m_epoch) return false;
        if (until_recheck && m_recheck) return true;
        const std::int64_t now_ms = clock.steady_ms();
        if (now_ms >= due_ms) return true;
        m_wake.wait_for(lock, clock.sleep_time(std::chrono::milliseconds(due_ms - now_ms)));
    }
}

Result<BridgeSupervisor::Woke> BridgeSupervisor::wait_for_end(Lock& lock, std::uint64_t epoch,
                                                              const os::ProcessEndWatch& daemon) {
    m_waiting_on = daemon.pid();
    Woke woke = Woke::check;
    while (m_armed && epoch == m_epoch && !m_recheck) {
        lock.unlock();
        auto waited = daemon.wait(*m_wakeup);
        lock.lock();
        if (!waited) {
            m_waiting_on.reset();
            return std::move(waited).take_error();
        }
        if (*waited == os::ProcessEndWatch::Woke::ended) {
            woke = Woke::end;
            break;
        }
    }
    if (!m_armed || epoch != m_epoch) woke = Woke::stop;
    m_waiting_on.reset();
    return woke;
}

void BridgeSupervisor::watch() {
    AppState& state = m_app.state<AppState>();
    const RestartLimits& limits = m_policy.limits();
    // The process the service runs as, once asked, watched for its end.
    // Only this thread touches it.
    std::optional<os::ProcessEndWatch> daemon;
    // Whether a process can be watched at all; once the system says no, the
    // check period serves.
    bool can_watch = m_wakeup.has_value();
    // The next check comes without a wait: it confirms a watch just opened,
    // or looks for the process a restart just started.
    bool ask_now = false;
    // The last check found the bridge running (or it was just armed, which
    // a running bridge does): a recheck is due then, not during restarts.
    bool seen_running = true;
    // The last check opened `daemon`, and this one confirms it.
    bool opened = false;
    Lock lock(m_mutex);
    std::uint64_t epoch = m_epoch;
    while (m_armed && !m_policy.paused()) {
        if (epoch != m_epoch) {
            // Re-armed: every arm starts over with a whole check period.
            epoch = m_epoch;
            daemon.reset();
            ask_now = false;
            opened = false;
            seen_running = true;
        }
        Woke woke = Woke::check;
        if (ask_now) {
            ask_now = false;
        } else if (daemon) {
            auto waited = wait_for_end(lock, epoch, *daemon);
            if (waited) {
                woke = *waited;
            } else {
                os::dev_warning("restart", waited.error() + check_period_note(limits));
                daemon.reset();
                can_watch = false;
            }
        } else if (!wait_on_clock(lock, epoch, (now() + limits.check_period).count(), seen_running)) {
            woke = Woke::stop;
        }
        if (woke == Woke::stop) continue;
        // It ran until now: up so long counts as a periodic check saw it.
        if (woke == Woke::end) m_policy.checked(now(), true);
        m_recheck = false;
        const bool confirming = std::exchange(opened, false);
        // A start or stop under way changes the service; it is not a crash.
        // The process it ends is not watched: the check period serves until
        // it is done.
        if (state.service_work.queued() > 0) {
            daemon.reset();
            continue;
        }
        lock.unlock();
        const auto pid = bridge::mac_bridge_service_pid(platform_of(m_app));
        lock.lock();
        if (epoch != m_epoch) continue;
        const RestartPolicy::Decision decision = m_policy.checked(now(), pid.has_value());
        seen_running = pid.has_value();
        if (decision.act == RestartPolicy::Act::watch) {
            // Still the process watched: its end is waited for next.
            if (daemon && pid && daemon->pid() == *pid && !daemon->ended()) continue;
            daemon.reset();
            // A watch that the service did not confirm at once (it lists
            // another process now, or the watched one ended) is given up
            // for the check period, as is a process already gone.
            if (!pid || !can_watch || confirming) continue;
            auto opened_watch = os::ProcessEndWatch::open(*pid);
            if (!opened_watch) {
                os::dev_warning("restart", opened_watch.error() + check_period_note(limits));
                can_watch = false;
            } else if (!opened_watch->ended()) {
                // The id named the daemon when the service listed it; the
                // next answer says whether the process watched is still it.
                daemon = std::move(opened_watch).value();
                opened = true;
                ask_now = true;
            }
            continue;
        }

        daemon.reset();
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
        if (epoch == m_epoch && **outcome) {
            m_policy.restarted(now());
            ask_now = true;
        }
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

void note_bridge_state_change(desktop::App& app) { supervisor_of(app).recheck(); }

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

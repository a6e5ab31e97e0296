#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "desktop/app.h"
#include "os/process_end.h"
#include "os/wakeup.h"
#include "shell/restart_policy.h"

// The automatic restart of the bridge (`auto_restart`). While the setting is
// on and the user means the bridge to run, the supervisor is armed: one
// thread of its own asks the service which process the bridge runs as and
// then waits for that process to end, without a timer; it asks again when
// the process ends and when the live status sees the bridge's state change.
// Where no process can be waited for (the service lists none, or the system
// cannot watch one), it asks every check period instead. When the bridge is
// gone it logs it, waits the policy's delay and starts the bridge again on
// the worker pool under AppState::service_work. The thread exists only while
// armed; disarming wakes it and it ends at once.
namespace tw::shell {

class BridgeSupervisor : public std::enable_shared_from_this<BridgeSupervisor> {
public:
    explicit BridgeSupervisor(desktop::App& app, RestartLimits limits = restart_limits);
    ~BridgeSupervisor();
    BridgeSupervisor(const BridgeSupervisor&) = delete;
    BridgeSupervisor& operator=(const BridgeSupervisor&) = delete;

    // Starts watching afresh: the count starts over and a pause is lifted.
    void arm();
    // Stops watching at once; a restart waiting for its delay or its turn
    // is dropped.
    void disarm();
    // Quitting: disarms for good and waits for the thread to end.
    void shut_down();
    // The bridge's state changed: while it is watched running, the service
    // is asked again at once. A restart under way keeps its own times.
    void recheck();

    // Watching now: armed and not paused.
    bool armed();
    // The process whose end the thread waits for now; nothing while it
    // waits on the clock, asks the service, restarts or is not armed.
    std::optional<std::int64_t> waiting_on();

private:
    using Lock = std::unique_lock<std::mutex>;
    // What ended a wait: disarmed or re-armed, a recheck or the check
    // period, the watched process's end.
    enum class Woke { stop, check, end };

    void watch();
    // Wakes the thread from any of its waits.
    void wake_thread();
    // Waits until the clock reaches `due_ms`; false when disarmed or
    // re-armed meanwhile, and when `until_recheck`, true at a recheck.
    bool wait_on_clock(Lock& lock, std::uint64_t epoch, std::int64_t due_ms, bool until_recheck = false);
    // Waits for the end of `daemon`, without a timer; fails when the system
    // cannot wait.
    Result<Woke> wait_for_end(Lock& lock, std::uint64_t epoch, const os::ProcessEndWatch& daemon);
    RestartPolicy::Time now() const;
    // The restart itself, on a worker, under the service lock.
    bool restart_held(std::uint64_t epoch);

    desktop::App& m_app;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Ends the thread's wait for a process; nothing when none could be
    // made, and then the thread asks every check period.
    std::optional<os::Wakeup> m_wakeup;
    RestartPolicy m_policy;
    bool m_armed = false;
    bool m_shut = false;
    bool m_recheck = false;
    std::optional<std::int64_t> m_waiting_on;
    // Changes with every arm and disarm: work begun under another epoch is
    // dropped.
    std::uint64_t m_epoch = 0;
    bool m_thread_running = false;
    std::thread m_thread;
};

// Whether the user means the bridge to run: started from the page, the tray
// or, with the setting on, found running at start-up, and not stopped from
// the host since.
bool bridge_meant_to_run(desktop::App& app);

// The hooks of the user's requests. A start by the user succeeded: the
// bridge is meant to run, and watched afresh when the setting is on. Callers
// hold AppState::service_work.
void note_user_start(desktop::App& app);
// A stop by the user: the bridge is not meant to run and nothing restarts
// it. Called at once when the stop is asked for, and again under the
// service lock, after anything that armed the supervisor meanwhile.
void note_user_stop(desktop::App& app);
// The live `auto_restart` changed to `on`. Off disarms at once; on starts
// watching a bridge that is meant to run, or found running.
void note_auto_restart_setting(desktop::App& app, bool on);
// The live status saw the bridge's state change (`BridgeSupervisor::recheck`).
void note_bridge_state_change(desktop::App& app);
// On the worker pool, under the service lock, with the setting on: a
// bridge found running is taken as meant to run, and watched.
void watch_running_bridge(desktop::App& app);

}  // namespace tw::shell

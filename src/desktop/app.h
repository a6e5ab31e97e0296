#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "desktop/command_registry.h"
#include "desktop/context.h"
#include "desktop/json.h"
#include "desktop/tray.h"
#include "desktop/window.h"
#include "desktop/worker_pool.h"
#include "os/result.h"

namespace tw::desktop {

class App;

// Runs once, on the UI thread, after the main window exists and before the
// event loop takes events. An error aborts start-up.
using SetupHook = std::function<Result<void>(App&)>;

using Reply = std::function<void(Result<Json>)>;

// The application as the host's code sees it, whatever shows it: the GTK
// backend on the desktop, the headless one in tests and in hostctl.
class App {
public:
    explicit App(WorkerPool::StartThread start_worker = WorkerPool::start_std_thread);
    virtual ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Creates the main window from `context`, runs the setup hook, then
    // processes events until the application exits. Returns the exit status.
    virtual int run(const Context& context) = 0;

    virtual Window* window(std::string_view label) = 0;

    // Broadcasts an event to the page. Callable from any thread; never fails
    // from the caller's point of view.
    virtual void emit(std::string_view event, const Json& payload) = 0;

    // Runs `task` on the UI thread, later.
    virtual void post_to_ui(std::function<void()> task) = 0;

    virtual Result<void> create_tray(const TraySpec& spec, TrayHandlers handlers) = 0;

    // Ends the event loop; `run` returns `code`.
    virtual void exit(int code) = 0;
    // Starts a fresh copy of the executable and ends this one.
    virtual void restart() = 0;

    // The managed-state store: one shared record per type.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        m_states[std::type_index(typeid(T))] = std::move(value);
    }
    template <class T>
    T& state() {
        const auto it = m_states.find(std::type_index(typeid(T)));
        if (it == m_states.end()) std::abort();  // a programming error: the state was never managed
        return *static_cast<T*>(it->second.get());
    }

    CommandRegistry& commands() { return m_commands; }
    void set_setup_hook(SetupHook hook) { m_setup = std::move(hook); }

    // Calls a command from the UI thread. UI-thread commands answer before
    // this returns; worker commands answer later, on the UI thread. Every
    // call gets exactly one answer, also for unknown names and handlers that
    // throw.
    void invoke(const std::string& name, const Json& args, Reply reply);

    // Runs `task` on the worker pool, where worker commands run; waited for
    // by `wait_background`. A task that cannot be queued is reported on
    // standard error: nobody waits for an answer.
    void run_on_worker(std::function<void()> task);

    // A short-lived thread outside the worker pool; joined by
    // `wait_background`.
    void spawn_background(std::function<void()> task);

    // Waits for worker commands and background threads still running.
    // NOTE: every backend calls this first in its destructor: a finishing
    // worker posts its answer through the backend's `post_to_ui`, so the
    // backend must outlive its workers.
    void wait_background();

protected:
    // Runs the setup hook, then fixes the command table.
    Result<void> run_setup_hook();

private:
    CommandRegistry m_commands;
    SetupHook m_setup;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
    // Service work waits for its lock on a worker; more threads than one keep
    // the other worker commands moving meanwhile.
    WorkerPool m_workers;
    std::mutex m_background_mutex;
    std::vector<std::thread> m_background;
};

}  // namespace tw::desktop

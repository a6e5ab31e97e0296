#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "desktop/command_registry.h"
#include "desktop/context.h"
#include "desktop/tray.h"
#include "desktop/watching.h"
#include "desktop/window.h"
#include "desktop/worker_pool.h"
#include "os/folder_watch.h"
#include "os/json.h"
#include "os/result.h"

namespace tw::desktop {

class App;

// Runs once, on the UI thread, after the main window exists and before the
// event loop takes events. An error aborts start-up.
using SetupHook = std::function<Result<void>(App&)>;

using Reply = std::function<void(Result<Json>)>;

// The application as the host's code sees it, whatever shows it: the GTK
// backend on the desktop, the headless one in tests and in hostctl. What is
// the same on every desktop lives here once: the start-up sequence, the main
// window's lookup and close policy, exit requests and an update's restart handover, command
// dispatch with its worker pool, and the managed-state store. A backend
// implements the platform calls, the pure virtuals below.
class App {
public:
    explicit App(WorkerPool::StartThread start_worker = WorkerPool::start_std_thread);
    virtual ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Start-up, on the calling thread, which is the UI thread from then on:
    //  1. the backend creates the main window from `context.main_window`;
    //  2. the window is shown and focused, or stays hidden when its settings
    //     say so;
    //  3. the setup hook runs, then the command table is sealed;
    //  4. the backend's event loop runs until the application ends.
    // Returns the loop's exit status. A window that cannot be created or a
    // failed setup hook is reported on standard error and gives status 1; the
    // event loop never runs.
    int run(const Context& context);

    // The window labelled `label`, or null. The main window is the only one.
    Window* window(std::string_view label);

    // Broadcasts an event to the page. Callable from any thread; never fails
    // from the caller's point of view.
    // NOTE: on every backend a command's events reach the page before its
    // answer. A UI-thread command is answered as soon as it returns, so an
    // event emitted on the UI thread is delivered at once; a worker command's
    // answer travels through `post_to_ui` after it returns, so an event
    // emitted on another thread is delivered at once, or posted the same way
    // ahead of that answer.
    virtual void emit(std::string_view event, const Json& payload) = 0;

    // Events that a show action emits for the page ("show-qr"). A backend
    // that releases its web view while the window is hidden holds them while
    // the page is away or still loading, and the page channel keeps them until the
    // page first listens; any other event emitted meanwhile is lost, and the
    // page fetches what it needs when it becomes ready. Set before `run`.
    void set_sticky_events(std::vector<std::string> events) { m_sticky_events = std::move(events); }
    bool is_sticky(std::string_view event) const;

    // Runs `task` on the UI thread, later.
    virtual void post_to_ui(std::function<void()> task) = 0;

    // Runs `task` on the UI thread once `delay` has passed: a one-shot wait
    // on the event loop, no timer that keeps running.
    virtual void post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

    virtual Result<void> create_tray(const TraySpec& spec, TrayHandlers handlers) = 0;
    // The tray icon's tooltip, and its title where the tray host shows one.
    // UI thread; nothing happens without a tray icon.
    virtual void set_tray_tooltip(const std::string& text) = 0;
    // Switches the tray icon to another icon of the theme, by name. UI
    // thread; nothing happens without a tray icon.
    virtual void set_tray_icon(const std::string& name) = 0;

    // Watches a folder with the platform's file monitor (see
    // os::FolderWatch). `on_change` runs on the UI thread, coalesced: at
    // most once per 50 ms, and always once after the last change of a burst
    // (ChangeCoalescer). The watch ends with the returned handle. UI thread.
    Result<std::unique_ptr<Watching>> watch_folder(FolderWatchSpec spec, std::function<void()> on_change);

    // Whether the page is loaded: a backend that releases its web view
    // while the window hides has no page then. `handler` hears of every
    // change, on the UI thread.
    bool page_present() const { return m_page_present; }
    void on_page_presence(std::function<void(bool present)> handler) { m_page_presence = std::move(handler); }

    // Ends the event loop; `run` returns `code`. Callable from any thread,
    // also before the loop runs.
    void exit(int code);
    // The status `exit` asked for, if it was called.
    std::optional<int> exit_code() const;

    // How a fresh copy of this program starts: the executable the running
    // one was started as, with its arguments. Set before `run`.
    struct Relaunch {
        std::filesystem::path executable;
        std::vector<std::string> args;
    };
    void set_relaunch(Relaunch relaunch) { m_relaunch = std::move(relaunch); }
    const Relaunch& relaunch() const { return m_relaunch; }

    // The single-instance name, given up while a fresh copy starts (it
    // would hand over to us and end) and taken back when that copy did not
    // come up. UI thread; a backend without the name has nothing to do.
    virtual void release_instance_name() {}
    virtual void reclaim_instance_name() {}

    // While a fresh copy takes over, it reads the input a headless driver
    // would read: the driver reads none until this is false again.
    void set_handing_over(bool on) { m_handing_over = on; }
    bool handing_over() const { return m_handing_over; }

    // Runs `hook` on the UI thread right after the first answer to a
    // command, or at once when one was answered already.
    void after_first_answer(std::function<void()> hook);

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
    // The platform calls of `run`. The main window is owned by the App from
    // then on, until `destroy_main_window` or the App's end.
    virtual Result<std::unique_ptr<Window>> create_main_window(const WindowConfig& config) = 0;
    // Processes events until `exit`; returns the exit status.
    virtual int run_event_loop() = 0;
    // Asked by `exit`, from any thread: the loop that runs, or the one about
    // to run, ends.
    virtual void end_event_loop() = 0;

    // The platform's side of `watch_folder`: calls `on_changes` on the UI
    // thread whenever `watch.take_changes()` finds any, until the handle
    // goes.
    virtual Result<std::unique_ptr<Watching>> monitor_folder(os::FolderWatch watch,
                                                             std::function<void()> on_changes) = 0;

    // The backend reports the page's coming and going, on the UI thread.
    void page_presence_changed(bool present);

    // The backend reports here, on the UI thread, that the user or the window
    // manager asks to close `window`. Its close handler may cancel; otherwise
    // the window hides and the application ends with status 0, as its last
    // window closed.
    void close_requested(Window& window);

    Window* main_window() { return m_main.get(); }
    // For the backend's teardown, which may need the window gone before what
    // it shows.
    void destroy_main_window() { m_main.reset(); }

private:
    // Every answer to a command passes here, on the UI thread.
    void answered();

    CommandRegistry m_commands;
    SetupHook m_setup;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
    // Service work waits for its lock on a worker; more threads than one keep
    // the other worker commands moving meanwhile.
    WorkerPool m_workers;
    std::mutex m_background_mutex;
    std::vector<std::thread> m_background;
    std::unique_ptr<Window> m_main;
    std::vector<std::string> m_sticky_events;
    bool m_page_present = false;
    std::function<void(bool)> m_page_presence;
    std::atomic<int> m_exit_code{-1};  // -1: no exit asked for
    Relaunch m_relaunch;
    std::atomic<bool> m_handing_over{false};
    // Answers come on whichever thread holds the UI role: the headless
    // backend's driver and its workers take turns at it.
    std::atomic<bool> m_answered{false};
    std::mutex m_answer_mutex;
    std::function<void()> m_after_first_answer;
};

}  // namespace tw::desktop

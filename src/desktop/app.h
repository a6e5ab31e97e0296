#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/command_dispatch.h"
#include "desktop/context.h"
#include "desktop/lifecycle.h"
#include "desktop/page_presence.h"
#include "desktop/state_store.h"
#include "desktop/tray.h"
#include "desktop/watched_folders.h"
#include "desktop/window.h"
#include "os/json.h"
#include "os/result.h"

namespace tw::desktop {

class App;

// Runs once, on the UI thread, after the main window exists and before the
// event loop takes events. An error aborts start-up.
using SetupHook = std::function<Result<void>(App&)>;

// The application as the host's code sees it, whatever shows it: the GTK
// backend on the desktop, the headless one in tests and in hostctl. App runs
// the start-up sequence, the main window, the page and the tray; a backend
// implements its platform calls, the pure virtuals below. The rest of what
// the host shares it holds in units of their own and hands out: the
// managed-state store, command dispatch with its worker pool, folder
// watches, the page's presence with its sticky events and the
// application's lifecycle.
class App {
public:
    // `monitor_folder` is the backend's file monitor (WatchedFolders).
    explicit App(FolderMonitor monitor_folder, WorkerPool::StartThread start_worker = WorkerPool::start_std_thread);
    virtual ~App();

    // Start-up, on the calling thread, which is the UI thread from then on:
    //  1. the backend creates the main window from `context.main_window`;
    //  2. the window is shown and focused, or stays hidden when its settings
    //     say so;
    //  3. `setup` runs, then the command table is sealed;
    //  4. the backend's event loop runs until the application ends.
    // Returns the loop's exit status. A window that cannot be created or a
    // failed setup is reported on standard error and gives status 1; the
    // event loop never runs.
    int run(const Context& context, const SetupHook& setup = nullptr);

    // The main window, the only one; null before start-up made it. It
    // belongs to the backend. UI thread.
    virtual Window* main_window() = 0;

    // Broadcasts an event to the page. Callable from any thread; never fails
    // from the caller's point of view. A command's events reach the page
    // before its answer (CommandDispatch::invoke).
    virtual void emit(std::string_view event, const Json& payload) = 0;

    // Runs `task` on the UI thread, later. Without a delay callable from
    // any thread; with one (zero included), from the UI thread only, and
    // the task waits that long: a one-shot wait on the event loop, no timer
    // that keeps running.
    virtual void post_to_ui(std::function<void()> task,
                            std::optional<std::chrono::milliseconds> delay = std::nullopt) = 0;

    virtual Result<void> create_tray(const TraySpec& spec, TrayHandlers handlers) = 0;
    // The tray icon's tooltip (its title where the tray host shows one) and
    // its icon of the theme, by name. UI thread; nothing happens without a
    // tray icon.
    virtual void set_tray_look(const TrayLook& look) = 0;

    // The managed record of type T, looked up by type (StateStore).
    template <class T>
    T& state() {
        return m_states.get<T>();
    }
    StateStore& states() { return m_states; }
    CommandDispatch& commands() { return m_commands; }
    WatchedFolders& folders() { return m_folders; }
    PagePresence& page_presence() { return m_page_presence; }
    Lifecycle& lifecycle() { return m_lifecycle; }

protected:
    // The platform calls of `run`: the backend makes the main window, which
    // it owns, and returns it.
    virtual Result<Window*> create_main_window(const WindowConfig& config) = 0;
    // Processes events until `lifecycle().exit`; returns the exit status.
    virtual int run_event_loop() = 0;
    // Asked by `lifecycle().exit`, from any thread: the loop that runs, or
    // the one about to run, ends.
    virtual void end_event_loop() = 0;

private:
    // In this order so that the workers (in m_commands) are joined first
    // and the shared state goes last.
    StateStore m_states;
    Lifecycle m_lifecycle;
    PagePresence m_page_presence;
    WatchedFolders m_folders;
    CommandDispatch m_commands;
};

}  // namespace tw::desktop

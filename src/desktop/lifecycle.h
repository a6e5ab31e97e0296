#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/window.h"

namespace tw::desktop {

// How the application ends, and how a restart hands over to a fresh copy:
// the exit status, the close of the main window, the way a fresh copy
// starts, the single-instance name it needs, and the first answer to a
// command, after which a fresh copy counts as up.
class Lifecycle {
public:
    // `end_loop` ends the backend's event loop, the one that runs or the
    // one about to run; it is called from any thread.
    explicit Lifecycle(std::function<void()> end_loop) : m_end_loop(std::move(end_loop)) {}

    // Ends the event loop; the App's `run` returns `code`. Callable from
    // any thread, also before the loop runs.
    void exit(int code);
    // The status `exit` asked for, if it was called.
    std::optional<int> exit_code() const;

    // The backend reports here, on the UI thread, that the user or the
    // window manager asks to close `window`. Its close handler may cancel;
    // otherwise the window hides and the application ends with status 0, as
    // its last window closed.
    void close_requested(Window& window);

    // How a fresh copy of this program starts: the executable the running
    // one was started as, with its arguments. Set before the event loop.
    struct Relaunch {
        std::filesystem::path executable;
        std::vector<std::string> args;
    };
    void set_relaunch(Relaunch relaunch) { m_relaunch = std::move(relaunch); }
    const Relaunch& relaunch() const { return m_relaunch; }

    // The single-instance name, given up while a fresh copy starts (it
    // would hand over to us and end) and taken back when that copy did not
    // come up. A backend with the name sets these; without them the calls
    // do nothing. UI thread.
    struct InstanceName {
        std::function<void()> release;
        std::function<void()> reclaim;
    };
    void set_instance_name(InstanceName name) { m_instance_name = std::move(name); }
    void release_instance_name();
    void reclaim_instance_name();

    // While a fresh copy takes over, it reads the input a headless driver
    // would read: the driver reads none until this is false again.
    void set_handing_over(bool on) { m_handing_over = on; }
    bool handing_over() const { return m_handing_over; }

    // Runs `hook` on the UI thread right after the first answer to a
    // command, or at once when one was answered already.
    void after_first_answer(std::function<void()> hook);
    // Every answer to a command passes here, on the thread that holds the
    // UI role: the headless backend's driver and its workers take turns at
    // it, so two may come at once.
    void answered();

private:
    std::function<void()> m_end_loop;
    std::atomic<int> m_exit_code{-1};  // -1: no exit asked for
    Relaunch m_relaunch;
    InstanceName m_instance_name;
    std::atomic<bool> m_handing_over{false};
    std::atomic<bool> m_answered{false};
    std::mutex m_answer_mutex;
    std::function<void()> m_after_first_answer;
};

}  // namespace tw::desktop

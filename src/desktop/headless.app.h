#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "desktop/app.h"

namespace tw::desktop {

class HeadlessWindow;
struct HeadlessWatchThread;

// The shell without a display: windows are state, events go to a sink, and
// the tray is driven by calls. Unit tests and hostctl use it.
//
// The thread that calls `run` is the UI thread. Work posted from other
// threads runs at once under the UI lock, which the driver also holds while
// it handles a request, so UI work never overlaps.
class HeadlessApp final : public App {
public:
    struct Sink {
        std::function<void(std::string_view event, const Json& payload)> on_event;
        std::function<void(bool visible, bool focused)> on_window_state;
        std::function<void(const std::string& tooltip)> on_tray_tooltip;
        std::function<void(const std::string& icon)> on_tray_icon;
    };
    // Drives the application once start-up is done; its result is the exit
    // status of `run`.
    using Loop = std::function<int(HeadlessApp&)>;

    HeadlessApp(Sink sink, Loop loop, WorkerPool::StartThread start_worker = WorkerPool::start_std_thread);
    ~HeadlessApp() override;

    void emit(std::string_view event, const Json& payload) override;
    void post_to_ui(std::function<void()> task, std::optional<std::chrono::milliseconds> delay) override;
    Result<void> create_tray(const TraySpec& spec, TrayHandlers handlers) override;
    // Reports the tooltip, then the icon, each only when it changed.
    void set_tray_look(const TrayLook& look) override;
    Window* main_window() override;

    // The driver's side.
    std::unique_lock<std::recursive_timed_mutex> ui_lock() { return std::unique_lock(m_ui_mutex); }
    const std::optional<TraySpec>& tray() const { return m_tray; }
    Result<void> choose_tray_item(const std::string& id);
    Result<void> tray_pointer(PointerEvent event);
    // The user asks to close the main window.
    Result<void> request_close();

    // Runs `task` under the UI lock unless `stop` is set first: a thread of
    // ours that waits for the lock must not hold up the UI thread that ends
    // it. False when it stopped instead.
    bool run_on_ui_unless(const std::atomic<bool>& stop, const std::function<void()>& task);

private:
    friend class HeadlessWindow;
    // The file monitor: a thread a watch.
    Result<std::unique_ptr<Watching>> monitor_folder(os::FolderWatch watch, std::function<void()> on_changes);
    // `post_to_ui` with a delay.
    void post_delayed(std::function<void()> task, std::chrono::milliseconds delay);
    void run_delayed_tasks();
    Result<Window*> create_main_window(const WindowConfig& config) override;
    int run_event_loop() override;
    // The driver ends its loop when it sees the lifecycle's `exit_code`.
    void end_event_loop() override {}
    void window_changed(const HeadlessWindow& window);

    Sink m_sink;
    Loop m_loop;
    std::recursive_timed_mutex m_ui_mutex;
    std::mutex m_sink_mutex;
    std::optional<std::pair<bool, bool>> m_window_state;  // last reported (visible, focused)
    std::unique_ptr<HeadlessWindow> m_window;
    std::optional<TraySpec> m_tray;
    TrayHandlers m_tray_handlers;

    // `post_to_ui` with a delay: one thread, started with the first task; tasks
    // still waiting when the App ends are dropped.
    std::mutex m_delayed_mutex;
    std::condition_variable m_delayed_changed;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_delayed;
    std::atomic<bool> m_delayed_stop{false};
    std::thread m_delayed_thread;

    // `monitor_folder`: a thread a watch, joined once its watch is dropped
    // (at the next watch) or when the App ends.
    std::mutex m_watches_mutex;
    std::vector<std::shared_ptr<HeadlessWatchThread>> m_watches;
};

}  // namespace tw::desktop

#include "desktop/headless.app.h"

#include <chrono>
#include <thread>
#include <vector>

namespace tw::desktop {

// A real watch on a thread of its own, so that tests and hostctl go
// through the same file monitor as the desktop. The app owns the thread and
// joins it, so no thread calls into an app that has gone.
struct HeadlessWatchThread {
    explicit HeadlessWatchThread(os::FolderWatch w) : watch(std::move(w)) {}

    void end() {
        stop = true;
        watch.wake();
    }

    os::FolderWatch watch;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread thread;
};

namespace {

// Dropping the shell's handle ends the watch without waiting for its thread,
// which may be the very thread that drops it: a change can make the watch
// unneeded.
class HeadlessWatching final : public Watching {
public:
    explicit HeadlessWatching(std::shared_ptr<HeadlessWatchThread> thread) : m_thread(std::move(thread)) {}
    ~HeadlessWatching() override { m_thread->end(); }

private:
    std::shared_ptr<HeadlessWatchThread> m_thread;
};

}  // namespace

class HeadlessWindow final : public Window {
public:
    HeadlessWindow(HeadlessApp& app, std::string label) : Window(std::move(label)), m_app(app) {}

    void show() override {
        m_visible = true;
        m_app.window_changed(*this);
    }

    void hide() override {
        m_visible = false;
        m_focused = false;
        m_app.window_changed(*this);
    }

    bool is_visible() const override { return m_visible; }
    bool is_focused() const { return m_focused; }

private:
    void focus() override {
        m_focused = true;
        m_app.window_changed(*this);
    }

    HeadlessApp& m_app;
    bool m_visible = false;
    bool m_focused = false;
};

HeadlessApp::HeadlessApp(Sink sink, Loop loop, WorkerPool::StartThread start_worker)
    : App([this](os::FolderWatch watch,
                 std::function<void()> on_changes) { return monitor_folder(std::move(watch), std::move(on_changes)); },
          std::move(start_worker)),
      m_sink(std::move(sink)),
      m_loop(std::move(loop)) {}

HeadlessApp::~HeadlessApp() {
    commands().workers().wait_idle();
    {
        std::lock_guard lock(m_delayed_mutex);
        m_delayed_stop = true;
    }
    m_delayed_changed.notify_all();
    if (m_delayed_thread.joinable()) m_delayed_thread.join();
    // The handles may outlive this part of the app (the shell's state goes
    // with the App base), but no watch calls in from now on. A change still
    // under way may start a watch of its own: that one ends too.
    for (;;) {
        std::vector<std::shared_ptr<HeadlessWatchThread>> watches;
        {
            std::lock_guard lock(m_watches_mutex);
            watches.swap(m_watches);
        }
        if (watches.empty()) break;
        for (const auto& watch : watches) {
            watch->end();
            watch->thread.join();
        }
    }
}

bool HeadlessApp::run_on_ui_unless(const std::atomic<bool>& stop, const std::function<void()>& task) {
    // A plain try_lock and a short sleep rather than try_lock_for: libstdc++
    // waits in pthread_mutex_clocklock, which ThreadSanitizer of clang 14 does
    // not see, so it would report the task's work as unguarded.
    while (!stop) {
        std::unique_lock lock(m_ui_mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            // Stopped by the UI thread while this one waited for the lock.
            if (stop) return false;
            task();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void HeadlessApp::post_delayed(std::function<void()> task, std::chrono::milliseconds delay) {
    std::lock_guard lock(m_delayed_mutex);
    if (m_delayed_stop) return;
    m_delayed.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    if (!m_delayed_thread.joinable()) m_delayed_thread = std::thread([this] { run_delayed_tasks(); });
    m_delayed_changed.notify_all();
}

void HeadlessApp::run_delayed_tasks() {
    std::unique_lock lock(m_delayed_mutex);
    while (!m_delayed_stop) {
        if (m_delayed.empty()) {
            m_delayed_changed.wait(lock);
            continue;
        }
        const auto first = m_delayed.begin();
        if (std::chrono::steady_clock::now() < first->first) {
            m_delayed_changed.wait_until(lock, first->first);
            continue;
        }
        auto task = std::move(first->second);
        m_delayed.erase(first);
        lock.unlock();
        run_on_ui_unless(m_delayed_stop, task);
        lock.lock();
    }
}

Result<std::unique_ptr<Watching>> HeadlessApp::monitor_folder(os::FolderWatch watch,
                                                              std::function<void()> on_changes) {
    auto watching = std::make_shared<HeadlessWatchThread>(std::move(watch));
    watching->thread = std::thread([this, w = watching.get(), on_changes = std::move(on_changes)] {
        while (!w->stop) {
            if (w->watch.wait(std::nullopt) != os::FolderWatch::Woke::changes) continue;
            if (!w->watch.take_changes()) continue;
            run_on_ui_unless(w->stop, on_changes);
        }
        w->done = true;
    });
    std::lock_guard lock(m_watches_mutex);
    // The threads of dropped watches, once they have seen it.
    std::erase_if(m_watches, [](const std::shared_ptr<HeadlessWatchThread>& w) {
        if (!w->done) return false;
        w->thread.join();
        return true;
    });
    m_watches.push_back(watching);
    return std::unique_ptr<Watching>(std::make_unique<HeadlessWatching>(std::move(watching)));
}

Result<Window*> HeadlessApp::create_main_window(const WindowConfig& config) {
    // The sink stands for the page, and it listens from the start.
    page_presence().set(true);
    m_window = std::make_unique<HeadlessWindow>(*this, config.label);
    return m_window.get();
}

Window* HeadlessApp::main_window() { return m_window.get(); }

int HeadlessApp::run_event_loop() { return m_loop ? m_loop(*this) : 0; }

void HeadlessApp::emit(std::string_view event, const Json& payload) {
    std::lock_guard lock(m_sink_mutex);
    if (m_sink.on_event) m_sink.on_event(event, payload);
}

void HeadlessApp::post_to_ui(std::function<void()> task, std::optional<std::chrono::milliseconds> delay) {
    if (delay) {
        post_delayed(std::move(task), *delay);
        return;
    }
    auto lock = ui_lock();
    task();
}

Result<void> HeadlessApp::create_tray(const TraySpec& spec, TrayHandlers handlers) {
    m_tray = spec;
    m_tray_handlers = std::move(handlers);
    return {};
}

void HeadlessApp::set_tray_look(const TrayLook& look) {
    if (!m_tray) return;
    const bool tooltip_changed = m_tray->tooltip != look.tooltip;
    const bool icon_changed = m_tray->icon != look.icon;
    m_tray->tooltip = look.tooltip;
    m_tray->icon = look.icon;
    std::lock_guard lock(m_sink_mutex);
    if (tooltip_changed && m_sink.on_tray_tooltip) m_sink.on_tray_tooltip(look.tooltip);
    if (icon_changed && m_sink.on_tray_icon) m_sink.on_tray_icon(look.icon);
}

Result<void> HeadlessApp::choose_tray_item(const std::string& id) {
    if (!m_tray) return fail("no tray icon");
    if (m_tray_handlers.on_menu) m_tray_handlers.on_menu(*this, id);
    return {};
}

Result<void> HeadlessApp::tray_pointer(PointerEvent event) {
    if (!m_tray) return fail("no tray icon");
    if (m_tray_handlers.on_pointer) m_tray_handlers.on_pointer(*this, event);
    return {};
}

Result<void> HeadlessApp::request_close() {
    if (!m_window) return fail("no main window");
    lifecycle().close_requested(*m_window);
    return {};
}

void HeadlessApp::window_changed(const HeadlessWindow& window) {
    const std::pair state{window.is_visible(), window.is_focused()};
    std::lock_guard lock(m_sink_mutex);
    if (m_window_state == state) return;
    m_window_state = state;
    if (m_sink.on_window_state) m_sink.on_window_state(state.first, state.second);
}

}  // namespace tw::desktop
